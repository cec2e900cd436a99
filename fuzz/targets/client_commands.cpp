// The server's side of the game protocol: packets from two connected
// players and a stranger, rebuilt by the server's command factory and
// executed against a real server-side replication manager with a level
// loaded, with a physics step and a game-state send after each, as the
// server's loop does. An Exception is the loop's "logged and dropped"; any
// other failure is a finding.

#include <memory>

#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "network/ClientToServerCommands.h"
#include "network/NetworkCommand.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace
{

constexpr std::size_t MAX_PACKET = 2048;
constexpr int MAX_PACKETS = 64;

// The sender is the first byte of each piece, modulo the count.
const udpeer::SystemAddress SENDERS[] = {udpeer::SystemAddress(0x0100007F, 5000),
                                         udpeer::SystemAddress(0x0200007F, 5001),
                                         udpeer::SystemAddress(0x0300007F, 5002)};
constexpr std::size_t PLAYERS = 2; // the stranger has no player record

void deliver(PuppetMasterServer& server, const udpeer::Peer& peer, const fuzz::Bytes& piece)
{
    if (!piece.empty())
        fuzz::executeOnServer(server, peer, SENDERS[piece[0] % std::size(SENDERS)],
                              fuzz::Bytes(piece.begin() + 1, piece.end()));
}

fuzz::Bytes fromPlayer(std::uint8_t player, network::NetworkCommandClient&& command)
{
    udpeer::BitStream stream;
    stream.write(player);
    command.writeToBitstream(stream);
    return fuzz::bytesOf(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareGame();
    udpeer::Peer peer; // never started: what the server sends goes nowhere
    PuppetMasterServer server(&peer);
    server.loadMap("arena", "Fuzz");
    for (std::size_t i = 0; i < PLAYERS; ++i)
    {
        server.addPlayer(SENDERS[i]);
        server.onPlayerReady(SENDERS[i]);
    }

    fuzz::InputReader input(data, size);
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        deliver(server, peer, input.piece(MAX_PACKET));
        server.frameMove(1.0f / 60.0f);
        server.sendGameState();
    }
    server.clearLevel();
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareGame();
    PlayerInput forward;
    forward.accelerate_ = true;
    PlayerInput turning;
    turning.turn_right_ = true;
    turning.fire_cannon_ = PlayerInput::KS_PRESSED;
    turning.axis1_ = 3.0f;
    udpeer::BitStream payload;
    payload.write(std::uint32_t(77));
    const std::vector<Bytes> commands = {
        fromPlayer(0, network::SetPlayerDataCmd("Alice", 1, 2)),
        fromPlayer(1, network::SetPlayerDataCmd("Alice", 3, 4)),
        fromPlayer(0, network::ChatCmd("hello")),
        fromPlayer(0, network::PlayerInputCmd(forward, 1)),
        fromPlayer(0, network::PlayerInputCmd(turning, 2)),
        fromPlayer(1, network::PlayerInputCmd(forward, 200)),
        fromPlayer(2, network::PlayerInputCmd(forward, 1)),
        fromPlayer(0, network::RconCmd("passwd wrong")),
        fromPlayer(0, network::RconCmd("passwd sesame")),
        fromPlayer(0, network::RconCmd("say hi")),
        fromPlayer(0, network::RconCmd("kick 1")),
        fromPlayer(1, network::CustomClientCmd(12, payload)),
        fromPlayer(2, network::ChatCmd("stranger")),
    };
    std::vector<Bytes> out;
    Bytes all;
    for (const Bytes& bytes : commands)
        appendPiece(all, bytes, MAX_PACKET);
    out.push_back(all);
    for (const Bytes& bytes : commands)
    {
        Bytes one;
        appendPiece(one, bytes, MAX_PACKET);
        out.push_back(one);
    }
    return out;
}

} // namespace fuzz
