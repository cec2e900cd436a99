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

const udpeer::SystemAddress LOCAL(0x0100007F, 5000);
const udpeer::SystemAddress OTHER(0x0200007F, 5001);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareClientGame();
    fuzz::InputReader input(data, size);
    const fuzz::GameMode& mode = fuzz::GAME_MODES[input.byte() % std::size(fuzz::GAME_MODES)];

    udpeer::Peer peer; // never started: the client's requests go nowhere
    fuzz::NullHud hud;
    PuppetMasterClient client(&peer, hud);
    client.getLocalPlayer()->setAddress(LOCAL);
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

namespace
{

Bytes packet(network::NetworkCommandServer&& command)
{
    udpeer::BitStream stream;
    command.writeToBitstream(stream);
    return bytesOf(stream);
}

template<class Record>
Bytes game(std::uint8_t type, const Record& record)
{
    udpeer::BitStream payload;
    record.write(payload);
    return packet(network::CustomServerCmd(type, payload));
}

} // namespace

std::vector<Bytes> seeds()
{
    prepareClientGame();
    using namespace game_command;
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

    TeamAssignment my_team;
    my_team.player = LOCAL;
    my_team.team = 0;
    TeamAssignment their_team;
    their_team.player = OTHER;
    their_team.team = 1;
    Equipment equipment;
    equipment.player = LOCAL;
    equipment.initial = true;
    equipment.choices = {1, 2, 0, 1};
    ScoreLine score;
    score.player = LOCAL;
    score.fields = {3, 1, 0, 2, 0, 0, 0, 0};
    score.team_scores = {4, 2};
    score.time_left = 120.0f;

    const std::vector<Bytes> join = {
        packet(network::CreateGameObjectCmd(*mine)),
        packet(network::CreateGameObjectCmd(*theirs)),
        packet(network::CreatePlayerCmd(OTHER)),
        packet(network::StringMessageCmd(network::SMT_PLAYER_NAME, "Alice", OTHER)),
        packet(network::SetControllableCmd(OTHER, theirs)),
        packet(network::SetControllableCmd(LOCAL, mine)),
        game(GSC_TEAM, my_team),
        game(GSC_TEAM, their_team),
        game(GSC_EQUIPMENT, equipment),
        game(GSC_SCORE, score),
    };

    Hit hit;
    hit.attacker = OTHER;
    hit.victim = LOCAL;
    hit.position = Vector(250, 1, 264);
    hit.normal = Vector(0, 1, 0);
    hit.target_kind = TK_TANK;
    Kill kill;
    kill.first = OTHER;
    kill.second = LOCAL;
    UpgradeLevel upgrade;
    upgrade.player = LOCAL;
    upgrade.upgrade_points = 5;
    upgrade.category = 1;
    upgrade.level = 2;
    TeamMessage message;
    message.sender = OTHER;
    message.message = 2;
    Text text;
    text.text = "Overtime";
    Latencies latencies;
    latencies.entries = {{LOCAL, 0.05f}, {OTHER, 0.2f}};
    WinnerPlayer winner;
    winner.winner = OTHER;
    WinnerTeam winning_team;
    winning_team.team = 1;
    Goal goal;
    goal.team = 1;
    goal.shooter = OTHER;
    goal.ball_position = Vector(256, 1, 300);
    goal.team1_score = 1;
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
        packet(network::CreateGameObjectCmd(*ball)),
        packet(network::CreateGameObjectCmd(*beacon)),
        packet(network::CreateGameObjectCmd(*shell)),
        packet(network::CreateGameObjectCmd(*missile)),
        packet(network::CreateGameObjectCmd(*laid)),
        packet(network::SetGameObjectStateCmd(*theirs, OST_BOTH)),
        packet(network::SetGameObjectStateCmd(*mine, OST_EXTRA)),
        packet(network::SetControllableStateCmd(2, *mine)),
        packet(network::StringMessageCmd(network::SMT_CHAT, "hello", OTHER)),
        game(GSC_HIT, hit),
        game(GSC_KILL, kill),
        game(GSC_UPGRADE_LEVEL, upgrade),
        game(GSC_TEAM_MESSAGE, message),
        game(GSC_TEXT, text),
        game(GSC_LATENCIES, latencies),
        game(GSC_MATCH_RESULT, winner),
        game(GSC_MATCH_RESULT, winning_team),
        game(GSC_GOAL, goal),
        game(GSC_BEACON_PICKUP, pickup),
        game(GSC_BEACON_DROP, dropping),
        game(GSC_BEACON_EXPLOSION, exploding),
        game(GSC_BEACON_CONNECTIONS, connections),
        game(GSC_BASE_CONQUERED, conquered),
        game(GSC_GAME_WON, winning_team),
        packet(network::ReplaceGameObjectCommand(theirs->getId(), 300, "d")),
        packet(network::DeleteGameObjectCmd(ball->getId())),
        packet(network::DeletePlayerCmd(OTHER)),
    };

    return seedsForEachMode(std::uint8_t(std::size(GAME_MODES)), join, play, MAX_PACKET);
}

} // namespace fuzz
