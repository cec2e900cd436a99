/*
 * Sets the game up for the fuzz targets and gives them helpers that run one packet on either end
 * or put bodies into a simulation. The set-up stages nest, prepareProgramData() calling
 * prepareGame() and that calling prepare(), so a target calls just the outermost stage it depends
 * on. Relative data paths refer to the temporary folder that prepare() made the working directory,
 * while OMBREL_SOURCE_DIR leads to the source tree. The server logic and addBody() both create a
 * body, set its pose and then hand over ownership.
 */
#include "FuzzGame.h"

#include <filesystem>
#include <tuple>
#include <vector>

#include "Exception.h"
#include "FuzzSupport.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "replication/PuppetMasterClient.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "players/ServerPlayer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/CommandFactory.h"
#include "network/NetworkCommand.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"
#include "terrain/TerrainData.h"

namespace fuzz
{

void prepareGame()
{
    // The lambda initialises a function-local static, so its body runs on the first call and later
    // calls return at once.
    static const bool done = [] {
        prepare();
        GlobalParameters& p = GlobalParameters::instance();
        for (const char* file : {"/config_server.xml", "/config_common.xml"})
            p.loadParameters(std::string(OMBREL_SOURCE_DIR) + file);
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<float>("client.input.mouse_sensitivity_min", 0.5f);
        p.set<float>("client.input.mouse_sensitivity_max", 2.5f);
        p.set<float>("client.input.mouse_sensitivity", 0.25f);
        p.set<float>("client.input.mouse_sensitivity_pitch_factor", 1.0f);
        p.set<std::string>("client.app.player_name", "Fuzz");
        p.set<std::string>("server.puppet_master.rcon_passwd", "sesame");
        // addPlayer() asks for its tank by this class name, so the registration has to come before
        // a player joins.
        dyn_class_loading::ClassLoader<GameObject>::instance().registerClass("FuzzTank",
                                                                             [] { return new FuzzTank(); });
        dyn_class_loading::ClassLoader<GameLogicClient>::instance().registerClass(
            "GameLogicClientFuzz", [] { return new FuzzClientLogic(); });
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServerFuzz", [] { return new FuzzServerLogic(); });
        return true;
    }();
    (void)done;
}

// These are the levels GAME_MODES names, in the same order; a mode on a new level needs that level
// here too, or its folder is not made.
const char* const LEVELS[4] = {"training_ground", "crater", "soccer_pitch", "relay_ridge"};

void prepareProgramData()
{
    static const bool done = [] {
        prepareGame();
        namespace fs = std::filesystem;
        const fs::path tree = OMBREL_SOURCE_DIR;
        fs::create_directory_symlink(tree / "data/config", "data/config");
        // The descriptions are linked one by one since data/models already holds the fuzz models;
        // a name present in both would make create_symlink throw.
        for (const auto& entry : fs::directory_iterator(tree / "data/models"))
            if (entry.path().extension() == ".xml")
                fs::create_symlink(entry.path(), fs::path("data/models") / entry.path().filename());
        GlobalParameters& p = GlobalParameters::instance();
        for (const char* file : {"data/config/teams.xml", "data/config/weapon_systems.xml",
                                 "data/config/tanks.xml", "data/config/upgrade_system.xml"})
            p.loadParameters(file);
        p.set<unsigned>("server.settings.bot_limit", 0);
        // The shipped levels are 512 m squares; 65 samples keep a level's
        // loading short for each input.
        terrain::TerrainData flat;
        // 65 samples a side leave 64 gaps, and 64 * 8.0 gives the 512 m.
        flat.setHeights(65, 65, 8.0f, std::vector<float>(65 * 65, 0.0f));
        for (const char* level : LEVELS)
        {
            const fs::path folder = fs::path("data/levels") / level;
            fs::create_directories(folder);
            fs::create_symlink(tree / folder / "objects.xml", folder / "objects.xml");
            flat.save((folder / "terrain.hm").string());
        }
        return true;
    }();
    (void)done;
}

std::unique_ptr<Controllable> FuzzTank::clone(physics::OdeSimulator* simulator)
{
    // The copying constructor is private, which rules out std::make_unique.
    return std::unique_ptr<Controllable>(new FuzzTank(*this, simulator));
}

void executeOnServer(PuppetMasterServer& server, const udpeer::Peer& peer,
                     const udpeer::SystemAddress& sender, const Bytes& bytes)
{
    udpeer::Packet packet{Bytes(bytes)};
    packet.systemAddress = sender;
    // An Exception ends just this packet; exceptions not derived from it leave the function and
    // reach the caller.
    try
    {
        std::unique_ptr<network::NetworkCommandClient> command =
            network::createClientCommand(packetId(bytes), packet, peer);
        if (command)
            command->execute(&server);
    }
    catch (Exception&)
    {}
}

void executeOnClient(PuppetMasterClient& client, const udpeer::Peer& peer, const Bytes& bytes)
{
    udpeer::Packet packet{Bytes(bytes)};
    packet.systemAddress = udpeer::UNASSIGNED;
    try
    {
        std::unique_ptr<network::NetworkCommandServer> command =
            network::createServerCommand(packetId(bytes), packet, peer);
        if (command)
            command->execute(&client);
    }
    catch (Exception&)
    {}
}

RigidBody* addBody(GameState& state, const std::string& model, const std::string& class_name, float x,
                   float y)
{
    std::unique_ptr<RigidBody> body = RigidBody::create(model, class_name, state.getSimulator(), false);
    Matrix pose;
    pose.setTranslation(Vector(x, y, 0.0f));
    body->setTransform(pose);
    if (!body->isStatic())
        body->setSleeping(false);
    return static_cast<RigidBody*>(state.addGameObject(std::move(body)));
}

void FuzzServerLogic::loadLevel(const std::string&)
{
    PuppetMasterServer* master = getPuppetMaster();
    // The first entry spells out the tuple type so that the others can be plain braces. The ground
    // box is 1 high, so a centre at -0.5 puts its top at 0, and the unit crate at 3.0 starts 2.5
    // above it.
    for (auto [model, x, y] : {std::tuple<const char*, float, float>{"ground", 0.0f, -0.5f},
                               {"crate", 2.0f, 3.0f},
                               {"ball", -2.0f, 1.0f}})
    {
        std::unique_ptr<RigidBody> body =
            RigidBody::create(model, "RigidBody", master->getGameState()->getSimulator(), false);
        Matrix pose;
        pose.setTranslation(Vector(x, y, 0.0f));
        body->setTransform(pose);
        master->addGameObject(std::move(body), true);
    }
}

void FuzzServerLogic::addPlayer(ServerPlayer* player, bool)
{
    PuppetMasterServer* master = getPuppetMaster();
    std::unique_ptr<RigidBody> tank =
        RigidBody::create("crate", "FuzzTank", master->getGameState()->getSimulator(), false);
    Matrix pose;
    pose.setTranslation(Vector(0.0f, 2.0f, 4.0f));
    tank->setTransform(pose);
    // The cast holds because the body was created as a "FuzzTank"; the master takes ownership and
    // the player is tied to it by a plain pointer.
    auto* stored = static_cast<Controllable*>(master->addGameObject(std::move(tank), true));
    master->setControllable(player->getAddress(), stored);
}

} // namespace fuzz
