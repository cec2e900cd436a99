// The ranking records: a match record (plain and soccer) read and then
// parsed event by event, the soccer statistics (what reads must write and
// read back the same), and the ranking server's answers to a match
// registration. The first byte picks which.

#include <cstdlib>
#include <memory>

#include "Exception.h"
#include "FuzzSupport.h"
#include "Scheduler.h"
#include "ranking/MatchEventHandler.h"
#include "ranking/MatchEvents.h"
#include "ranking/MatchEventsSoccer.h"
#include "ranking/RankingProtocol.h"
#include "ranking/RegisterMatch.h"
#include "ranking/StatisticsSoccer.h"
#include "RegisteredFpGroup.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"

using namespace network::ranking;

namespace
{

// The seeds pack their answers with this same limit, so a change here applies to the writing and
// the reading of pieces alike.
constexpr std::size_t MAX_PACKET = 64;
constexpr int MAX_PACKETS = 8;

using fuzz::check;

// Takes every event; the parse itself is what is looked at.
class AcceptAll : public MatchEventHandler
{};

// Taking the base class by reference lets the plain and the soccer record share this path. Events
// are parsed only if readEvents accepted the stream; a refused record is an ordinary end of the
// run.
void readRecord(MatchEvents& events, const fuzz::Bytes& bytes)
{
    udpeer::BitStream stream(bytes.data(), bytes.size(), false);
    if (!events.readEvents(stream))
        return;
    AcceptAll handler;
    try
    {
        events.parseAll(handler);
    }
    catch (Exception&)
    {
        // An event type the record does not know.
    }
}

// Only input that the first read accepts is held to the round trip. From then on a failure is a
// finding, since the second read sees nothing but what write produced.
void readStatistics(const fuzz::Bytes& bytes)
{
    udpeer::BitStream stream(bytes.data(), bytes.size(), false);
    StatisticsSoccer statistics;
    if (!statistics.read(stream))
        return;
    udpeer::BitStream again;
    statistics.write(again);
    StatisticsSoccer back;
    check(back.read(again));
    // The values are compared, not the bytes, so input that encodes the same statistics in another
    // way than write does still passes.
    check(back.getPlayerStats() == statistics.getPlayerStats() &&
          back.getBlueGoals() == statistics.getBlueGoals() &&
          back.getRedGoals() == statistics.getRedGoals() &&
          back.getBallPossession() == statistics.getBallPossession() &&
          back.getMatchDistribution() == statistics.getMatchDistribution());
}

// Feeds up to MAX_PACKETS packets to one registration and then settles who frees it. The loop does
// not stop at an outcome, so packets that arrive after success or failure are handled by the same
// object too.
void answerRegistration(fuzz::InputReader& input)
{
    // The registration frees itself once it has announced its outcome.
    auto* request = new RegisterMatch(11, 22);
    // Either outcome sets this flag, and it decides below whether the registration still belongs
    // to this function.
    bool finished = false;
    RegisteredFpGroup group;
    request->addObserver([&finished] { finished = true; }, RME_MATCH_ID, group);
    request->addObserver([&finished] { finished = true; }, RME_FAILED, group);
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        const fuzz::Bytes bytes = input.piece(MAX_PACKET);
        if (bytes.empty())
            continue; // the network library hands on no empty packet
        // The packet is made with the length of the piece, so the copy below writes exactly that
        // many bytes.
        udpeer::Packet packet(std::uint32_t(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet.data);
        packet.systemAddress = udpeer::SystemAddress(0x0100007F, 2007);
        request->handlePacket(&packet);
    }
    // The observers refer to the local flag, so they are removed before the registration goes and
    // before this function returns.
    group.deregisterAll();
    // After an outcome the registration frees itself, and the scheduler step gives it the time to
    // do so; a delete here would free it twice. Without an outcome nothing else frees it, so it is
    // deleted by hand.
    if (finished)
        Scheduler::instance().update(0.01f);
    else
        delete request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepare();
    fuzz::InputReader input(data, size);
    // Any byte picks a valid kind: 6, for instance, gives 2, the statistics. The default branch
    // stands for 3, the only value left.
    switch (input.byte() % 4)
    {
    case 0:
    {
        MatchEvents events;
        readRecord(events, input.rest());
        break;
    }
    case 1:
    {
        MatchEventsSoccer events;
        readRecord(events, input.rest());
        break;
    }
    case 2:
        readStatistics(input.rest());
        break;
    default:
        answerRegistration(input);
        break;
    }
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepare();
    // Puts the selector byte in front of a written stream. The kind must be the number of the case
    // in the switch above that reads such a stream.
    auto with = [](std::uint8_t kind, const udpeer::BitStream& stream) {
        Bytes out{kind};
        const Bytes bytes = bytesOf(stream);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    std::vector<Bytes> out;

    // The calls follow the course of a match: both players connect, then join, and only then come
    // the kills, a departure and the end. The record is written last, so it holds all of them.
    MatchEvents plain;
    plain.setLevelName("arena");
    plain.setRankingIds(1, 2);
    plain.startMatch(); // no ranking server here: the match goes on without an id
    plain.playerConnected(7, 70, udpeer::SystemAddress(0x0100007F, 5000));
    plain.playerConnected(8, 80, udpeer::SystemAddress(0x0200007F, 5001));
    plain.playerJoinedMatch(7, 0);
    plain.playerJoinedMatch(8, 255);
    plain.kill(7, 8);
    // No player with id 0 was connected, so the record also holds a kill that names somebody it
    // does not know.
    plain.kill(8, 0);
    plain.playerLeft(8);
    plain.endMatch();
    udpeer::BitStream plain_record;
    plain.writeEvents(plain_record);
    out.push_back(with(0, plain_record));

    // Here the player connects but never joins, and startMatch is not called, so this record
    // differs from the plain one in its course as well as in its soccer events.
    MatchEventsSoccer soccer;
    soccer.setLevelName("pitch");
    soccer.playerConnected(7, 70, udpeer::SystemAddress(0x0100007F, 5000));
    soccer.goal(7);
    soccer.assist(7);
    soccer.ownGoal(7);
    soccer.setGoals(2, 1);
    soccer.setBallPossession(0.6f);
    soccer.endMatch();
    udpeer::BitStream soccer_record;
    soccer.writeEvents(soccer_record);
    out.push_back(with(1, soccer_record));

    StatisticsSoccer statistics;
    statistics.setGoals(3, 2);
    statistics.setPlayerStats(7, 1200.0f, 12.5f);
    statistics.setPlayerStats(8, 900.0f, -12.5f);
    udpeer::BitStream statistics_bytes;
    statistics.write(statistics_bytes);
    out.push_back(with(2, statistics_bytes));

    // Each answer becomes a seed of its own: selector 3, then a single piece. The first answer
    // carries four bytes after its message id, the others are the bare id.
    for (const Bytes& answer :
         {Bytes{RPI_MATCH_REGISTERED, 42, 0, 0, 0}, Bytes{RPI_LOGON_REFUSED},
          Bytes{udpeer::ID_NOTICE_CONNECTION_ACCEPTED}, Bytes{udpeer::ID_NOTICE_DISCONNECTION}})
    {
        Bytes registration{3};
        appendPiece(registration, answer, MAX_PACKET);
        out.push_back(registration);
    }
    return out;
}

} // namespace fuzz
