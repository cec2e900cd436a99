/*
 * Turns the game-logic command records into bit streams and back. Each write puts out its fields
 * in a fixed order without tags, and the matching read must take them in that same order and
 * width. A read fills a local record and assigns it to the object only at the end, so an exception
 * leaves the object as it was, although the stream has already moved on. Counts from the wire are
 * checked before any list is sized by them.
 */
#include "rules/GameCommands.h"

#include "Exception.h"
#include "network/BitstreamEncodings.h"
#include "network/CommandWire.h"
#include "udpeer/BitStream.h"

namespace game_command
{

using network::wire::readAddress;
using network::wire::readField;
using network::wire::writeAddress;

namespace
{

void writeVector(udpeer::BitStream& stream, const Vector& v)
{
    stream.write(v.x_);
    stream.write(v.y_);
    stream.write(v.z_);
}

// Reads three components in the order of writeVector and sets v only once they are all finite. The
// components share one field name, so an error names the vector but not which component failed.
void readVector(udpeer::BitStream& stream, Vector& v, const char* command, const char* field)
{
    Vector read;
    readField(stream, read.x_, command, field);
    readField(stream, read.y_, command, field);
    readField(stream, read.z_, command, field);
    // Positions go into the scene and the sound; nothing there copes with
    // NaN or infinity.
    if (!isFinite(read))
        throw Exception() << command << ": the " << field << " is not finite";
    v = read;
}

// The length N is not sent: the array size is part of the wire format, and changing it in a record
// changes the command for both sides.
template<std::size_t N>
void writeBytes(udpeer::BitStream& stream, const std::array<std::uint8_t, N>& values)
{
    for (std::uint8_t value : values)
        stream.write(value);
}

// Overwrites values element by element, so a short stream leaves it partly filled; callers pass an
// array of their local record.
template<std::size_t N>
void readBytes(udpeer::BitStream& stream, std::array<std::uint8_t, N>& values, const char* command,
               const char* field)
{
    for (std::uint8_t& value : values)
        readField(stream, value, command, field);
}

// A count that the remaining bits cannot hold, or that no server reaches, is
// refused before anything is allocated for it.
std::uint32_t readCount(udpeer::BitStream& stream, std::size_t bits_per_entry, std::uint32_t limit,
                        const char* command)
{
    std::uint32_t count = 0;
    readField(stream, count, command, "count");
    // The limit is tested first, which also keeps the product small: with 256 entries of 80 bits
    // it is at most 20480.
    if (count > limit || std::size_t(count) * bits_per_entry > stream.getNumberOfUnreadBits())
        throw Exception() << command << ": count " << count << " does not fit the command";
    return count;
}

// Has to match what writeAddress puts on the wire, since the count checks multiply by it; too
// large a value would refuse complete commands.
constexpr std::size_t ADDRESS_BITS = 48;
// A latency table or statistics tail longer than this is corrupt.
constexpr std::uint32_t MAX_PLAYERS = 256;

} // namespace

void Hit::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, attacker);
    writeAddress(stream, victim);
    writeVector(stream, position);
    writeVector(stream, normal);
    stream.write(hit_kind);
    stream.write(target_kind);
}

void Hit::read(udpeer::BitStream& stream)
{
    Hit r;
    readAddress(stream, r.attacker, "hit");
    readAddress(stream, r.victim, "hit");
    readVector(stream, r.position, "hit", "position");
    readVector(stream, r.normal, "hit", "normal");
    readField(stream, r.hit_kind, "hit", "hit kind");
    readField(stream, r.target_kind, "hit", "target kind");
    *this = r;
}

// The number of teams is not written, so the reader has to know it from the mode. With two teams
// the line takes 6 + 16 + 8 + 4 = 34 bytes, or 18 without the player block.
void ScoreLine::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    // The signed score in fields[0] travels as its 16-bit pattern, so -1 goes out as 65535.
    if (hasPlayerBlock())
        for (std::uint16_t field : fields)
            stream.write(field);
    for (std::int32_t score : team_scores)
        stream.write(score);
    stream.write(time_left);
}

// num_teams must equal the sender's number of team scores; otherwise time_left is read from the
// wrong place.
void ScoreLine::read(udpeer::BitStream& stream, unsigned num_teams)
{
    ScoreLine r;
    readAddress(stream, r.player, "score");
    // Asks r, not this object: the address just read decides whether the eight fields follow.
    if (r.hasPlayerBlock())
        for (std::uint16_t& field : r.fields)
            readField(stream, field, "score", "player score");
    // Checked before the resize, so a wrong num_teams cannot cause a large allocation. Two teams
    // need 64 bits; the time left is not included and is checked by its own read.
    if (std::size_t(num_teams) * 32 > stream.getNumberOfUnreadBits())
        throw Exception() << "score: " << num_teams << " team scores do not fit the command";
    r.team_scores.resize(num_teams);
    for (std::int32_t& score : r.team_scores)
        readField(stream, score, "score", "team score");
    readField(stream, r.time_left, "score", "time left");
    *this = std::move(r);
}

void Latencies::write(udpeer::BitStream& stream) const
{
    stream.write(std::uint32_t(entries.size()));
    for (const Entry& entry : entries)
    {
        writeAddress(stream, entry.player);
        stream.write(entry.delay);
    }
}

void Latencies::read(udpeer::BitStream& stream)
{
    Latencies r;
    // An entry is 48 + 32 = 80 bits, so a count of 3 needs 240 unread bits, and 257 is refused
    // however long the stream is.
    r.entries.resize(readCount(stream, ADDRESS_BITS + 32, MAX_ENTRIES, "latencies"));
    for (Entry& entry : r.entries)
    {
        readAddress(stream, entry.player, "latencies");
        readField(stream, entry.delay, "latencies", "delay");
    }
    *this = std::move(r);
}

void TeamAssignment::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(team);
}

void TeamAssignment::read(udpeer::BitStream& stream)
{
    TeamAssignment r;
    readAddress(stream, r.player, "team assignment");
    readField(stream, r.team, "team assignment", "team");
    *this = r;
}

// Both addresses are written in every case, UNASSIGNED included, so the layout does not depend on
// kind or assist.
void Kill::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, first);
    writeAddress(stream, second);
    stream.write(kind);
    stream.write(assist);
}

void Kill::read(udpeer::BitStream& stream)
{
    Kill r;
    readAddress(stream, r.first, "kill");
    readAddress(stream, r.second, "kill");
    readField(stream, r.kind, "kill", "kind");
    readField(stream, r.assist, "kill", "assist");
    *this = r;
}

// category and level are both single bytes, so swapping them on one side would pass every length
// check and go unnoticed.
void UpgradeLevel::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(upgrade_points);
    stream.write(category);
    stream.write(level);
}

void UpgradeLevel::read(udpeer::BitStream& stream)
{
    UpgradeLevel r;
    readAddress(stream, r.player, "upgrade level");
    readField(stream, r.upgrade_points, "upgrade level", "upgrade points");
    readField(stream, r.category, "upgrade level", "category");
    readField(stream, r.level, "upgrade level", "level");
    *this = r;
}

// Carries the initial flag between address and choices, which EquipmentRequest does not have; the
// two payloads are not interchangeable.
void Equipment::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(initial);
    writeBytes(stream, choices);
}

void Equipment::read(udpeer::BitStream& stream)
{
    Equipment r;
    readAddress(stream, r.player, "equipment");
    readField(stream, r.initial, "equipment", "initial");
    readBytes(stream, r.choices, "equipment", "choice");
    *this = r;
}

// The message is sent as a 32-bit number, not as text; free text travels in Text.
void TeamMessage::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, sender);
    stream.write(message);
}

void TeamMessage::read(udpeer::BitStream& stream)
{
    TeamMessage r;
    readAddress(stream, r.sender, "team message");
    readField(stream, r.message, "team message", "message");
    *this = r;
}

void Text::write(udpeer::BitStream& stream) const
{
    network::writeCompressedString(stream, text);
    stream.write(red);
    stream.write(green);
    stream.write(blue);
}

// The string has no fixed length, so the colours can be found only after it has been read.
void Text::read(udpeer::BitStream& stream)
{
    Text r;
    network::wire::readString(stream, r.text, "text", "text");
    readField(stream, r.red, "text", "red");
    readField(stream, r.green, "text", "green");
    readField(stream, r.blue, "text", "blue");
    *this = std::move(r);
}

void StatisticsPlayers::write(udpeer::BitStream& stream) const
{
    stream.write(std::uint32_t(entries.size()));
    for (const Entry& entry : entries)
    {
        stream.write(entry.ranking_id);
        writeAddress(stream, entry.player);
    }
}

// Expects the stream to stand just behind the statistics record, because this list is the tail of
// the same command.
void StatisticsPlayers::read(udpeer::BitStream& stream)
{
    StatisticsPlayers r;
    // Each entry is again 80 bits, but here the ranking id comes before the address, the reverse
    // of the address-first order in Latencies.
    r.entries.resize(readCount(stream, 32 + ADDRESS_BITS, MAX_PLAYERS, "statistics"));
    for (Entry& entry : r.entries)
    {
        readField(stream, entry.ranking_id, "statistics", "ranking id");
        readAddress(stream, entry.player, "statistics");
    }
    *this = std::move(r);
}

// A draw is sent as the UNASSIGNED address. WinnerTeam uses the same command type, and nothing in
// the payload tells them apart, so the reader must choose by game mode.
void WinnerPlayer::write(udpeer::BitStream& stream) const { writeAddress(stream, winner); }

void WinnerPlayer::read(udpeer::BitStream& stream)
{
    WinnerPlayer r;
    readAddress(stream, r.winner, "match result");
    *this = r;
}

void WinnerTeam::write(udpeer::BitStream& stream) const { stream.write(team); }

void WinnerTeam::read(udpeer::BitStream& stream)
{
    WinnerTeam r;
    readField(stream, r.team, "match result", "team");
    *this = r;
}

void Goal::write(udpeer::BitStream& stream) const
{
    stream.write(team);
    writeAddress(stream, shooter);
    writeAddress(stream, assistant);
    stream.write(kind);
    // Uses the stream's own vector encoding, which must be paired with the stream's readVector and
    // not with the helper at the top.
    stream.writeVector(ball_position.x_, ball_position.y_, ball_position.z_);
    stream.write(team0_score);
    stream.write(team1_score);
}

void Goal::read(udpeer::BitStream& stream)
{
    Goal r;
    readField(stream, r.team, "goal", "team");
    readAddress(stream, r.shooter, "goal");
    readAddress(stream, r.assistant, "goal");
    readField(stream, r.kind, "goal", "kind");
    if (r.kind > GK_CREDITED_TO_PREVIOUS)
        throw Exception() << "goal: kind " << r.kind << " does not exist";
    // One false result covers both a short stream and a non-finite value, hence the combined
    // message.
    if (!stream.readVector(r.ball_position.x_, r.ball_position.y_, r.ball_position.z_))
        throw Exception("goal: the ball position is short or not finite");
    readField(stream, r.team0_score, "goal", "team 0 score");
    readField(stream, r.team1_score, "goal", "team 1 score");
    *this = r;
}

// Has the same layout as TeamAssignment but travels the other way, as a client's wish rather than
// the server's decision.
void TeamChangeRequest::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(team);
}

void TeamChangeRequest::read(udpeer::BitStream& stream)
{
    TeamChangeRequest r;
    readAddress(stream, r.player, "team change");
    readField(stream, r.team, "team change", "team");
    *this = r;
}

void UpgradeRequest::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(category);
}

// Only the category is asked for; the resulting level and the points come back in UpgradeLevel.
void UpgradeRequest::read(udpeer::BitStream& stream)
{
    UpgradeRequest r;
    readAddress(stream, r.player, "upgrade");
    readField(stream, r.category, "upgrade", "category");
    *this = r;
}

void RespawnRequest::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(stage);
}

void RespawnRequest::read(udpeer::BitStream& stream)
{
    RespawnRequest r;
    readAddress(stream, r.player, "respawn");
    readField(stream, r.stage, "respawn", "stage");
    *this = r;
}

// Mirrors TeamMessage field for field, with the requesting player in the sender's place.
void TeamMessageRequest::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    stream.write(message);
}

void TeamMessageRequest::read(udpeer::BitStream& stream)
{
    TeamMessageRequest r;
    readAddress(stream, r.player, "team message");
    readField(stream, r.message, "team message", "message");
    *this = r;
}

void EquipmentRequest::write(udpeer::BitStream& stream) const
{
    writeAddress(stream, player);
    writeBytes(stream, choices);
}

// The four choices follow the address directly, and a payload that ends among them is refused as a
// whole.
void EquipmentRequest::read(udpeer::BitStream& stream)
{
    EquipmentRequest r;
    readAddress(stream, r.player, "equipment");
    readBytes(stream, r.choices, "equipment", "choice");
    *this = r;
}

} // namespace game_command
