// The client executing the server's commands against its real game modes:
// the first byte picks the mode and its shipped level, which the client
// loads with the program's own tanks and settings and without a window;
// then come packets from the server, each followed by a frame of the
// client's loop (its scheduled tasks and physics). Beside the objects,
// players and states, the modes' own commands travel as the server writes
// them: teams, scores, hits, kills, upgrades, equipment, messages, match
// results, goals and the beacon commands. An Exception is the loop's "logged
// and dropped"; any other failure is a finding.

#include <memory>

#include "Exception.h"
#include "FuzzClientGame.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "HostileServerCommands.h"
#include "objects/GameState.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "network/ServerToClientCommands.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace
{

constexpr std::size_t MAX_PACKET = 2048;
constexpr int MAX_PACKETS = 48;
constexpr float FRAME = 1.0f / 30.0f;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareClientGame();
    fuzz::InputReader input(data, size);
    const fuzz::GameMode& mode = fuzz::GAME_MODES[input.byte() % std::size(fuzz::GAME_MODES)];

    udpeer::Peer peer; // never started: the client's requests go nowhere
    fuzz::NullHud hud;
    PuppetMasterClient client(&peer, hud);
    client.getLocalPlayer()->setAddress(hostile_server::LOCAL);
    try
    {
        client.loadLevel(mode.level, mode.name);
    }
    catch (Exception&)
    {
        // The shipped level and mode load: a failure is the set-up's.
        fuzz::check(false);
    }
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        fuzz::executeOnClient(client, peer, input.piece(MAX_PACKET));
        Scheduler::instance().update(FRAME);
        try
        {
            client.frameMove(FRAME);
        }
        catch (Exception&)
        {}
    }
    client.reset();
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareClientGame();
    using namespace game_command;
    using hostile_server::gameCommand;
    using hostile_server::wireOf;
    // What a server says to a joining client and during a match, written by
    // the server's own commands from a server-side world.
    GameState server;
    auto* mine = static_cast<Controllable*>(addBody(server, "hornet", "Tank", 250.0f, 264.0f));
    auto* theirs = static_cast<Controllable*>(addBody(server, "brummbaer", "Tank", 260.0f, 264.0f));
    RigidBody* ball = addBody(server, "soccerball", "SoccerBall", 256.0f, 256.0f);
    RigidBody* beacon = addBody(server, "beacon_attacker", "Beacon", 240.0f, 250.0f);
    RigidBody* shell = addBody(server, "projectile", "BallisticProjectile", 250.0f, 270.0f);
    RigidBody* missile = addBody(server, "missile", "Missile", 255.0f, 270.0f);
    RigidBody* laid = addBody(server, "mine", "TankMine", 245.0f, 262.0f);
    theirs->setLinearVel(Vector(0, 0, 3));

    std::vector<Bytes> join = hostile_server::joiningCommands(*mine, *theirs, 2);
    join.push_back(gameCommand(GSC_SCORE, hostile_server::scoreLine(2)));

    BeaconPickup pickup;
    pickup.tank = mine->getId();
    pickup.beacon = beacon->getId();
    ObjectId dropping;
    dropping.id = mine->getId();
    ObjectId exploding;
    exploding.id = beacon->getId();
    BeaconConnections connections;
    connections.connections = {{beacon->getId(), beacon->getId()}};
    BaseConquered conquered;
    conquered.stage_index = 0;

    const std::vector<Bytes> play = {
        wireOf(network::CreateGameObjectCmd(*ball)),
        wireOf(network::CreateGameObjectCmd(*beacon)),
        wireOf(network::CreateGameObjectCmd(*shell)),
        wireOf(network::CreateGameObjectCmd(*missile)),
        wireOf(network::CreateGameObjectCmd(*laid)),
        wireOf(network::SetGameObjectStateCmd(*theirs, OST_BOTH)),
        wireOf(network::SetGameObjectStateCmd(*mine, OST_EXTRA)),
        wireOf(network::SetControllableStateCmd(2, *mine)),
        wireOf(network::StringMessageCmd(network::SMT_CHAT, "hello", hostile_server::OTHER)),
        gameCommand(GSC_HIT, hostile_server::hit()),
        gameCommand(GSC_KILL, hostile_server::kill()),
        gameCommand(GSC_UPGRADE_LEVEL, hostile_server::upgradeLevel()),
        gameCommand(GSC_TEAM_MESSAGE, hostile_server::teamMessage()),
        gameCommand(GSC_TEXT, hostile_server::text()),
        gameCommand(GSC_LATENCIES, hostile_server::latencies()),
        gameCommand(GSC_MATCH_RESULT, hostile_server::winnerPlayer()),
        gameCommand(GSC_MATCH_RESULT, hostile_server::winnerTeam()),
        gameCommand(GSC_GOAL, hostile_server::goal()),
        gameCommand(GSC_BEACON_PICKUP, pickup),
        gameCommand(GSC_BEACON_DROP, dropping),
        gameCommand(GSC_BEACON_EXPLOSION, exploding),
        gameCommand(GSC_BEACON_CONNECTIONS, connections),
        gameCommand(GSC_BASE_CONQUERED, conquered),
        gameCommand(GSC_GAME_WON, hostile_server::winnerTeam()),
        wireOf(network::ReplaceGameObjectCommand(theirs->getId(), 300, "d")),
        wireOf(network::DeleteGameObjectCmd(ball->getId())),
        wireOf(network::DeletePlayerCmd(hostile_server::OTHER)),
    };

    return seedsForEachMode(std::uint8_t(std::size(GAME_MODES)), join, play, MAX_PACKET);
}

} // namespace fuzz
