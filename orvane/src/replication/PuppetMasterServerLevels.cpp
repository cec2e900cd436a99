// Levels and the objects on them: clearing and loading a level, adding and
// replacing game objects.

#include "replication/PuppetMasterServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Assert.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "logic/GameLogicServer.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "ObserverFp.h"
#include "players/PlayerNameRules.h"
#include "objects/RigidBody.h"
#include "server/ServerInfoPublisher.h"
#include "players/ServerPlayer.h"
#include "StringHelpers.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/GamePacketIds.h"
#include "ovm/DataPaths.h"
#include "network/ServerToClientCommands.h"
#include "physics/OdeRigidBody.h"
#include "udpeer/Peer.h"

// --- levels ------------------------------------------------------------------------

void PuppetMasterServer::clearLevel()
{
    level_name_.clear();
    game_type_.clear();
    for (ServerPlayer& player : players_)
        player.setControllable(nullptr);
    // Observers on the objects and the recorder end before what they observe.
    match_events_group_.deregisterAll();
    for (const auto& entry : game_state_->getGameObjects())
    {
        fp_group_.deregister(ObserverFp(&fp_group_, entry.second.get(), RBE_GO_TO_SLEEP));
        fp_group_.deregister(ObserverFp(&fp_group_, entry.second.get(), RBE_ACTIVATED));
    }
    game_state_->deleteAllGameObjects();
    game_logic_.reset();
    network::SimpleCmd reset(network::TPI_RESET_GAME);
    sendNetworkCommand(reset, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

void PuppetMasterServer::loadMap(const std::string& level_name, const std::string& game_mode)
{
    // The level name arrives from the console and thus from rcon; it becomes
    // a folder below data/levels/ and must not reach anywhere else. Refused
    // before the level being played is cleared, as is an unknown mode.
    if (!ovm::isPlainPathComponent(level_name))
        throw Exception("PuppetMasterServer::loadMap: invalid level name \"" + logText(level_name) + "\"");
    auto& loader = dyn_class_loading::ClassLoader<GameLogicServer>::instance();
    if (!loader.isRegistered("GameLogicServer" + game_mode))
        throw Exception("PuppetMasterServer::loadMap: unknown game mode \"" + logText(game_mode) + "\"");

    clearLevel();

    game_logic_.reset(loader.create("GameLogicServer" + game_mode));
    game_logic_->init(this);

    level_name_ = level_name;
    game_type_ = game_mode;
    s_log << " Loading " << level_name << " (" << game_mode << ")\n";

    // A client told to load a level that then fails here would leave the
    // server for its menu: the players hear of the level, and of what its
    // load sends them, only once it has loaded here.
    holdSends();
    try
    {
        game_logic_->loadLevel(level_name);
    }
    catch (Exception& e)
    {
        e.addHistory("PuppetMasterServer::loadMap(" + level_name + ", " + game_mode + ")");
        // Its reset is held back too: the players had theirs already.
        clearLevel();
        dropHeldSends();
        throw;
    }
    catch (...)
    {
        clearLevel();
        dropHeldSends();
        throw;
    }
    network::LoadLevelCmd load(level_name, game_mode);
    sendHeldSendsAfter(load);

    MatchEventsRecorder* events = game_logic_->getMatchEvents();
    if (events)
        events->setRankingIds(ranking_ids_[0], ranking_ids_[1]);
    for (ServerPlayer& player : players_)
    {
        game_logic_->addPlayer(&player, false);
        if (events)
        {
            std::uint32_t auth1 = 0, auth2 = 0;
            player.getAuthData(auth1, auth2);
            events->playerConnected(auth1, auth2, player.getAddress());
        }
    }
    game_logic_->recreateBots();

    updateServerInfo();
    fireEvent(PMSE_LEVEL_LOADED);
}

void PuppetMasterServer::fireLogonResult(std::uint32_t first, std::uint32_t second)
{
    ranking_ids_[0] = first;
    ranking_ids_[1] = second;
    fireEvent(PMSE_LOGON_RESULT);
}

// --- objects -----------------------------------------------------------------------

GameObject* PuppetMasterServer::addGameObject(std::unique_ptr<GameObject> object, bool send)
{
    OMBREL_ASSERT(game_logic_.get());
    GameObject* stored = game_state_->addGameObject(std::move(object));
    if (game_logic_)
        game_logic_->onGameObjectAdded(stored);
    if (send)
    {
        network::CreateGameObjectCmd create(*stored);
        sendNetworkCommand(create, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }
    stored->addObserver(
        Observable::Callback2([this](Observable* o, std::uint32_t e) { onBodySleeping(o, e); }),
        RBE_GO_TO_SLEEP, fp_group_);
    stored->addObserver(Observable::CallbackUserData([this](Observable* o, void* data, std::uint32_t) {
                            auto* body = dynamic_cast<RigidBody*>(o);
                            if (body && data)
                                replaceGameObject(body, *static_cast<std::string*>(data));
                        }),
                        RBE_ACTIVATED, fp_group_);
    s_log << Log::debugClass('n') << "PuppetMasterServer::addGameObject executed. " << *stored
          << ", owner: " << stored->getOwner().toString() << "\n";
    return stored;
}

void PuppetMasterServer::replaceGameObject(RigidBody* body, const std::string& appendix)
{
    body->scheduleForDeletion();

    std::string name = body->getName();
    std::replace(name.begin(), name.end(), '/', '-');
    std::vector<std::string> parts;
    GameLogicServer::getObjectPartNames(parts, name, appendix);
    if (parts.empty())
    {
        // A shell whose lifetime ran out leaves nothing behind: it is only
        // deleted, which its scheduled deletion announces. Other appendices
        // name parts that the data should have.
        if (appendix == RigidBody::LIFETIME_APPENDIX)
            s_log << Log::debugClass('n') << *body << " reached the end of its lifetime.\n";
        else
            s_log << Log::warning << "No part models for " << name << " with appendix \"" << appendix
                  << "\": " << *body << " is removed without parts.\n";
        return;
    }

    std::uint16_t starting_id = INVALID_GAMEOBJECT_ID;
    for (const std::string& part_name : parts)
    {
        std::unique_ptr<RigidBody> part =
            RigidBody::create(part_name, "RigidBody", game_state_->getSimulator(), false);
        std::uint16_t id = INVALID_GAMEOBJECT_ID;
        if (part->getTarget()->isClientSide())
        {
            // Exists only on the clients; its id is kept free here so that
            // both sides number the parts alike.
            part.reset();
            id = game_state_->getNextId();
        }
        else
        {
            part->setTransform(body->getTransform(false));
            part->setSleeping(false);
            if (!part->isStatic())
            {
                part->setLinearVel(body->getLinearVel());
                part->setAngularVel(body->getAngularVel());
            }
            if (part->getTarget()->getAlignCog())
            {
                const Vector own = part->getTarget()->vectorToWorld(part->getTarget()->getCogOffset());
                const Vector old = body->getTarget()->vectorToWorld(body->getTarget()->getCogOffset());
                part->setPosition(part->getPosition() - own + old);
            }
            id = addGameObject(std::move(part), false)->getId();
        }
        if (starting_id == INVALID_GAMEOBJECT_ID)
            starting_id = id;
    }
    OMBREL_ASSERT(starting_id != INVALID_GAMEOBJECT_ID);
    if (starting_id == INVALID_GAMEOBJECT_ID)
        return;

    network::ReplaceGameObjectCommand replace(body->getId(), starting_id, appendix);
    sendNetworkCommand(replace, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}
