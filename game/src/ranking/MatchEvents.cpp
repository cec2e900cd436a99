/*
 * Keeps the record of a level's matches and carries it to the ranking server and back. Each event
 * is appended to one bit stream as a type, a time and the fields of that type; writing the record
 * puts a header in front of that stream, and reading restores both for parseAll to walk event by
 * event into a handler. A ranked report runs on packets: an accepted connection triggers the
 * sending, and the answer, an error or a timeout ends it. The flag reporting_ spans that wait, so
 * that a report announces one outcome and ignores what arrives later.
 */
#include "ranking/MatchEvents.h"

#include <ctime>

#include "Exception.h"
#include "Log.h"
#include "ranking/MatchEventHandler.h"
#include "ranking/RankingConnection.h"
#include "ranking/RankingProtocol.h"
#include "ranking/RegisterMatch.h"
#include "Scheduler.h"
#include "ranking/StatisticsSoccer.h"
#include "network/BitstreamEncodings.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{
namespace ranking
{

namespace
{

// Messages that are queued when a finished report ends its connection get
// this long to leave (ms).
constexpr std::uint32_t SHUTDOWN_BLOCK_MS = 500;
// Rejected ids a statistics answer may list; the count is one byte.
constexpr std::size_t REJECTED_ID_BITS = 32;

// The narrowing keeps the low 32 bits, so the count wraps instead of saturating: 4294967297
// seconds would be recorded as 1.
std::uint32_t calendarNow()
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
}

} // namespace

MatchEvents::MatchEvents() : clock_(calendarNow) {}

MatchEvents::~MatchEvents()
{
    // Callbacks in both groups capture this record. The request for a match id owns itself and may
    // still be running, so its observers have to go before the members they write to.
    report_group_.deregisterAll();
    fp_group_.deregisterAll();
    connection_.reset();
}

void MatchEvents::setRankingIds(std::uint32_t first, std::uint32_t second)
{
    ranking_ids_[0] = first;
    ranking_ids_[1] = second;
}

// Every event opens with these 40 bits, type then time. The caller must append the type's fields
// right afterwards, in the order parse reads them: the stream holds no length or separator between
// events.
std::uint32_t MatchEvents::beginEvent(MATCH_EVENT_TYPE type)
{
    const std::uint32_t time = clock_();
    events_.write(std::uint8_t(type));
    events_.write(time);
    return time;
}

void MatchEvents::transmit()
{
    if (ranked_)
    {
        connect();
        return;
    }
    // The pointer lives until the end of this function, so observers can use the statistics only
    // while the event is being fired. They receive null when the record has none to offer, as in
    // this class.
    const std::unique_ptr<Statistics> statistics = localStatistics();
    fireEvent(MER_STATISTICS_SENT, statistics.get());
}

std::unique_ptr<Statistics> MatchEvents::localStatistics() const { return nullptr; }

void MatchEvents::startMatch()
{
    // The stored start time and the one in the stream come from a single clock reading, so the two
    // cannot differ.
    match_start_time_ = beginEvent(MET_MATCH_START);
    if (!ranked_)
        return;

    auto registration = std::make_unique<RegisterMatch>(ranking_ids_[0], ranking_ids_[1]);
    // The observer needs a plain pointer because the unique_ptr gives up ownership at the end of
    // this function, long before an answer can call the observer.
    RegisterMatch* request = registration.get();
    request->addObserver([this, request]() { match_id_ = request->getMatchId(); }, RME_MATCH_ID, fp_group_);
    // The data may be null, in which case the warning is logged with an empty reason. This
    // callback touches nothing of the record: the match keeps the id it had.
    request->addObserver(Observable::CallbackUserData([](Observable*, void* data, std::uint32_t) {
                             s_log << Log::warning << "Failed to register a match ID: "
                                   << (data ? *static_cast<std::string*>(data) : std::string()) << "\n";
                         }),
                         RME_FAILED, fp_group_);
    try
    {
        request->connect();
    }
    catch (Exception& e)
    {
        // Nothing connects: the request is still ours to end, and the
        // match goes on without an id.
        s_log << Log::warning << "Failed to register a match ID: " << e.getMessage() << "\n";
        return;
    }
    // From here on the request deletes itself.
    registration.release();
}

void MatchEvents::endMatch() { match_end_time_ = beginEvent(MET_MATCH_END); }

void MatchEvents::playerConnected(std::uint32_t player_id, std::uint32_t second_word,
                                  const udpeer::SystemAddress& address)
{
    // A player already listed passes even when the map is full, because his entry is only
    // overwritten and the size stays at 255.
    if (connection_info_.count(player_id) == 0 && connection_info_.size() >= MAX_CONNECTION_INFO)
    {
        // The record could not name the player, so the ranking server would
        // ignore its events anyway; a 256th entry would wrap the count.
        s_log << Log::warning << "Ranking record of " << level_name_ << " is full; player "
              << address.toString() << " is left out of it\n";
        return;
    }
    // Entries stay when a player leaves: isKnownPlayer looks ids up here when the events are read
    // back, and without the entry his earlier events would be dropped. The limit therefore counts
    // distinct players over the whole record, not those present at once.
    connection_info_[player_id] = second_word;
    beginEvent(MET_PLAYER_CONNECTED);
    events_.write(player_id);
    events_.write(address.binaryAddress);
    events_.write(address.port);
}

void MatchEvents::playerLeft(std::uint32_t player_id)
{
    beginEvent(MET_PLAYER_LEFT);
    events_.write(player_id);
}

void MatchEvents::playerJoinedMatch(std::uint32_t player_id, std::uint8_t team_id)
{
    beginEvent(MET_PLAYER_JOINED);
    events_.write(player_id);
    events_.write(team_id);
}

void MatchEvents::kill(std::uint32_t killer_id, std::uint32_t victim_id)
{
    beginEvent(MET_KILL);
    events_.write(killer_id);
    events_.write(victim_id);
}

// --- the record -------------------------------------------------------------------

void MatchEvents::writeEvents(udpeer::BitStream& stream) const
{
    // The field order is the wire format and has to match readEvents step by step. The single
    // count byte is enough because playerConnected stops at 255 entries and readEvents takes its
    // own count from one byte.
    stream.write(ranking_ids_[0]);
    stream.write(ranking_ids_[1]);
    stream.write(match_id_);
    stream.write(match_start_time_);
    stream.write(match_end_time_);
    stream.write(address_.binaryAddress);
    stream.write(address_.port);
    writeCompressedString(stream, level_name_);
    stream.write(static_cast<std::uint8_t>(connection_info_.size()));
    for (const auto& entry : connection_info_)
    {
        stream.write(entry.first);
        stream.write(entry.second);
    }
    writeNestedBitStream(stream, events_);
}

bool MatchEvents::readEvents(udpeer::BitStream& stream)
{
    // Everything is read into locals first and the members are assigned only after the last read
    // succeeded. A failure thus leaves the record as it was and puts the stream back to this
    // offset.
    const std::size_t start = stream.getReadOffset();
    std::uint32_t numbers[5] = {};
    udpeer::SystemAddress address;
    std::string level_name;
    std::uint8_t count = 0;
    bool ok = true;
    for (std::uint32_t& n : numbers)
        ok = ok && stream.read(n);
    // Each player entry takes two 32-bit words, hence 64 bits: a count of 3 needs 192 unread bits.
    // A count larger than the stream can hold is refused before the loop starts.
    ok = ok && stream.read(address.binaryAddress) && stream.read(address.port) &&
         readCompressedString(stream, level_name) && stream.read(count) &&
         std::size_t(count) * 64 <= stream.getNumberOfUnreadBits();
    std::map<std::uint32_t, std::uint32_t> connection_info;
    for (unsigned i = 0; ok && i < count; ++i)
    {
        std::uint32_t id = 0, second = 0;
        ok = stream.read(id) && stream.read(second);
        // A repeated id overwrites the earlier entry, so the map can end up smaller than the
        // count.
        if (ok)
            connection_info[id] = second;
    }
    udpeer::BitStream events;
    ok = ok && readNestedBitStream(stream, events);
    if (!ok)
    {
        stream.setReadOffset(start);
        return false;
    }
    ranking_ids_[0] = numbers[0];
    ranking_ids_[1] = numbers[1];
    match_id_ = numbers[2];
    match_start_time_ = numbers[3];
    match_end_time_ = numbers[4];
    address_ = address;
    level_name_ = level_name;
    connection_info_.swap(connection_info);
    events_ = std::move(events);
    // The next reader then starts at the first event.
    events_.resetReadPointer();
    return true;
}

bool MatchEvents::isKnownPlayer(std::uint8_t type, std::uint32_t player_id) const
{
    // Id 0 stands for no player and is dropped without the debug line, unlike an id that is merely
    // missing from the map.
    if (player_id == 0)
        return false;
    if (connection_info_.count(player_id) == 0)
    {
        s_log << Log::debugClass('l') << "Ignoring event " << unsigned(type) << " for player " << player_id
              << " as he's not in connection_info_\n";
        return false;
    }
    return true;
}

bool MatchEvents::parse(std::uint8_t type, std::uint32_t time, MatchEventHandler& handler)
{
    // In each case the fields are read before the player is checked. An ignored event must still
    // be consumed in full, or the next read would take its leftover fields for a type byte.
    // Ignoring counts as success, so parseAll carries on; false is kept for a stream that ends
    // early and a handler that refuses.
    switch (type)
    {
    case MET_MATCH_START:
        return handler.matchStart(time);
    case MET_MATCH_END:
        return handler.matchEnd(time);
    case MET_PLAYER_CONNECTED:
    {
        std::uint32_t id = 0;
        udpeer::SystemAddress address;
        if (!events_.read(id) || !events_.read(address.binaryAddress) || !events_.read(address.port))
            return false;
        return !isKnownPlayer(type, id) || handler.playerConnected(time, id, address);
    }
    case MET_PLAYER_LEFT:
    {
        std::uint32_t id = 0;
        if (!events_.read(id))
            return false;
        return !isKnownPlayer(type, id) || handler.playerLeft(time, id);
    }
    case MET_PLAYER_JOINED:
    {
        std::uint32_t id = 0;
        std::uint8_t team = 0;
        if (!events_.read(id) || !events_.read(team))
            return false;
        return !isKnownPlayer(type, id) || handler.playerJoined(time, id, team);
    }
    case MET_KILL:
    {
        std::uint32_t killer = 0, victim = 0;
        if (!events_.read(killer) || !events_.read(victim))
            return false;
        // Both players must be known. With a known killer 7 and victim 0 the event is consumed and
        // true returned, but the handler hears nothing.
        if (!isKnownPlayer(type, killer) || !isKnownPlayer(type, victim))
            return true;
        return handler.kill(time, killer, victim);
    }
    default:
        // The length of an unknown event cannot be told, so there is no way to find where the next
        // one begins.
        throw Exception("Unknown game event in MatchEvents::parse: ") << unsigned(type);
    }
}

bool MatchEvents::parseAll(MatchEventHandler& handler)
{
    // Rewinding first lets the same record be parsed repeatedly, whatever was read before.
    events_.resetReadPointer();
    while (events_.getNumberOfUnreadBits() != 0)
    {
        std::uint8_t type = 0;
        std::uint32_t time = 0;
        // parse is virtual, so a derived record's own event types are handled in this same loop. A
        // remainder shorter than the 40-bit opening also ends here with false.
        if (!events_.read(type) || !events_.read(time) || !parse(type, time, handler))
            return false;
    }
    return true;
}

// --- the report -------------------------------------------------------------------

void MatchEvents::connect()
{
    // A connection may be left over from a report that already ended, since finishConnection shuts
    // it down but keeps the object. Only reporting_ tells whether an answer was still due.
    if (connection_)
    {
        if (reporting_)
            s_log << Log::warning << "Abandoning the unfinished ranking report of " << level_name_ << "\n";
        // The old timeout has to go before reporting_ is set again, or it would fire during the
        // new report and fail it too early.
        report_group_.deregisterAll();
        reporting_ = false;
        connection_.reset();
    }
    auto connection =
        std::make_unique<RankingConnection>([this](udpeer::Packet* p) { return handlePacket(p); });
    // The new connection stays in a local until this call returns. If it throws, the local is
    // destroyed, connection_ remains empty and reporting_ false, so no report appears to be under
    // way.
    connectToRankingServer(*connection, MATCH_EVENTS_RETRIES);
    connection_ = std::move(connection);
    reporting_ = true;
    Scheduler::instance().addEvent(
        [this](void*) {
            if (reporting_)
                fail("The ranking server did not answer the match report.");
        },
        RANKING_ANSWER_TIMEOUT, nullptr, "MatchEvents::answerTimeout", report_group_);
}

void MatchEvents::finishConnection()
{
    // Cleared before the shutdown, so that a packet handled from here on meets the guard in
    // handlePacket and cannot announce a second outcome. The connection object is not destroyed,
    // because this often runs inside its own packet function.
    reporting_ = false;
    report_group_.deregisterAll();
    if (connection_)
        connection_->getInterface()->shutdown(SHUTDOWN_BLOCK_MS);
}

void MatchEvents::fail(const std::string& reason)
{
    finishConnection();
    // Observers get a pointer to this local copy and must copy the text if they need it after the
    // event.
    std::string text = reason;
    fireEvent(MER_STATISTICS_FAILED, &text);
}

bool MatchEvents::handlePacket(udpeer::Packet* packet)
{
    const std::uint8_t id = packet->data[0];
    if (!reporting_)
    {
        s_log << Log::debugClass('l') << "MatchEvents ignores packet " << unsigned(id)
              << " after its answer\n";
        return true;
    }
    switch (id)
    {
    case udpeer::ID_NOTICE_CONNECTION_ACCEPTED:
    {
        udpeer::BitStream report;
        report.write(std::uint8_t(RPI_MATCH_EVENTS));
        // The call is virtual, so a derived record sends its own fields along with the common
        // ones. The packet type goes first because receivers choose by the first byte.
        writeEvents(report);
        connection_->getInterface()->send(report.getData(), report.getNumberOfBytesUsed(),
                                          udpeer::Priority::MEDIUM, udpeer::Reliability::RELIABLE_ORDERED, 0,
                                          packet->systemAddress, false);
        return true;
    }
    case udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED:
        fail("Failed to connect to ranking server");
        return true;
    case udpeer::ID_NOTICE_ALREADY_CONNECTED:
        fail("Already connected!?!");
        return true;
    case udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS:
        fail("No free incoming connections.");
        return true;
    case udpeer::ID_NOTICE_DISCONNECTION:
    case udpeer::ID_NOTICE_CONNECTION_LOST:
        // Reached only while an answer is still due; a connection that closes after the answer is
        // swallowed by the guard above.
        fail("Connection to ranking server closed unexpectedly.");
        return true;
    case udpeer::ID_NOTICE_KEY_MISMATCH:
        fail("Our public key stored for the ranking server is invalid.");
        return true;
    case udpeer::ID_NOTICE_CONNECTION_BANNED:
        fail("We have been banned from the ranking server.");
        return true;
    case VHPI_VERSION_MISMATCH:
        fail("The ranking server's version does not match ours.");
        return true;
    case VHPI_TYPE_MISMATCH:
        fail("Target server is not a valid ranking server.");
        return true;
    case RPI_ERROR:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        body.ignoreBytes(1);
        std::string text;
        // An unreadable message still has to end the report, so a general text takes its place and
        // fail runs either way.
        if (!readCompressedString(body, text))
        {
            s_log << Log::error << "Malformed error message from ranking server "
                  << packet->systemAddress.toString() << " (" << packet->length << " bytes)\n";
            text = "The ranking server reported an error that could not be read.";
        }
        fail(text);
        return true;
    }
    case RPI_STATISTICS:
    {
        udpeer::BitStream body(packet->data, packet->length, false);
        body.ignoreBytes(1);
        onStatistics(body);
        return true;
    }
    default:
        // The packet counts as unhandled and the report keeps waiting, bounded by the answer
        // timeout.
        return false;
    }
}

void MatchEvents::onStatistics(udpeer::BitStream& body)
{
    s_log << "Stats transmission finished.\n";
    std::uint8_t rejected = 0;
    // Each rejected id takes 32 bits, so a count of 3 needs 96 unread bits. The reads in the loop
    // below rely on this check.
    if (!body.read(rejected) || std::size_t(rejected) * REJECTED_ID_BITS > body.getNumberOfUnreadBits())
    {
        s_log << Log::error << "Malformed statistics from the ranking server: the list of rejected players "
              << "is cut short\n";
        fail("Malformed statistics from the ranking server.");
        return;
    }
    if (rejected > 0)
    {
        s_log << Log::warning << "Some player stats were rejected: ";
        for (unsigned i = 0; i < rejected; ++i)
        {
            std::uint32_t player_id = 0;
            // The ids serve only the log, but they must be consumed because the statistics follow
            // directly after them.
            body.read(player_id);
            s_log << player_id << " ";
        }
        s_log << "\n";
    }
    StatisticsSoccer statistics;
    if (!statistics.read(body))
    {
        s_log << Log::error << "Malformed statistics from the ranking server: the record is cut short or "
              << "holds a number that is not finite\n";
        fail("Malformed statistics from the ranking server.");
        return;
    }
    finishConnection();
    // The event carries an untyped pointer that observers take as Statistics*, so the conversion
    // to the base has to happen here, while the real type is known.
    Statistics* base = &statistics;
    fireEvent(MER_STATISTICS_SENT, base);
}

} // namespace ranking
} // namespace network
