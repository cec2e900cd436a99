#pragma once

// The ranking record of one level: what happens in its matches (starts and
// ends, players arriving and leaving, the teams they join, kills) as a
// stream of timestamped events, plus the players' ranking words. At the end
// of a match it connects to the ranking server, sends itself in one packet
// and announces the statistics that come back; a record of an unranked server
// sends nothing and announces the statistics it can tell itself (soccer's
// goals and shares, no skills). Owned by the server game
// logic, which creates it when a level loads; the server's replication
// manager fills in the ranking ids and players and starts the report.
// Main thread only.
//
// Events (MatchEventsRecorder): MER_STATISTICS_SENT with a
// network::ranking::Statistics* (a StatisticsSoccer, valid during the event
// only), MER_STATISTICS_FAILED with a std::string* reason. An observer must
// not destroy the record from inside either event: the record is still
// inside its receive loop then; end it from a scheduled event instead.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/MatchEventsRecorder.h"
#include "RegisteredFpGroup.h"
#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{
struct Packet;
}

namespace network
{
namespace ranking
{

class MatchEventHandler;
class RankingConnection;
class Statistics;

// Event types of the stream.
enum MATCH_EVENT_TYPE : std::uint8_t
{
    MET_MATCH_START = 0,
    MET_MATCH_END = 1,
    MET_PLAYER_CONNECTED = 2, // u32 id, u32 ip, u16 port
    MET_PLAYER_LEFT = 3,      // u32 id
    MET_PLAYER_JOINED = 4,    // u32 id, u8 team (255: none)
    // 5 is not used.
    MET_GOAL = 6,     // u32 scorer; soccer only
    MET_ASSIST = 7,   // u32 id; soccer only
    MET_OWN_GOAL = 8, // u32 id; soccer only
    MET_KILL = 9      // u32 killer, u32 victim (0: no player)
};

class MatchEvents : public MatchEventsRecorder
{
public:
    // Calendar seconds since 1970-01-01 UTC, low 32 bits.
    using CalendarClock = std::function<std::uint32_t()>;

    // The count of players' ranking words travels as one byte.
    static constexpr std::size_t MAX_CONNECTION_INFO = 255;

    MatchEvents();
    ~MatchEvents() override;

    // --- the replication manager's side (MatchEventsRecorder) ---------------
    void setRankingIds(std::uint32_t first, std::uint32_t second) override;
    // Keeps the player's second word for the record, then appends event 2.
    // A player beyond the 255 the record can carry is left out, with a
    // warning.
    void playerConnected(std::uint32_t player_id, std::uint32_t second_word,
                         const udpeer::SystemAddress& address) override;
    void playerDisconnected(std::uint32_t player_id) override { playerLeft(player_id); }
    // Ranked: connect(). Unranked: announces localStatistics() at once.
    void transmit() override;

    // --- the game logic's side ------------------------------------------------
    // Only a ranked record registers its matches and reports them; ranked
    // unless told otherwise.
    void setRanked(bool ranked) { ranked_ = ranked; }
    bool isRanked() const { return ranked_; }
    void setLevelName(const std::string& level_name) { level_name_ = level_name; }
    const std::string& getLevelName() const { return level_name_; }
    // Appends event 0 and, when ranked, asks the ranking server for a match
    // id; without one the match goes on with id 0.
    void startMatch();
    void endMatch();
    void playerLeft(std::uint32_t player_id);
    void playerJoinedMatch(std::uint32_t player_id, std::uint8_t team_id);
    void kill(std::uint32_t killer_id, std::uint32_t victim_id);

    // Connects to the ranking server (4 retries) and sends the record once
    // connected; the outcome arrives as one of the two events. Throws
    // Exception like connectToRankingServer. A report still under way is
    // abandoned.
    void connect();
    virtual bool handlePacket(udpeer::Packet* packet);

    // The whole record, the body of the report packet.
    virtual void writeEvents(udpeer::BitStream& stream) const;
    // False, record unchanged, when the stream does not hold a whole record.
    virtual bool readEvents(udpeer::BitStream& stream);
    // Reads the fields of one event of type and time from the event stream,
    // positioned after them, and hands it to the handler unless it names a
    // player without ranking words (or id 0). False when the stream ended
    // inside the event or the handler refused it. Throws Exception for a
    // type this record does not know.
    virtual bool parse(std::uint8_t type, std::uint32_t time, MatchEventHandler& handler);
    // Reads every event from the start of the stream. False when one failed
    // to read or was refused; the events before it were handed on.
    bool parseAll(MatchEventHandler& handler);

    std::uint32_t getMatchId() const { return match_id_; }
    std::uint32_t getMatchStartTime() const { return match_start_time_; }
    std::uint32_t getMatchEndTime() const { return match_end_time_; }
    const std::map<std::uint32_t, std::uint32_t>& getConnectionInfo() const { return connection_info_; }
    udpeer::BitStream& getEvents() { return events_; }

    // Tests step the calendar by hand.
    void setClock(CalendarClock clock) { clock_ = std::move(clock); }

protected:
    // The statistics an unranked record announces: what the record itself
    // knows of the match. None here.
    virtual std::unique_ptr<Statistics> localStatistics() const;
    // Appends the type and the current time; returns the time.
    std::uint32_t beginEvent(MATCH_EVENT_TYPE type);
    // False (with the debug line for a missing player) when the event must
    // not reach a handler.
    bool isKnownPlayer(std::uint8_t type, std::uint32_t player_id) const;

    udpeer::BitStream events_;

private:
    // Ends the connection, then announces the failure.
    void fail(const std::string& reason);
    void onStatistics(udpeer::BitStream& body);
    // The connection is ended; its receive loop sees no more packets.
    void finishConnection();

    std::uint32_t ranking_ids_[2] = {0, 0};
    std::uint32_t match_id_ = 0;
    std::uint32_t match_start_time_ = 0;
    std::uint32_t match_end_time_ = 0;
    // Written but never set by these programs.
    udpeer::SystemAddress address_ = udpeer::UNASSIGNED;
    std::string level_name_;
    std::map<std::uint32_t, std::uint32_t> connection_info_;
    CalendarClock clock_;
    std::unique_ptr<RankingConnection> connection_;
    // Set while a report waits for its answer.
    bool reporting_ = false;
    bool ranked_ = true;
    RegisteredFpGroup fp_group_;
    // The report's answer timeout.
    RegisteredFpGroup report_group_;
};

} // namespace ranking
} // namespace network
