// The client's side of the game protocol: packets from the server rebuilt by
// the client's command factory and executed against a real client-side
// replication manager, with a physics step after each, as the client's
// packet loop does. An Exception is the loop's "logged and dropped"; any
// other failure is a finding.

#include <memory>

#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "objects/GameState.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace
{

// Inputs are packets, each a piece of at most this many bytes.
constexpr std::size_t MAX_PACKET = 2048;
constexpr int MAX_PACKETS = 64;

const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
const udpeer::SystemAddress OTHER(0x0200007F, 5001);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareGame();
    udpeer::Peer peer; // never started: what the client sends goes nowhere
    fuzz::NullHud hud;
    PuppetMasterClient client(&peer, hud);
    client.getLocalPlayer()->setAddress(LOCAL);

    fuzz::InputReader input(data, size);
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        fuzz::executeOnClient(client, peer, input.piece(MAX_PACKET));
        client.frameMove(1.0f / 60.0f);
    }
    client.reset();
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareGame();
    // What a server says to a joining client, written by the server's own
    // commands from a server-side world.
    GameState server;
    RigidBody* ground = addBody(server, "ground", "RigidBody", 0.0f, -0.5f);
    RigidBody* crate = addBody(server, "crate", "RigidBody", 2.0f, 3.0f);
    RigidBody* ball = addBody(server, "ball", "RigidBody", -2.0f, 1.0f);
    RigidBody* debris = addBody(server, "debris", "RigidBody", 0.0f, 5.0f);
    RigidBody* vase = addBody(server, "vase", "RigidBody", 6.0f, 1.0f);
    auto* mine = static_cast<Controllable*>(addBody(server, "crate", "FuzzTank", 0.0f, 2.0f));
    auto* theirs = static_cast<Controllable*>(addBody(server, "crate", "FuzzTank", 4.0f, 2.0f));
    ball->setLinearVel(Vector(1, 2, 3));

    auto packet = [](network::NetworkCommandServer&& command) {
        udpeer::BitStream stream;
        command.writeToBitstream(stream);
        return bytesOf(stream);
    };
    udpeer::BitStream custom;
    custom.write(std::uint32_t(77));
    const std::vector<Bytes> join = {
        packet(network::LoadLevelCmd("arena", "Fuzz")),
        packet(network::CreateGameObjectCmd(*ground)),
        packet(network::CreateGameObjectCmd(*crate)),
        packet(network::CreateGameObjectCmd(*ball)),
        packet(network::CreateGameObjectCmd(*debris)),
        packet(network::CreateGameObjectCmd(*vase)),
        packet(network::CreateGameObjectCmd(*mine)),
        packet(network::CreateGameObjectCmd(*theirs)),
        packet(network::CreatePlayerCmd(OTHER)),
        packet(network::SetControllableCmd(OTHER, theirs)),
        packet(network::SetControllableCmd(LOCAL, mine)),
        packet(network::StringMessageCmd(network::SMT_PLAYER_NAME, "Alice", OTHER)),
        packet(network::StringMessageCmd(network::SMT_PLAYER_NAME, "Fuzz", LOCAL)),
        packet(network::StringMessageCmd(network::SMT_CHAT, "hello", OTHER)),
        packet(network::StringMessageCmd(network::SMT_CHAT, "server says", udpeer::UNASSIGNED)),
        packet(network::StringMessageCmd(network::SMT_STATUS_LINE, "status", udpeer::UNASSIGNED)),
        packet(network::StringMessageCmd(network::SMT_RCON_REPLY, "rcon", udpeer::UNASSIGNED)),
        packet(network::SetGameObjectStateCmd(*ball, OST_CORE)),
        packet(network::SetGameObjectStateCmd(*crate, OST_BOTH)),
        packet(network::SetGameObjectStateCmd(*theirs, OST_BOTH)),
        packet(network::SetControllableStateCmd(3, *mine)),
        packet(network::CustomServerCmd(12, custom)),
    };
    const std::vector<Bytes> leave = {
        packet(network::ReplaceGameObjectCommand(vase->getId(), 40, "ab")),
        packet(network::DeleteGameObjectCmd(ball->getId())),
        packet(network::DeletePlayerCmd(OTHER)),
    };

    // The faults these inputs once showed: a tank created 1e10 m out aborted
    // the client at its next step; a replacement whose parts take the
    // replaced object's id read the freed object.
    auto* far = static_cast<Controllable*>(addBody(server, "crate", "FuzzTank", 1e10f, 2.0f));
    const std::vector<Bytes> faults = {
        packet(network::CreateGameObjectCmd(*far)),
        packet(network::ReplaceGameObjectCommand(vase->getId(), vase->getId(), "ab")),
        packet(network::ReplaceGameObjectCommand(vase->getId(), std::uint16_t(vase->getId() - 1), "ab")),
        packet(network::ReplaceGameObjectCommand(vase->getId(), crate->getId(), "ab")),
        packet(network::ReplaceGameObjectCommand(vase->getId(), 0xffff, "ab")),
    };
    server.deleteGameObject(far->getId());

    std::vector<Bytes> out;
    Bytes all;
    for (const Bytes& bytes : join)
        appendPiece(all, bytes, MAX_PACKET);
    out.push_back(all);
    for (const Bytes& bytes : leave)
        appendPiece(all, bytes, MAX_PACKET);
    out.push_back(all);
    for (const Bytes& fault : faults)
    {
        Bytes one;
        for (const Bytes& bytes : join)
            appendPiece(one, bytes, MAX_PACKET);
        appendPiece(one, fault, MAX_PACKET);
        out.push_back(one);
    }
    // Each command alone after the level, so that the fuzzer finds each
    // reader's start.
    for (std::size_t i = 1; i < join.size(); ++i)
    {
        Bytes one;
        appendPiece(one, join[0], MAX_PACKET);
        appendPiece(one, join[i], MAX_PACKET);
        out.push_back(one);
    }
    return out;
}

} // namespace fuzz
