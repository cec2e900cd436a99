#pragma once

// What a server says to a client, as a hostile one would send it: the wire
// form of its commands, what it says to a joining client and the records of
// a match in progress. The client's flood table, its fuzz target's seeds and
// the flood benchmark speak these same records.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Scheduler.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "objects/Controllable.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

namespace hostile_server
{

using Bytes = std::vector<std::uint8_t>;

// The joined client and the other player of the match.
inline const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
inline const udpeer::SystemAddress OTHER(0x0200007F, 5001);

inline Bytes wireOf(network::NetworkCommand& command)
{
    udpeer::BitStream stream;
    command.writeToBitstream(stream);
    return Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

inline Bytes wireOf(network::NetworkCommand&& command) { return wireOf(command); }

// A game-logic command whose payload is the first bits of bytes: a record's
// wire form need not end on a whole byte.
inline Bytes gameCommand(std::uint8_t type, const Bytes& payload, std::size_t bits)
{
    udpeer::BitStream stream;
    if (bits > 0)
        stream.writeBits(payload.data(), bits, false);
    return wireOf(network::CustomServerCmd(type, stream));
}

template<class Record>
Bytes gameCommand(std::uint8_t type, const Record& record)
{
    udpeer::BitStream payload;
    record.write(payload);
    return wireOf(network::CustomServerCmd(type, payload));
}

// The scheduler's live entries: what a flood may not make grow per command.
inline std::size_t schedulerEntries()
{
    std::istringstream tasks(Scheduler::instance().listTasks({}));
    std::size_t count = 0;
    for (std::string line; std::getline(tasks, line);)
        if (line.rfind("<defunct>", 0) != 0)
            ++count;
    return count;
}

// What a server says to a client joining a match of `teams` teams: the two
// tanks, the other player and his name, the teams (the other player in the
// last), the local player's first equipment, and then the tanks to their
// players, as a server gives them on spawning.
inline std::vector<Bytes> joiningCommands(Controllable& mine, Controllable& theirs, unsigned teams)
{
    using namespace game_command;
    std::vector<Bytes> join = {wireOf(network::CreateGameObjectCmd(mine)),
                               wireOf(network::CreateGameObjectCmd(theirs)),
                               wireOf(network::CreatePlayerCmd(OTHER)),
                               wireOf(network::StringMessageCmd(network::SMT_PLAYER_NAME, "Alice", OTHER))};
    join.push_back(gameCommand(GSC_TEAM, TeamAssignment{LOCAL, 0}));
    join.push_back(gameCommand(GSC_TEAM, TeamAssignment{OTHER, std::uint8_t(teams - 1)}));
    Equipment equipment;
    equipment.player = LOCAL;
    equipment.initial = true;
    join.push_back(gameCommand(GSC_EQUIPMENT, equipment));
    join.push_back(wireOf(network::SetControllableCmd(OTHER, &theirs)));
    join.push_back(wireOf(network::SetControllableCmd(LOCAL, &mine)));
    return join;
}

// ---- the records of a match in progress, as a server writes them ----

// The other player's shell on the local player's tank.
inline game_command::Hit hit()
{
    game_command::Hit r;
    r.attacker = OTHER;
    r.victim = LOCAL;
    r.position = Vector(250, 1, 264);
    r.normal = Vector(0, 1, 0);
    r.target_kind = game_command::TK_TANK;
    return r;
}

// The local player's score line in a match of `teams` teams.
inline game_command::ScoreLine scoreLine(unsigned teams)
{
    game_command::ScoreLine r;
    r.player = LOCAL;
    r.fields = {3, 1, 0, 2, 0, 0, 0, 4};
    r.team_scores.assign(teams, 2);
    r.time_left = 120.0f;
    return r;
}

inline game_command::Latencies latencies()
{
    game_command::Latencies r;
    r.entries = {{LOCAL, 0.05f}, {OTHER, 0.2f}};
    return r;
}

// The local player killed by the other: "killed by".
inline game_command::Kill kill()
{
    game_command::Kill r;
    r.first = OTHER;
    r.second = LOCAL;
    r.kind = game_command::KK_MISSILE;
    return r;
}

inline game_command::UpgradeLevel upgradeLevel()
{
    game_command::UpgradeLevel r;
    r.player = LOCAL;
    r.upgrade_points = 5;
    r.category = 1;
    r.level = 1;
    return r;
}

inline game_command::Equipment equipment()
{
    game_command::Equipment r;
    r.player = LOCAL;
    r.initial = true;
    r.choices = {1, 2, 0, 1};
    return r;
}

inline game_command::TeamMessage teamMessage()
{
    game_command::TeamMessage r;
    r.sender = OTHER;
    r.message = 2;
    return r;
}

inline game_command::Text text()
{
    game_command::Text r;
    r.text = "Overtime";
    return r;
}

inline game_command::WinnerPlayer winnerPlayer()
{
    game_command::WinnerPlayer r;
    r.winner = OTHER;
    return r;
}

inline game_command::WinnerTeam winnerTeam()
{
    game_command::WinnerTeam r;
    r.team = 1;
    return r;
}

inline game_command::Goal goal()
{
    game_command::Goal r;
    r.team = 1;
    r.shooter = OTHER;
    r.ball_position = Vector(256, 1, 300);
    r.team1_score = 1;
    return r;
}

} // namespace hostile_server
