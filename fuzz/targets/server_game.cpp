// The server executing its players' commands against the real game modes:
// the first byte picks the mode and its shipped level, played with the
// program's own tanks, weapons and settings; then come packets from two
// joined players and a stranger, each followed by the server loop's work for
// the time the packet's first byte gives (logic ticks, physics, game-state
// sends). The mode's own requests (team change, equipment, upgrades,
// respawn, team messages) travel as the client sends them. An Exception is
// the loop's "logged and dropped"; any other failure is a finding.

#include <memory>

#include "Exception.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "network/ClientToServerCommands.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace
{

constexpr std::size_t MAX_PACKET = 1024;
constexpr int MAX_PACKETS = 48;
constexpr float STEP = 0.05f;

// Bits 0 and 1 of a packet's first byte pick the sender (modulo the
// count), bits 2 to 5 the steps of STEP seconds that pass after it.
const udpeer::SystemAddress SENDERS[] = {udpeer::SystemAddress(0x0100007F, 5000),
                                         udpeer::SystemAddress(0x0200007F, 5001),
                                         udpeer::SystemAddress(0x0300007F, 5002)};
constexpr std::size_t PLAYERS = 2; // the stranger has no player record

std::uint8_t header(std::size_t sender, unsigned steps) { return std::uint8_t(sender | steps << 2); }

void deliver(PuppetMasterServer& server, const udpeer::Peer& peer, const fuzz::Bytes& piece)
{
    if (piece.size() >= 2)
        fuzz::executeOnServer(server, peer, SENDERS[(piece[0] & 3) % std::size(SENDERS)],
                              fuzz::Bytes(piece.begin() + 1, piece.end()));
}

// The physics and sends are scheduler tasks of the network server, whose
// Exceptions the scheduler logs.
void advance(PuppetMasterServer& server, unsigned steps)
{
    for (unsigned i = 0; i < steps; ++i)
    {
        Scheduler::instance().update(STEP);
        try
        {
            server.frameMove(STEP);
            server.sendGameState();
        }
        catch (Exception&)
        {}
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareProgramData();
    fuzz::InputReader input(data, size);
    const fuzz::GameMode& mode = fuzz::GAME_MODES[input.byte() % std::size(fuzz::GAME_MODES)];

    udpeer::Peer peer; // never started: what the server sends goes nowhere
    PuppetMasterServer server(&peer);
    try
    {
        server.loadMap(mode.level, mode.name);
    }
    catch (Exception&)
    {
        // The shipped level and mode load: a failure is the set-up's.
        fuzz::check(false);
    }
    for (std::size_t i = 0; i < PLAYERS; ++i)
    {
        server.addPlayer(SENDERS[i]);
        server.onPlayerReady(SENDERS[i]);
    }
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        const fuzz::Bytes piece = input.piece(MAX_PACKET);
        deliver(server, peer, piece);
        advance(server, piece.empty() ? 1 : (piece[0] >> 2) & 15);
    }
    server.clearLevel();
    return 0;
}

namespace fuzz
{

namespace
{

template<class Request>
Bytes request(std::size_t sender, unsigned steps, std::uint8_t type, const Request& r)
{
    udpeer::BitStream payload;
    r.write(payload);
    udpeer::BitStream stream;
    stream.write(header(sender, steps));
    network::CustomClientCmd(type, payload).writeToBitstream(stream);
    return bytesOf(stream);
}

Bytes command(std::size_t sender, unsigned steps, network::NetworkCommandClient&& c)
{
    udpeer::BitStream stream;
    stream.write(header(sender, steps));
    c.writeToBitstream(stream);
    return bytesOf(stream);
}

} // namespace

std::vector<Bytes> seeds()
{
    prepareProgramData();
    using namespace game_command;
    PlayerInput driving;
    driving.accelerate_ = true;
    driving.turn_left_ = true;
    driving.fire_cannon_ = PlayerInput::KS_PRESSED;
    driving.fire_secondary_ = PlayerInput::KS_PRESSED;
    driving.axis1_ = 3.0f;
    PlayerInput skills;
    skills.decelerate_ = true;
    skills.first_skill_ = PlayerInput::KS_PRESSED;
    skills.second_skill_ = PlayerInput::KS_HELD;

    auto team = [](std::size_t player, std::uint8_t t) {
        TeamChangeRequest r;
        r.player = SENDERS[player];
        r.team = t;
        return request(player, 1, GCC_TEAM_CHANGE, r);
    };
    auto respawn = [](std::size_t player, std::uint8_t stage, std::size_t sender) {
        RespawnRequest r;
        r.player = SENDERS[player];
        r.stage = stage;
        return request(sender, 2, GCC_RESPAWN, r);
    };
    auto equipment = [](std::size_t player, std::array<std::uint8_t, 4> choices) {
        EquipmentRequest r;
        r.player = SENDERS[player];
        r.choices = choices;
        return request(player, 1, GCC_EQUIPMENT, r);
    };
    auto upgrade = [](std::size_t player, std::uint8_t category) {
        UpgradeRequest r;
        r.player = SENDERS[player];
        r.category = category;
        return request(player, 1, GCC_UPGRADE, r);
    };
    auto message = [](std::size_t player, std::uint32_t m) {
        TeamMessageRequest r;
        r.player = SENDERS[player];
        r.message = m;
        return request(player, 0, GCC_TEAM_MESSAGE, r);
    };

    const std::vector<Bytes> join = {
        command(0, 0, network::SetPlayerDataCmd("Alice", 1, 2)),
        command(1, 0, network::SetPlayerDataCmd("Bob", 3, 4)),
        team(0, 0),
        team(1, 1),
        equipment(0, {1, 2, 0, 1}),
        respawn(0, 0, 0),
        respawn(1, 1, 1),
    };
    const std::vector<Bytes> play = {
        command(0, 15, network::PlayerInputCmd(driving, 1)),
        command(1, 15, network::PlayerInputCmd(skills, 1)),
        command(0, 15, network::PlayerInputCmd(driving, 2)),
        upgrade(0, 0),
        upgrade(0, 1),
        upgrade(1, 2),
        message(1, 3),
        command(1, 1, network::ChatCmd("hi")),
        // Requests for another player, and from a stranger.
        team(0, 1),
        respawn(1, 0, 0),
        respawn(2, 0, 2),
        equipment(1, {9, 9, 9, 9}),
        team(1, 200),
        command(0, 15, network::PlayerInputCmd(PlayerInput(), 3)),
    };

    return seedsForEachMode(std::uint8_t(std::size(GAME_MODES)), join, play, MAX_PACKET);
}

} // namespace fuzz
