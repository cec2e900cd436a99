#pragma once

// The payloads of the game-logic commands that travel inside the custom
// server command (server to client) and the custom client command (client
// to server) after their 8-bit type. Each payload is a record with its write
// and its read side by side; a read checks every field as it goes and throws
// Exception naming the command and the field when the payload ends early or a
// value is out of its range, so a short or corrupt command is dropped whole.
// Types 0 to 9 are common to every mode; 10 and above belong to the modes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Vector.h"
#include "udpeer/SystemAddress.h"

namespace udpeer
{
class BitStream;
}

namespace game_command
{

// Server to client.
enum SERVER_COMMAND : std::uint8_t
{
    GSC_HIT = 0,
    GSC_SCORE = 1,
    GSC_LATENCIES = 2,
    GSC_TEAM = 3,
    GSC_KILL = 4,
    GSC_UPGRADE_LEVEL = 5,
    GSC_EQUIPMENT = 6,
    GSC_TEAM_MESSAGE = 7,
    GSC_TEXT = 8,
    GSC_STATISTICS = 9,
    // The first type a mode may use; deathmatch and team deathmatch send
    // their match result with it.
    GSC_MODE_FIRST = 10,
    GSC_MATCH_RESULT = 10,
    // Soccer's goal.
    GSC_GOAL = 11
};

// Client to server.
enum CLIENT_COMMAND : std::uint8_t
{
    GCC_TEAM_CHANGE = 0,
    GCC_UPGRADE = 1,
    GCC_RESPAWN = 2,
    GCC_TEAM_MESSAGE = 3,
    GCC_EQUIPMENT = 4
};

// Hit kinds of GSC_HIT.
enum HIT_KIND : std::uint8_t
{
    HK_DIRECT = 0,
    HK_DIRECT_SPLASH_CANNON = 1,
    HK_SPLASH = 2,
    HK_MINE = 3
};

// Target kinds of GSC_HIT.
enum TARGET_KIND : std::uint8_t
{
    TK_OTHER = 0,
    TK_TANK = 1,
    TK_BEACON = 2,
    TK_WATER = 3
};

// Causes of a destroyed tank in GSC_KILL.
enum KILL_KIND : std::uint32_t
{
    KK_OTHER = 0,
    KK_NO_ATTACKER = 1,
    KK_SPLASH_CANNON = 2,
    KK_ARMOR_PIERCING_CANNON = 3,
    KK_HEAVY_IMPACT_CANNON = 4,
    KK_SOCCER_CANNON = 5,
    KK_MINE = 6,
    KK_MISSILE = 7,
    KK_MACHINE_GUN = 8,
    KK_FLAMETHROWER = 9,
    KK_LASER = 10,
    KK_RAMMING = 11
};

// The eight 16-bit fields of a player's score line in wire order: score
// (signed), kills, deaths, goals, assists, hits, direct hits, upgrade points.
constexpr std::size_t NUM_SCORE_FIELDS = 8;

struct Hit
{
    udpeer::SystemAddress attacker = udpeer::UNASSIGNED;
    udpeer::SystemAddress victim = udpeer::UNASSIGNED;
    Vector position;
    Vector normal;
    std::uint8_t hit_kind = HK_DIRECT;
    std::uint8_t target_kind = TK_OTHER;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// The player block follows exactly when the address is not UNASSIGNED; the
// reader is told the number of teams of its mode.
struct ScoreLine
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::array<std::uint16_t, NUM_SCORE_FIELDS> fields{}; // fields[0] is the signed score
    std::vector<std::int32_t> team_scores;
    float time_left = 0.0f;

    bool hasPlayerBlock() const { return player != udpeer::UNASSIGNED; }
    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream, unsigned num_teams);
};

struct Latencies
{
    struct Entry
    {
        udpeer::SystemAddress player;
        float delay = 0.0f; // seconds
    };
    std::vector<Entry> entries;

    // Far more than a server's players: a larger count is a corrupt command.
    static constexpr std::uint32_t MAX_ENTRIES = 256;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct TeamAssignment
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::uint8_t team = 255;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct Kill
{
    udpeer::SystemAddress first = udpeer::UNASSIGNED;  // killer, or the assistant
    udpeer::SystemAddress second = udpeer::UNASSIGNED; // victim
    std::uint32_t kind = KK_OTHER;
    bool assist = false;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct UpgradeLevel
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::uint16_t upgrade_points = 0;
    std::uint8_t category = 0;
    std::uint8_t level = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct Equipment
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    bool initial = false;
    std::array<std::uint8_t, 4> choices{};

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct TeamMessage
{
    udpeer::SystemAddress sender = udpeer::UNASSIGNED;
    std::uint32_t message = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct Text
{
    std::string text;
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// The tail of GSC_STATISTICS after the statistics record: each player's
// first ranking word and address.
struct StatisticsPlayers
{
    struct Entry
    {
        std::uint32_t ranking_id = 0;
        udpeer::SystemAddress player;
    };
    std::vector<Entry> entries;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// Deathmatch's GSC_MATCH_RESULT: the winner, UNASSIGNED for a draw.
struct WinnerPlayer
{
    udpeer::SystemAddress winner = udpeer::UNASSIGNED;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// Team deathmatch's GSC_MATCH_RESULT: the winning team, 255 for a draw.
struct WinnerTeam
{
    std::uint8_t team = 255;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// Soccer's GSC_GOAL: the scoring team, the ball's last and previous
// touchers, how the goal counts (0 the last toucher scored with the previous
// one's assist, 1 an own goal of the last toucher, 2 the previous toucher
// scored), where the ball was and the goals of both teams after it.
struct Goal
{
    std::uint8_t team = 0;
    udpeer::SystemAddress last_toucher = udpeer::UNASSIGNED;
    udpeer::SystemAddress previous_toucher = udpeer::UNASSIGNED;
    std::uint32_t kind = 0;
    Vector ball_position;
    std::uint32_t goals_team0 = 0;
    std::uint32_t goals_team1 = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

// --- client to server: every request names the player it is for first ---------

struct TeamChangeRequest
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::uint8_t team = 255;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct UpgradeRequest
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::uint8_t category = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct RespawnRequest
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::uint8_t stage = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct TeamMessageRequest
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::uint32_t message = 0;

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

struct EquipmentRequest
{
    udpeer::SystemAddress player = udpeer::UNASSIGNED;
    std::array<std::uint8_t, 4> choices{};

    void write(udpeer::BitStream& stream) const;
    void read(udpeer::BitStream& stream);
};

} // namespace game_command
