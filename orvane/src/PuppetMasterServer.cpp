/*
 * Runs the server's side of a match: it holds the game objects, the player records and the logic
 * of the loaded level, and turns changes to them into commands for the clients. Loading a level
 * clears the old one, creates the logic for the game mode, tells the clients and then hands the
 * players over to the new logic. In between, frameMove() deletes objects marked for deletion,
 * takes the players' inputs and advances the state, while sendGameState() sends the bodies'
 * states. Client requests arrive with the sender's address, which is matched against the player
 * records. Observers on objects have to be deregistered before the objects are deleted.
 */
#include "PuppetMasterServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Assert.h"
#include "Console.h"
#include "Controllable.h"
#include "Exception.h"
#include "GameLogicServer.h"
#include "GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "ObserverFp.h"
#include "PlayerNameRules.h"
#include "RigidBody.h"
#include "ServerInfoPublisher.h"
#include "ServerPlayer.h"
#include "StringHelpers.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/GamePacketIds.h"
#include "ovm/DataPaths.h"
#include "network/ServerToClientCommands.h"
#include "physics/OdeRigidBody.h"
#include "udpeer/Peer.h"

namespace
{

const std::string LEVELS_DIR = "data/levels/";
const char* const FULL_SERVER_WARNING = "Rejecting player because server is full.\n";

// Looks the setting up anew on each call, so a changed value counts from the next use on. Callers
// that can go on without the setting catch Exception around it.
template<class T>
T setting(const std::string& key)
{
    return *GlobalParameters::instance().get<T>(key);
}

// Lets a log line choose between an object and a fixed text in one expression, where both sides
// have to be strings.
std::string objectText(const GameObject& object)
{
    std::ostringstream text;
    text << object;
    return text.str();
}

bool fileOpens(const std::string& path) { return std::ifstream(path).good(); }

} // namespace

// The console functions capture this, so they are registered in fp_group_, which the destructor
// deregisters before the members they use go away.
PuppetMasterServer::PuppetMasterServer(udpeer::Peer* peer)
    : game_state_(std::make_unique<GameState>()), interface_(peer)
{
    Console& console = Console::instance();
    console.addFunction(
        "loadLevel", [this](const ConsoleArguments& args) { return loadLevelCommand(args); },
        [this](const ConsoleArguments& args) { return completeLevelName(args); }, fp_group_);
    console.addFunction(
        "kick", [this](const ConsoleArguments& args) { return kick(args); }, nullptr, fp_group_);
    console.addFunction(
        "say", [this](const ConsoleArguments& args) { return say(args); }, nullptr, fp_group_);
}

PuppetMasterServer::~PuppetMasterServer()
{
    // The level is expected to be cleared by now. Should the program go on after the assertion,
    // the leftover objects are still deleted below, once their observers are gone.
    OMBREL_ASSERT(game_state_->getGameObjects().empty());
    // Observers on objects and on the recorder must go before what they
    // observe.
    match_events_group_.deregisterAll();
    fp_group_.deregisterAll();
    if (!game_state_->getGameObjects().empty())
        game_state_->deleteAllGameObjects();
    // The logic was handed pointers to the player records, so it goes before them.
    game_logic_.reset();
    players_.clear();
    game_state_.reset();
}

// --- players ---------------------------------------------------------------------

bool PuppetMasterServer::addPlayer(const udpeer::SystemAddress& address)
{
    // Bots only fill places that no real player wants: a connecting client
    // on a full server takes a bot's place.
    const bool full = players_.size() >= setting<unsigned>("server.settings.max_connections");
    // Room is made only for a connected client, not for another bot. With a limit of 8 and 8
    // records, a further bot is turned away at once, while a client gets in if makeRoomForPlayer()
    // returns true.
    if (full && !(game_logic_ && interface_->isConnected(address) && !isBotAddress(address) &&
                  game_logic_->makeRoomForPlayer()))
    {
        s_log << Log::warning << FULL_SERVER_WARNING;
        // The network library drops its own notice ids sent as messages (no
        // peer may forge them), so the full-server notice has to come from
        // the library itself.
        interface_->closeConnectionAsFull(address);
        return false;
    }
    if (level_name_.empty() || !game_logic_)
    {
        // Unlike on a full server, the connection is left open here; the caller only gets false.
        s_log << Log::warning << "Rejecting player because no level is loaded.\n";
        return false;
    }
    // A connection that happens to come from a bot's made-up address must not
    // take over the bot's record.
    const ServerPlayer* existing = getPlayer(address);
    if (existing && existing->getAiPlayer() && interface_->isConnected(address))
    {
        s_log << Log::warning << "Rejecting player " << address.toString()
              << " because a bot uses that address.\n";
        return false;
    }
    // Drops an earlier record of the same address, so that a second join starts from a new one.
    // For an address without a record this only writes a debug line.
    removePlayer(address);

    // The newcomer is sent the present state step by step: the level, then the objects, then the
    // players. The objects have to come before the players, because a player's controllable is one
    // of them.
    network::LoadLevelCmd load_level(level_name_, game_type_);
    sendNetworkCommand(load_level, address, NCS_SINGLE);
    for (const auto& entry : game_state_->getGameObjects())
    {
        network::CreateGameObjectCmd create(*entry.second);
        sendNetworkCommand(create, address, NCS_SINGLE);
    }
    for (const ServerPlayer& player : players_)
    {
        network::CreatePlayerCmd create(player.getAddress());
        sendNetworkCommand(create, address, NCS_SINGLE);
        if (player.getControllable())
        {
            network::SetControllableCmd controllable(player.getAddress(), player.getControllable());
            sendNetworkCommand(controllable, address, NCS_SINGLE);
        }
        network::StringMessageCmd name(network::SMT_PLAYER_NAME, player.getName(), player.getAddress());
        sendNetworkCommand(name, address, NCS_SINGLE);
    }

    // Added only after the loop above, so the list just sent does not hold the newcomer itself,
    // and before the logic is given a pointer to the record.
    players_.emplace_back(address);

    network::CreatePlayerCmd announce(address);
    sendNetworkCommand(announce, address, NCS_ALL_EXCEPT);

    game_logic_->addPlayer(&players_.back(), true);

    updateServerInfo();
    // The event passes a non-const pointer, hence the copy. It ends with this function, so
    // observers must not keep the pointer.
    udpeer::SystemAddress added = address;
    fireEvent(PMSE_PLAYER_ADDED, &added);
    return true;
}

// The logic is told while the record still exists, then the clients, and only then is the record
// erased. An unknown address changes nothing.
void PuppetMasterServer::removePlayer(const udpeer::SystemAddress& address)
{
    auto it = std::find_if(players_.begin(), players_.end(),
                           [&](const ServerPlayer& p) { return p.getAddress() == address; });
    if (it == players_.end())
    {
        s_log << Log::debugClass('n') << "Removed nonexisting player " << address.toString() << "\n";
        return;
    }
    // A player may leave while no level is loaded; the record goes all the same.
    if (game_logic_)
        game_logic_->removePlayer(address);

    network::DeletePlayerCmd remove(address);
    sendNetworkCommand(remove, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);

    // Read before the erase, because the match events are told last and need auth1 after the
    // record is gone.
    std::uint32_t auth1 = 0, auth2 = 0;
    it->getAuthData(auth1, auth2);
    players_.erase(it);
    updateServerInfo();
    if (game_logic_ && game_logic_->getMatchEvents())
        game_logic_->getMatchEvents()->playerDisconnected(auth1);
}

// Readiness is a count, not a flag: requestPlayerReady() raises it and each answer lowers it.
// After two requests the first answer leaves 1, and the player stays out of the NCS_READY_EXCEPT
// updates until the second one arrives.
void PuppetMasterServer::onPlayerReady(const udpeer::SystemAddress& address)
{
    ServerPlayer* player = getPlayer(address);
    if (!player)
    {
        if (admitComplaint(address))
            s_log << Log::warning << "Received player ready for nonexisting player " << address.toString()
                  << "\n";
        return;
    }
    // An answer without an open request is ignored, which keeps the count from going below zero.
    if (player->getPendingReadies() == 0)
    {
        if (admitComplaint(address))
            s_log << Log::warning << "Received player ready for already ready player " << address.toString()
                  << ".\n";
        return;
    }
    player->decPendingReadies();
    if (player->getPendingReadies() != 0)
        s_log << Log::debugClass('n') << "Player " << address.toString() << " still needs "
              << unsigned(player->getPendingReadies()) << " readies.\n";
}

// Gives the address followed by the name in brackets, or the bare address if the player is unknown
// or has no name yet.
std::string PuppetMasterServer::printPlayer(const udpeer::SystemAddress& address) const
{
    std::string text = address.toString();
    for (const ServerPlayer& player : players_)
        if (player.getAddress() == address && !player.getName().empty())
            text += "(" + player.getName() + ")";
    return text;
}

// Returns null for an address without a record, which callers have to expect: a connection may
// send commands without being a player. The pointer is good only until the record is erased.
ServerPlayer* PuppetMasterServer::getPlayer(const udpeer::SystemAddress& address)
{
    for (ServerPlayer& player : players_)
        if (player.getAddress() == address)
            return &player;
    return nullptr;
}

bool PuppetMasterServer::isPlayerListed(const udpeer::SystemAddress& address) const
{
    return std::any_of(players_.begin(), players_.end(),
                       [&](const ServerPlayer& p) { return p.getAddress() == address; });
}

// A bot is known by the AI player in its record, not by the form of its address. An address
// without a record is therefore no bot.
bool PuppetMasterServer::isBotAddress(const udpeer::SystemAddress& address) const
{
    return std::any_of(players_.begin(), players_.end(),
                       [&](const ServerPlayer& p) { return p.getAddress() == address && p.getAiPlayer(); });
}

// --- the periodic work ------------------------------------------------------------

void PuppetMasterServer::frameMove(float dt)
{
    // The ids are gathered first, since deleting within the loop would change the container it
    // walks over.
    std::vector<std::uint16_t> doomed;
    for (const auto& entry : game_state_->getGameObjects())
        if (entry.second->isScheduledForDeletion())
            doomed.push_back(entry.first);
    for (std::uint16_t id : doomed)
    {
        GameObject* object = game_state_->getGameObject(id);
        // These are the two events addGameObject() registers for. Both observers have to end
        // before the object they watch is deleted.
        fp_group_.deregister(ObserverFp(&fp_group_, object, RBE_GO_TO_SLEEP));
        fp_group_.deregister(ObserverFp(&fp_group_, object, RBE_ACTIVATED));
        game_state_->deleteGameObject(id);
        network::DeleteGameObjectCmd remove(id);
        sendNetworkCommand(remove, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }

    for (ServerPlayer& player : players_)
    {
        if (!player.getControllable())
            continue;
        std::uint8_t sequence = 0;
        // A true result means the client needs a correction, and sequence then tells it which of
        // its states is meant. For a bot the command is dropped in sendNetworkCommand().
        if (player.takeInput(sequence))
        {
            s_log << Log::debugClass('b') << "Sending correction for state " << unsigned(sequence) << "\n";
            network::SetControllableStateCmd correction(sequence, *player.getControllable());
            sendNetworkCommand(correction, player.getAddress(), NCS_SINGLE);
        }
    }

    // The state advances last, with the inputs taken and the marked objects gone. The corrections
    // above thus carry the state from before this step.
    game_state_->frameMove(dt);
}

void PuppetMasterServer::sendGameState()
{
    // The console variable is registered on the first call; the flag keeps later calls from
    // registering it again.
    if (!send_gamestate_registered_)
    {
        Console::instance().addVariable("send_gamestate", &send_gamestate_, fp_group_);
        send_gamestate_registered_ = true;
    }
    if (!send_gamestate_)
        return;

    const std::uint32_t parked_interval_ms = parkedStateIntervalMs();
    const std::uint32_t now = RigidBody::getNetworkTime();
    for (const auto& entry : game_state_->getGameObjects())
    {
        GameObject* object = entry.second.get();
        auto* body = dynamic_cast<RigidBody*>(object);
        if (!body)
        {
            s_log << Log::error << "Not a rigidbody in PuppetMasterServer::sendGameState!! go: " << *object
                  << "\n";
            continue;
        }
        // This stands before the sleep test, so a changed extra state goes out for sleeping bodies
        // too. It is sent to all clients, including the owner and players who are not ready, and
        // the flag is cleared so that it is sent once per change.
        if (body->isDirty())
        {
            s_log << Log::debugClass('n') << "Sending extra state for " << *body << "\n";
            network::SetGameObjectStateCmd extra(*body, OST_EXTRA);
            sendNetworkCommand(extra, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
            body->clearDirty();
        }
        if (!body->isSleeping())
        {
            // A body that rests without sleeping is sent only once per interval. With 500 ms and a
            // last sending at 10000, an unchanged body is skipped up to 10499 and sent again at
            // 10500; a changed one is sent at once. An interval of 0 turns the saving off.
            if (parked_interval_ms > 0 && body->isUnchangedSinceSent() &&
                now - body->getStateSentTime() < parked_interval_ms)
                continue;
            // The owner predicts its controllable and gets corrections instead.
            const udpeer::SystemAddress except =
                dynamic_cast<Controllable*>(body) ? body->getOwner() : udpeer::UNASSIGNED;
            network::SetGameObjectStateCmd core(*body, OST_CORE);
            sendNetworkCommand(core, except, NCS_READY_EXCEPT);
            body->rememberSentState(now);
        }
    }
}

// Gives the pause between two sendings of an unchanged awake body, with 0 for no pause.
// sendGameState() asks on each call, so a missing setting is logged only the first time.
std::uint32_t PuppetMasterServer::parkedStateIntervalMs()
{
    float seconds = 0.0f;
    try
    {
        seconds = setting<float>(PARKED_STATE_INTERVAL_KEY);
    }
    catch (const Exception& e)
    {
        if (!parked_interval_missing_logged_)
            s_log << Log::warning << "Every awake body is sent at full rate: " << e.getMessage() << "\n";
        parked_interval_missing_logged_ = true;
        return 0;
    }
    // Written as a negated comparison so that a NaN ends here too, and is not converted to an
    // integer below.
    if (!(seconds > 0.0f))
        return 0;
    // The cap of one hour keeps the product far inside 32 bits: 3600 s become 3600000 ms, and 0.25
    // s become 250. Less than a millisecond is cut to 0 and so means no pause.
    return std::uint32_t(std::min(seconds, 3600.0f) * 1000.0f);
}

// sendGameState() sends no core state for a sleeping body, so the state in which it came to rest
// goes out here, core and extra parts together. It is sent to the owner and to players who are not
// ready as well, so that all clients end up with the same resting place.
void PuppetMasterServer::onBodySleeping(Observable* observable, std::uint32_t event)
{
    OMBREL_ASSERT(event == RBE_GO_TO_SLEEP);
    auto* body = dynamic_cast<RigidBody*>(observable);
    OMBREL_ASSERT(body);
    if (!body)
        return;
    s_log << Log::debugClass('l') << "Sending last reliable state for " << *body << "\n";
    network::SetGameObjectStateCmd state(*body, OST_BOTH);
    sendNetworkCommand(state, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

// --- levels ------------------------------------------------------------------------

void PuppetMasterServer::clearLevel()
{
    level_name_.clear();
    game_type_.clear();
    // The records hold plain pointers to objects that are deleted below, so they are emptied
    // first. This is done on the records directly, without a command per player, as the reset at
    // the end covers the clients.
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
    // One reset stands in for a delete command per object.
    network::SimpleCmd reset(network::TPI_RESET_GAME);
    sendNetworkCommand(reset, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

// The old level is gone before the name is checked and the logic created, so an exception from
// here on leaves the server without a level. A caller who wants to keep the running level on bad
// arguments has to check them first, as loadLevelCommand() does.
void PuppetMasterServer::loadMap(const std::string& level_name, const std::string& game_mode)
{
    clearLevel();

    // The level name arrives from the console and thus from rcon; it becomes
    // a folder below data/levels/ and must not reach anywhere else.
    if (!ovm::isPlainPathComponent(level_name))
        throw Exception("PuppetMasterServer::loadMap: invalid level name \"" + level_name + "\"");

    // The game mode picks the class by its name: mode "X" asks the class loader for
    // "GameLogicServerX".
    std::unique_ptr<GameLogicServer> logic(
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().create("GameLogicServer" + game_mode));
    game_logic_ = std::move(logic);
    game_logic_->init(this);

    level_name_ = level_name;
    game_type_ = game_mode;
    s_log << " Loading " << level_name << " (" << game_mode << ")\n";

    // The clients are told before the logic loads. Objects it announces through addGameObject()
    // while loading would otherwise be sent ahead of the level they belong to.
    network::LoadLevelCmd load(level_name, game_mode);
    sendNetworkCommand(load, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);

    try
    {
        game_logic_->loadLevel(level_name);
    }
    catch (Exception& e)
    {
        // The clients have already been told to load, so clearing again also matters for its
        // broadcast reset. The exception then goes on to the caller.
        clearLevel();
        e.addHistory("PuppetMasterServer::loadMap(" + level_name + ", " + game_mode + ")");
        throw;
    }

    MatchEventsRecorder* events = game_logic_->getMatchEvents();
    if (events)
        events->setRankingIds(ranking_ids_[0], ranking_ids_[1]);
    // The players stay on over a change of level, so the new logic is told of each one, with false
    // where a fresh join passes true. The new recorder knows none of them either and gets the auth
    // data kept in their records.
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

// The two values are stored as well as announced, because loadMap() hands them to the recorder of
// each level loaded later.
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
    // Ownership passes to the game state; from here on the object is reached through the plain
    // pointer, which is good until the state deletes it.
    GameObject* stored = game_state_->addGameObject(std::move(object));
    if (game_logic_)
        game_logic_->onGameObjectAdded(stored);
    // Callers pass false when they announce the object in another way, as replaceGameObject() does
    // with one command for all parts.
    if (send)
    {
        network::CreateGameObjectCmd create(*stored);
        sendNetworkCommand(create, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }
    stored->addObserver(
        Observable::Callback2([this](Observable* o, std::uint32_t e) { onBodySleeping(o, e); }),
        RBE_GO_TO_SLEEP, fp_group_);
    // For this event the user data is a string, the appendix that selects the parts to put in the
    // object's place. Without data nothing is replaced.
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

// Puts the parts of a body in its place, as when it breaks up. The parts are found by the body's
// name and the appendix, take over its position and motion, and are announced to the clients by a
// single command.
void PuppetMasterServer::replaceGameObject(RigidBody* body, const std::string& appendix)
{
    // The body is only marked here, because this runs inside its own event and its state is still
    // read below. frameMove() deletes it later, so the replace command is sent before the delete
    // command.
    body->scheduleForDeletion();

    // A name with folders is flattened for the lookup: "a/b" is searched as "a-b".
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

    // The command at the end carries only the id of the first part. The ids of the others have to
    // follow from the order of the list, so client-side parts must take their turn in it too.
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
            // The part starts awake where the body was, so that it moves on from there and
            // sendGameState() sends it.
            part->setTransform(body->getTransform(false));
            part->setSleeping(false);
            if (!part->isStatic())
            {
                part->setLinearVel(body->getLinearVel());
                part->setAngularVel(body->getAngularVel());
            }
            if (part->getTarget()->getAlignCog())
            {
                // Shifts the part so that its centre of gravity lies where the body's was. Along
                // one axis, a body at 10 with offset 3 has its centre at 13; a part with offset 1
                // moves to 10 - 1 + 3 = 12, so its centre is at 13 too. The offsets are local to
                // each target and are turned into world directions first.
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

// --- sending -------------------------------------------------------------------------

void PuppetMasterServer::sendNetworkCommand(network::NetworkCommandServer& command,
                                            const udpeer::SystemAddress& address, unsigned mode)
{
    // The mode decides what the address means: the receiver for NCS_SINGLE, the one to leave out
    // for the other two. The unassigned address leaves nobody out there. An unknown mode sends
    // nothing.
    switch (mode)
    {
    case NCS_SINGLE:
        // Bots have a record but no connection. Dropping their commands here spares the callers
        // from telling bots and clients apart.
        if (address == udpeer::UNASSIGNED || isBotAddress(address))
            return;
        command.send(interface_, address, false);
        break;
    case NCS_ALL_EXCEPT:
        // Broadcasts reach connections only; bots have none.
        command.send(interface_, address, true);
        break;
    case NCS_READY_EXCEPT:
    {
        // Written once; the ready players share one packet of it.
        std::vector<udpeer::SystemAddress>& targets = send_targets_;
        // clear() keeps the vector's capacity, so the frequent state updates need no new memory
        // once it has grown to the number of players.
        targets.clear();
        for (const ServerPlayer& player : players_)
        {
            if (player.getPendingReadies() != 0 || player.getAddress() == address || player.getAiPlayer())
                continue;
            targets.push_back(player.getAddress());
        }
        command.send(interface_, targets);
        break;
    }
    default:
        break;
    }
}

void PuppetMasterServer::sendStringMessage(const std::string& text, const udpeer::SystemAddress& address)
{
    // Carries the unassigned address where a relayed chat line carries its speaker's, since no
    // player said it. As the target, the unassigned address means everybody.
    network::StringMessageCmd message(network::SMT_CHAT, text, udpeer::UNASSIGNED);
    if (address == udpeer::UNASSIGNED)
        sendNetworkCommand(message, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    else
        sendNetworkCommand(message, address, NCS_SINGLE);
}

void PuppetMasterServer::setControllable(const udpeer::SystemAddress& address, Controllable* controllable)
{
    s_log << Log::debugClass('l') << "Executing setControllable for " << address.toString() << " to "
          << (controllable ? objectText(*controllable) : std::string("NULL")) << "\n";
    ServerPlayer* player = getPlayer(address);
    if (!player)
    {
        s_log << Log::warning << "Couldn't find player " << address.toString()
              << " in PuppetMasterServer::setControllable\n";
        return;
    }
    // Only a repeated controllable is refused. A null passes even when none is set, and is sent
    // again.
    if (controllable && player->getControllable() == controllable)
    {
        s_log << Log::warning << "Controllable " << *controllable
              << " was already set in PuppetMasterServer::setControllable()\n";
        return;
    }
    // Goes to all clients, the player concerned included. Those who join later learn it from the
    // record, in addPlayer().
    network::SetControllableCmd command(address, controllable);
    sendNetworkCommand(command, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    player->setControllable(controllable);
}

// Asks a client to report back. The count is raised before the request is sent, so from this
// moment until the answer reaches onPlayerReady() the player gets no NCS_READY_EXCEPT updates.
void PuppetMasterServer::requestPlayerReady(const udpeer::SystemAddress& address)
{
    s_log << Log::debugClass('l') << "Requesting player ready from " << address.toString() << "\n";
    ServerPlayer* player = getPlayer(address);
    OMBREL_ASSERT(player);
    if (!player)
        return;
    player->incPendingReadies();
    network::SimpleCmd request(network::TPI_REQUEST_READY);
    sendNetworkCommand(request, address, NCS_SINGLE);
}

// --- client commands ------------------------------------------------------------------

void PuppetMasterServer::handleInput(const udpeer::SystemAddress& sender, const PlayerInput& input,
                                     std::uint8_t sequence, std::uint32_t timestamp)
{
    ServerPlayer* player = getPlayer(sender);
    if (!player)
    {
        if (admitComplaint(sender))
            s_log << Log::warning
                  << "PuppetMasterServer::handleInput: Tried to set input for nonexisting player "
                  << sender.toString() << "\n";
        return;
    }
    // The difference is taken in 32 bits and read as signed, so it stays right when the clock
    // wraps: time 5 and timestamp 4294967291 give 10 ms. A timestamp ahead of the server's clock
    // gives a negative age, and the delay stays as it was.
    const std::int32_t age_ms = std::int32_t(interface_->getTime() - timestamp);
    if (age_ms > 0)
        player->setNetworkDelay(float(age_ms) * 0.001f);
    if (!player->getControllable())
    {
        s_log << Log::debugClass('n') << "input from client still arriving, controllable == NULL \n";
        return;
    }
    // The logic sees the input on arrival, while the record queues it until frameMove() takes it.
    // Inputs for a player without a controllable reach neither.
    if (game_logic_)
        game_logic_->onPlayerInput(player, input);
    player->enqueueInput(sequence, input);
}

// Asks the peer whether one more log line about this sender is due, so that a stream of bad
// commands does not flood the log. Without a peer each complaint is admitted.
bool PuppetMasterServer::admitComplaint(const udpeer::SystemAddress& sender) const
{
    return !interface_ || interface_->admitComplaint(sender);
}

void PuppetMasterServer::handleChat(const udpeer::SystemAddress& sender, const std::string& line)
{
    // Relayed to every client: never pass on bytes a client's GUI cannot decode.
    const std::string text = toValidUtf8(line);
    ServerPlayer* player = getPlayer(sender);
    if (!player)
    {
        // Only players may speak; anything else would pass the flood guard.
        if (admitComplaint(sender))
            s_log << Log::warning << "Dropping chat from unknown player " << sender.toString() << "\n";
        return;
    }
    if (!player->mayPost())
    {
        if (admitComplaint(sender))
            s_log << "blocking flooder: " << player->getName() << ": " << text << "\n";
        return;
    }
    s_log << " server chat relay: " << player->getName() << ": " << text << "\n";
    // Only relayed lines are counted; a line blocked above does not add to the sender's count.
    player->addMessage();
    network::StringMessageCmd chat(network::SMT_CHAT, text, sender);
    sendNetworkCommand(chat, sender, NCS_ALL_EXCEPT);
}

// Returns the name itself if it is free, or else the name with a number one above the highest in
// use. Next to "Bob" a second "Bob" becomes "Bob (1)"; next to "Bob" and "Bob (5)" it becomes "Bob
// (6)", as gaps are not filled. The player being named is skipped, so that its own name does not
// count as taken.
std::string PuppetMasterServer::makeUniqueName(const std::string& name, const ServerPlayer* self) const
{
    bool taken = false;
    long highest = 0;
    for (const ServerPlayer& other : players_)
    {
        if (&other == self)
            continue;
        const std::string& other_name = other.getName();
        // Passes exact matches and longer names such as "Bob (2)" or "Bobby"; the bracket test
        // below sorts out the latter.
        if (other_name.compare(0, name.size(), name) != 0)
            continue;
        if (other_name == name)
        {
            taken = true;
            continue;
        }
        const std::size_t open = other_name.rfind('(');
        // In "Bob (2)" the bracket is at 4, and taking 3 characters also drops the blank before
        // it. A bracket at 0 has to be ruled out first, since 0 - 1 would wrap to the largest
        // size.
        if (open == std::string::npos || open == 0 || other_name.substr(0, open - 1) != name)
            continue;
        taken = true;
        highest = std::max(highest, std::strtol(other_name.c_str() + open + 1, nullptr, 10));
    }
    return taken ? name + " (" + std::to_string(highest + 1) + ")" : name;
}

void PuppetMasterServer::setPlayerName(const udpeer::SystemAddress& sender, const std::string& name,
                                       std::uint32_t auth1, std::uint32_t auth2)
{
    if (level_name_.empty())
        return;
    ServerPlayer* player = getPlayer(sender);
    if (!player)
    {
        if (admitComplaint(sender))
            s_log << Log::warning << "Couldn't find player " << sender.toString()
                  << " in PuppetMasterServer::setPlayerName()\n";
        return;
    }
    static const PlayerNameRules rules;
    // A copy, because the record's name changes below while the old one is still needed for the
    // comparison and the log.
    const std::string old_name = player->getName();
    // A rename is announced to every player, so it counts against the same
    // flood limit as a chat line; the name given on joining always passes.
    if (!old_name.empty() && !player->mayPost())
    {
        if (admitComplaint(sender))
            s_log << "blocking name change flooder: " << old_name << "\n";
        return;
    }
    // Announced to every client: never pass on bytes a client's GUI cannot decode.
    std::string candidate = toValidUtf8(name);
    // An invalid name does not fail the request: the player keeps the old name or, when joining,
    // gets "Player". This comes before the search for a unique name, so a second such player
    // becomes "Player (1)".
    if (!rules.isValid(candidate))
        candidate = old_name.empty() ? "Player" : old_name;
    const std::string new_name = makeUniqueName(candidate, player);

    // The auth data is stored even when the name stays the same. The announcement and the match
    // event below are left out in that case.
    player->setName(new_name);
    player->setAuthData(auth1, auth2);

    if (new_name == old_name)
        return;
    if (old_name.empty())
        s_log << "New player has name " << new_name << "\n";
    else
    {
        s_log << old_name << " changed his name to " << new_name << "\n";
        // Counts renames only, so the name given on joining leaves the whole flood limit for chat.
        player->addMessage();
    }
    network::StringMessageCmd announce(network::SMT_PLAYER_NAME, new_name, sender);
    sendNetworkCommand(announce, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    if (game_logic_ && game_logic_->getMatchEvents())
        game_logic_->getMatchEvents()->playerConnected(auth1, auth2, sender);
}

void PuppetMasterServer::sendRconReply(const udpeer::SystemAddress& address, const std::string& text)
{
    network::StringMessageCmd reply(network::SMT_RCON_REPLY, text, udpeer::UNASSIGNED);
    sendNetworkCommand(reply, address, NCS_SINGLE);
}

// Handles a remote console line. "passwd" is dealt with first, as it is the one command open to
// senders without authorization; the rest needs the mark that a right password sets on the player
// record, and which goes when that record is erased.
void PuppetMasterServer::handleRcon(const udpeer::SystemAddress& sender, const std::string& line)
{
    if (!rcon_enabled_)
    {
        if (admitComplaint(sender))
            s_log << Log::warning << "rcon from " << sender.toString()
                  << " refused: remote console disabled\n";
        sendRconReply(sender, RCON_DISABLED_REPLY);
        return;
    }
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "passwd")
    {
        std::string password;
        words >> password;
        std::string expected;
        try
        {
            expected = setting<std::string>("server.puppet_master.rcon_passwd");
        }
        catch (Exception& e)
        {
            s_log << Log::error << e.getMessage() << "\n";
            // Without a password in the settings there is nothing to compare with, so the attempt
            // is treated like an empty one and refused below.
            password.clear();
        }
        if (password.empty())
        {
            if (admitComplaint(sender))
                s_log << Log::error << "rcon passwd from " << sender.toString()
                      << ": no password specified\n";
            sendRconReply(sender, "No password specified.");
            return;
        }
        // Guessing is slowed down per remote machine, across reconnects.
        const std::uint32_t now = interface_->getTime();
        // The key leaves out the port, so a new connection from the same machine meets the same
        // count. A first attempt creates the entry.
        RconFailures& failures = rcon_failures_[sender.binaryAddress];
        if (failures.count >= MAX_RCON_FAILURES)
        {
            // During the lockout even the right password is refused. Attempts made in it change
            // neither count nor time, so they do not prolong it; afterwards the count starts again
            // from zero.
            if (now - failures.last_ms < RCON_LOCKOUT_MS)
            {
                if (admitComplaint(sender))
                    s_log << Log::warning << "rcon passwd from " << sender.toString()
                          << " refused: too many failed attempts\n";
                sendRconReply(sender, "Too many failed attempts, try again later.");
                return;
            }
            failures.count = 0;
        }
        ServerPlayer* player = getPlayer(sender);
        // An empty password in the settings authorizes nobody. The sender must also have a player
        // record to carry the mark; without one even the right password counts as a failed
        // attempt.
        if (!expected.empty() && password == expected && player)
        {
            // This ends the entry that failures refers to, so the reference must not be used after
            // it on this path.
            rcon_failures_.erase(sender.binaryAddress);
            player->setRconAuthorized(true);
            s_log << " player: " << sender.toString() << " added to rcon list\n";
            sendRconReply(sender, "authorization successful.");
        }
        else
        {
            ++failures.count;
            failures.last_ms = now;
            if (admitComplaint(sender))
                s_log << Log::warning << "rcon authorization failed for " << sender.toString() << "\n";
            sendRconReply(sender, "wrong password, authorization failed.");
        }
        return;
    }

    ServerPlayer* player = getPlayer(sender);
    if (!player || !player->isRconAuthorized())
    {
        sendRconReply(sender,
                      "You are not authorized to execute rcon commands.\nSet password with rcon passwd.");
        return;
    }
    // The whole line goes to the console, as the word stream above served only to look for
    // "passwd".
    const std::string result = Console::instance().executeCommand(line);
    s_log << "rcon: " << Console::maskSecrets(line) << " executed from player: " << sender.toString() << "\n";
    s_log << "rcon: " << result << "\n";
    sendRconReply(sender, result);
}

bool PuppetMasterServer::executeCustomCommand(const udpeer::SystemAddress& sender, std::uint8_t type,
                                              udpeer::BitStream& payload)
{
    // The result tells whether there was a logic to take the command, not whether it knew the
    // type.
    if (!game_logic_)
        return false;
    game_logic_->executeCustomCommand(sender, type, payload);
    return true;
}

// --- statistics and server information --------------------------------------------------

void PuppetMasterServer::transmitStatistics()
{
    MatchEventsRecorder* events = game_logic_ ? game_logic_->getMatchEvents() : nullptr;
    if (!events)
    {
        // Nothing to report; the shells still wait for the end of the match.
        fireEvent(PMSE_MATCH_DONE);
        return;
    }
    // Drops the observers of an earlier call, which would otherwise report the outcome a second
    // time.
    match_events_group_.deregisterAll();
    events->addObserver(Observable::CallbackUserData(
                            [this](Observable*, void* data, std::uint32_t) { onStatisticsSent(data); }),
                        MER_STATISTICS_SENT, match_events_group_);
    events->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                            onStatisticsFailed(data ? *static_cast<std::string*>(data) : std::string());
                        }),
                        MER_STATISTICS_FAILED, match_events_group_);
    try
    {
        // The outcome arrives through the two observers. An exception is handled like a reported
        // failure, so that those waiting for PMSE_MATCH_DONE still get it.
        events->transmit();
    }
    catch (Exception& e)
    {
        s_log << Log::error << e.getMessage() << "\n";
        onStatisticsFailed(e.getMessage());
    }
}

// The event passes its data untyped, so the recorder must send a Statistics object with
// MER_STATISTICS_SENT. The logic gets it before the match is declared done.
void PuppetMasterServer::onStatisticsSent(void* statistics)
{
    if (game_logic_)
        game_logic_->sendStatistics(static_cast<network::ranking::Statistics*>(statistics));
    fireEvent(PMSE_MATCH_DONE);
}

void PuppetMasterServer::onStatisticsFailed(const std::string& reason)
{
    s_log << Log::warning << "Stats transmission failed: \"" << reason << "\"\n";
    fireEvent(PMSE_MATCH_DONE);
}

void PuppetMasterServer::setServerInfoPublisher(std::unique_ptr<ServerInfoPublisher> publisher)
{
    publisher_ = std::move(publisher);
}

// Called in the middle of joining, leaving and loading, so an Exception is logged here and not
// passed on: those steps must finish even if the server cannot be listed. Without a publisher
// nothing is done.
void PuppetMasterServer::updateServerInfo()
{
    if (!publisher_)
        return;
    try
    {
        publisher_->publish(setting<std::string>("server.settings.name"), level_name_, game_type_,
                            std::uint8_t(setting<unsigned>("server.settings.max_connections")),
                            std::uint8_t(players_.size()));
    }
    catch (Exception& e)
    {
        s_log << Log::warning << "Error contacting master server: " << e.getMessage() << "\n";
    }
}

// --- console functions -------------------------------------------------------------------

std::string PuppetMasterServer::loadLevelCommand(const std::vector<std::string>& args)
{
    // Missing arguments are filled from the running level: none reloads it, one changes the level
    // and keeps the mode, two set both.
    const std::string level = args.empty() ? level_name_ : args[0];
    const std::string mode = args.size() == 2 ? args[1] : game_type_;
    if (level.empty())
        return "Usage: loadLevel level [mode]; without a level name it reloads the current level, and none "
               "is "
               "loaded.\n";

    // These checks come before loadMap() because it clears the running level at once; a mistyped
    // name or mode thus leaves the match as it is.
    if (!ovm::isPlainPathComponent(level))
        return "Level name " + level + " is not a plain folder name.\n";
    // Either of the two files is enough for a level to count as installed.
    if (!fileOpens(LEVELS_DIR + level + "/objects.xml") && !fileOpens(LEVELS_DIR + level + "/terrain.hm"))
        return "Level " + level + " is not installed.\n";
    if (!dyn_class_loading::ClassLoader<GameLogicServer>::instance().isRegistered("GameLogicServer" + mode))
        return "Game mode " + mode + " is unknown.\n";

    try
    {
        loadMap(level, mode);
    }
    catch (Exception& e)
    {
        s_log << Log::error << e.getMessage() << "\n";
        return "Loading level " + level + " failed.\n";
    }
    return args.empty() ? "Reloaded current level" : "Loaded level " + args[0];
}

std::vector<std::string> PuppetMasterServer::completeLevelName(const std::vector<std::string>& args) const
{
    std::vector<std::string> candidates;
    // Only the first argument is a level name; for the mode nothing is offered.
    if (args.size() >= 2)
        return candidates;
    std::error_code error;
    // The error code variants do not throw on a missing or unreadable folder: the loop ends and
    // the names found so far are returned.
    std::filesystem::directory_iterator it(LEVELS_DIR, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (args.empty() || name.compare(0, args[0].size(), args[0]) == 0)
            candidates.push_back(name);
    }
    return candidates;
}

std::string PuppetMasterServer::kick(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return "Usage: kick IP port (use printConnections)";
    udpeer::SystemAddress address;
    char* end = nullptr;
    const unsigned long port = std::strtoul(args[1].c_str(), &end, 10);
    // Refuses a port without digits, with trailing text such as "27x", or above 65535, which the
    // cast below would cut down to another port: 65537 would become 1.
    if (!address.setBinaryAddress(args[0]) || end == args[1].c_str() || *end != '\0' || port > 0xffff)
        return args[0] + ":" + args[1] + " is not connected.\n";
    address.port = std::uint16_t(port);
    if (!interface_->isConnected(address))
        return args[0] + ":" + args[1] + " is not connected.\n";
    // Sent while the connection still exists, as it could not reach the client after the close.
    network::SimpleCmd kick_cmd(network::TPI_KICK);
    sendNetworkCommand(kick_cmd, address, NCS_SINGLE);
    interface_->closeConnection(address, true);
    // The peer gives no notice for a connection closed from this side.
    removePlayer(address);
    return "";
}

std::string PuppetMasterServer::say(const std::vector<std::string>& args)
{
    if (args.empty())
        return "";
    // Joins the words with single blanks into one line, which goes to all clients because no
    // target is given.
    std::string text = args[0];
    for (std::size_t i = 1; i < args.size(); ++i)
        text += " " + args[i];
    sendStringMessage(text);
    return "";
}
