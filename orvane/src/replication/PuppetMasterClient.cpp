/*
 * Keeps a client's copy of a networked game in step with the server. Commands from the server are
 * checked for names, ids and counts; what passes changes the game state or a player record, and
 * the game-mode logic is then told. In the other direction a scheduled task gathers input, applies
 * it to the local body and sends it. Many entry points do nothing until loadLevel has created
 * game_logic_, and reset returns the manager to that state. Console functions, the input task and
 * object observers are all registered through tasks_, so that they can be withdrawn together.
 */
#include "replication/PuppetMasterClient.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>

#include "Assert.h"
#include "logic/CameraCommands.h"
#include "logic/ClientHud.h"
#include "Color.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "logic/GameLogicServer.h"
#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "Log.h"
#include "LogText.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ClientToServerCommands.h"
#include "network/GamePacketIds.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "ovm/DataPaths.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "udpeer/Clock.h"
#include "udpeer/Peer.h"

namespace
{
const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const Color RED(1.0f, 0.0f, 0.0f, 1.0f);
const Color GREEN(0.0f, 1.0f, 0.0f, 1.0f);
const Color SERVER_CHAT(0.51f, 0.87f, 1.0f, 1.0f);

const char* const CONNECTION_PROBLEM_TEXT = "There is a problem with your connection.";

// Shared by the whole process, not held per manager: the console function flips it and the static
// areRenderTargetsShown reads it, so it keeps its value when a manager is deleted and another
// made.
bool render_targets_shown = false;

// Turns the configured sends per second into the seconds between two sends: 50 gives 0.02. The
// constructor calls it once, so a later change of the parameter does not alter the running task.
float readInputPeriod()
{
    const std::string key = "client.input.send_input_fps";
    const float fps = *GlobalParameters::instance().get<float>(key);
    // Written as a negated comparison because NaN fails every comparison and is caught that way
    // too. Infinity passes the first test and needs the second, as it would give a period of 0.
    if (!(fps > 0.0f) || !std::isfinite(fps))
        throw Exception("PuppetMasterClient: ") << key << " must be a positive number, not " << fps;
    return 1.0f / fps;
}
} // namespace

PuppetMasterClient::PuppetMasterClient(udpeer::Peer* peer, ClientHud& hud)
    : PuppetMasterClient(peer, hud, Hooks())
{}

PuppetMasterClient::PuppetMasterClient(udpeer::Peer* peer, ClientHud& hud, Hooks hooks)
    : game_state_(new GameState()), peer_(peer), hud_(hud), input_actions_(hooks.input_actions),
      clear_lod_(std::move(hooks.clear_lod)),
      level_resources_(std::move(hooks.resource_caches), std::move(hooks.levels_folder)),
      chat_(hud, [this](const std::string& text) {
          network::ChatCmd chat(text);
          sendToServer(chat);
      })
{
    // The hooks whose contents were moved out in the initializer list are not read again here;
    // camera is a plain pointer that nothing moved from. The commands object has to exist before
    // registerConsoleFunctions, which registers the camera commands only when it finds one.
    if (hooks.camera)
        camera_commands_.reset(new CameraCommands(*hooks.camera));

    registerConsoleFunctions();
    local_player_.setComplaintGate([this] { return admitComplaint(); });

    physics::OdeSimulator* simulator = game_state_->getSimulator();
    // The locally steered body collides with the level but not with the
    // bodies it cannot predict.
    using namespace physics;
    // Three categories make six unordered pairs, and each is set explicitly here. A new category
    // would need a line for its pair with every existing one and one for itself.
    simulator->enableCollision(CCC_STATIC, CCC_STATIC, false);
    simulator->enableCollision(CCC_STATIC, CCC_DYNAMIC, true);
    simulator->enableCollision(CCC_STATIC, CCC_LOCAL, true);
    simulator->enableCollision(CCC_DYNAMIC, CCC_DYNAMIC, true);
    simulator->enableCollision(CCC_DYNAMIC, CCC_LOCAL, false);
    simulator->enableCollision(CCC_LOCAL, CCC_LOCAL, true);

    // The callback captures this, so it is registered with tasks_ and must be withdrawn before the
    // manager is gone.
    Scheduler::instance().addTask([this](float period) { handleInput(period); }, readInputPeriod(),
                                  "PuppetMasterClient::handleInput", tasks_);

    if (input_actions_)
        input_.registerActions(*input_actions_, tasks_);
}

PuppetMasterClient::~PuppetMasterClient()
{
    s_log << Log::debugClass('d') << "PuppetMasterClient destructor\n";
    // Nothing may leave a destructor; what a game logic or an object throws
    // while it is deleted is logged.
    try
    {
        // reset logs what its own first half throws; the handlers here are for its second half,
        // which deletes the objects and the game logic outside any try block.
        reset();
    }
    catch (Exception& e)
    {
        s_log << Log::error << "PuppetMasterClient destructor: " << e.getMessage() << "\n";
    }
    catch (std::exception& e)
    {
        s_log << Log::error << "PuppetMasterClient destructor: " << e.what() << "\n";
    }
    // Comes after reset, so the object observers still work while the objects are deleted. It also
    // runs when reset failed, since both handlers above fall through to it; the callbacks capture
    // this and must not outlive it.
    tasks_.deregisterAll();
}

void PuppetMasterClient::registerConsoleFunctions()
{
    Console& console = Console::instance();
    console.addFunctionWithoutArgs(
        "toggleRenderTargets", [] { render_targets_shown = !render_targets_shown; }, tasks_);
    console.addFunctionWithoutArgs(
        "saveLevelResources", [this] { saveLevelResources(); }, tasks_);
    console.addFunction(
        "dumpClientSimulators",
        [this](const ConsoleArguments&) {
            s_log << "Dumping client simulators:\n";
            game_state_->getSimulator()->dump();
            // The replay simulator may be absent, so only the main one is dumped unconditionally.
            if (physics::OdeSimulator* replay = local_player_.getReplaySimulator())
                replay->dump();
            return std::string();
        },
        emptyCompletionList, tasks_);
    console.addFunction(
        "dumpClientCollisionSpaces",
        [this](const ConsoleArguments&) {
            s_log << "Dumping client collision spaces:\n";
            game_state_->getSimulator()->getStaticSpace()->dump();
            game_state_->getSimulator()->getActorSpace()->dump();
            return std::string();
        },
        emptyCompletionList, tasks_);
    if (camera_commands_)
        camera_commands_->registerCommands(console, tasks_);
    console.addFunction(
        "name", [this](const ConsoleArguments& args) { return setName(args); }, emptyCompletionList, tasks_);
}

bool PuppetMasterClient::areRenderTargetsShown() { return render_targets_shown; }

// ---- access -------------------------------------------------------------------

RemotePlayer* PuppetMasterClient::getRemotePlayer(const udpeer::SystemAddress& address)
{
    for (RemotePlayer& player : remote_players_)
        if (player.getAddress() == address)
            return &player;
    return nullptr;
}

Player* PuppetMasterClient::getPlayer(const udpeer::SystemAddress& address)
{
    if (RemotePlayer* remote = getRemotePlayer(address))
        return remote;
    if (local_player_.getAddress() == address)
        return &local_player_;
    return nullptr;
}

// ---- driven by the client game task -------------------------------------------

void PuppetMasterClient::frameMove(float dt)
{
    // The count of the server's texts not logged is not left waiting for
    // the next text.
    chat_lines_.flush(now());
    rcon_lines_.flush(now());
    // Removes what was queued since the last step, so that the coming step no longer simulates it.
    // The second call, after the step, removes what ran out during it, so neither deletion happens
    // inside a physics step.
    deletePendingObjects();
    game_state_->frameMove(dt);
    deletePendingObjects();

    // Acts only when the state changes. The server's SMT_STATUS_LINE texts use the same HUD line,
    // and writing it on every frame would wipe them out at once.
    if (local_player_.hasConnectionProblem() != connection_problem_shown_)
    {
        connection_problem_shown_ = local_player_.hasConnectionProblem();
        hud_.addStatusLine(connection_problem_shown_ ? CONNECTION_PROBLEM_TEXT : "");
    }

    local_player_.frameMove();
}

void PuppetMasterClient::reset()
{
    // Runs on every level change and in the destructor: whatever goes wrong
    // is logged, and the manager still ends up without a level.
    try
    {
        // Needs the game logic, which is destroyed further down, so it has to come first.
        saveLevelResources();
        s_log << Log::debugClass('d') << "PuppetMasterClient::reset()\n";

        // Goes through the manager's own setControllable while objects and game logic still exist,
        // so that the logic hears of each player losing its body. Without game logic these calls
        // return at once, which is why the records are cleared again below.
        for (RemotePlayer& player : remote_players_)
            setControllable(player.getAddress(), INVALID_GAMEOBJECT_ID);
        setControllable(local_player_.getAddress(), INVALID_GAMEOBJECT_ID);

        if (clear_lod_)
            clear_lod_();
    }
    catch (Exception& e)
    {
        e.addHistory("PuppetMasterClient::reset");
        s_log << Log::error << e.getMessage() << "\n";
    }
    catch (std::exception& e)
    {
        s_log << Log::error << "PuppetMasterClient::reset: " << e.what() << "\n";
    }

    // Released here as well in case the game logic was not there to release
    // them: no record may point into the objects deleted next.
    for (RemotePlayer& player : remote_players_)
        player.setControllable(nullptr);
    if (local_player_.getControllable())
        local_player_.setControllable(nullptr);

    // Ids are only meaningful within one level: an id left in this list could match an object of
    // the next level and delete it.
    pending_deletions_.clear();
    // The objects go while game_logic_ still exists. By now no player record points at one, so
    // onObjectDeleted finds no match and does not call into the logic.
    game_state_->deleteAllGameObjects();
    game_logic_.reset();
    local_player_.reset();

    // The flag and the HUD line are cleared together. If the local player still reports a problem
    // afterwards, the next frameMove sees a difference and shows the text again.
    connection_problem_shown_ = false;
    hud_.addStatusLine("");
    hud_.clearMessages();
}

void PuppetMasterClient::onRequestReady()
{
    // Without a level the server gets no ready answer at all. Otherwise the replay world is filled
    // and the game logic told first, so that ready is sent only when both calls have returned.
    if (!game_logic_)
        return;
    s_log << Log::debugClass('n') << "PuppetMasterClient::onRequestReady\n";
    local_player_.fillReplaySimulator(*game_state_);
    game_logic_->onRequestReady();
    network::SimpleCmd ready(network::TPI_READY);
    sendToServer(ready);
    showReadyHelp();
}

void PuppetMasterClient::showReadyHelp()
{
    if (!input_actions_)
        return;
    // A help key that is not bound must not end the game right after it was
    // joined: the hint is left out then.
    try
    {
        hud_.addMessage("Press '" + input_actions_->getKeyName("Show Help") + "' for help.", RED);
    }
    catch (Exception& e)
    {
        s_log << Log::warning << "No help hint: " << e.getMessage() << "\n";
    }
}

// ---- levels -----------------------------------------------------------------------

void PuppetMasterClient::loadLevel(const std::string& level_name, const std::string& game_mode)
{
    // The name comes from the server and becomes a folder name below the
    // levels folder: it must not lead anywhere else.
    if (!ovm::isPlainPathComponent(level_name))
        throw Exception("Server sent the invalid level name \"")
            << logText(level_name) << "\": it must be one plain folder name, without control characters.";

    // A server resets the game before it loads the next level; one that
    // did not would have the new mode set up beside the old one's objects.
    if (game_logic_ || !game_state_->getGameObjects().empty())
    {
        if (admitComplaint())
            s_log << Log::warning << "The server loaded the level " << logText(level_name)
                  << " without resetting the game before; it is reset now.\n";
        reset();
    }

    saveLevelResources();
    try
    {
        loadLevelResources(level_name);
    }
    catch (Exception& e)
    {
        e.addHistory("PuppetMasterClient::loadLevelResources");
        s_log << Log::error << e.getMessage() << "\n";
    }

    game_logic_.reset();

    // The mode's text is appended unchanged: a mode "Foo" asks the class loader for
    // "GameLogicClientFoo". A new mode therefore needs a class registered under exactly that name,
    // including upper and lower case.
    const std::string class_name = "GameLogicClient" + game_mode;
    dyn_class_loading::ClassLoader<GameLogicClient>& loader =
        dyn_class_loading::ClassLoader<GameLogicClient>::instance();
    if (!loader.isRegistered(class_name))
        throw Exception("Server is running game mode \"")
            << logText(game_mode)
            << "\", which is not available in this version. Download the latest version from the game "
               "homepage.";
    game_logic_.reset(loader.create(class_name));
    // Set before loadLevel, so that the logic can already reach the manager while it loads.
    game_logic_->setPuppetMaster(this);

    try
    {
        game_logic_->loadLevel(level_name);
    }
    catch (Exception& e)
    {
        e.addHistory("GameLogicClient::loadLevel(" + logText(level_name) + ", " + logText(game_mode) + ")");
        throw;
    }

    // Player records outlive a level change but the logic is new, so everyone already known is
    // introduced again. Players who arrive later are introduced by addPlayer.
    game_logic_->addPlayer(&local_player_);
    for (RemotePlayer& player : remote_players_)
        game_logic_->addPlayer(&player);
    serviceConnection();
}

bool PuppetMasterClient::saveLevelResources() { return level_resources_.save(game_logic_.get()); }

void PuppetMasterClient::loadLevelResources(const std::string& level_name)
{
    level_resources_.load(level_name, [this] { serviceConnection(); });
}

// Both peers are optional. loadLevelResources passes this as a callback, so it can run in the
// middle of a load, before the new game logic exists.
void PuppetMasterClient::serviceConnection()
{
    if (peer_)
        peer_->service();
    if (hosted_server_)
        hosted_server_->service();
}

// ---- players ----------------------------------------------------------------------

void PuppetMasterClient::addPlayer(const udpeer::SystemAddress& address)
{
    if (!game_logic_)
        return;
    // Without an address the player could not be told from the server.
    if (address == udpeer::UNASSIGNED)
    {
        if (admitComplaint())
            s_log << Log::error << "Protocol error: the server added a player without an address; it is "
                  << "dropped.\n";
        return;
    }
    if (getRemotePlayer(address))
    {
        if (admitComplaint())
            s_log << Log::warning << "Remote player added twice : " << address << "\n";
        return;
    }
    // Each player is a row of the score board and a name to keep.
    if (remote_players_.size() >= MAX_REMOTE_PLAYERS)
    {
        if (admitComplaint())
            s_log << Log::error << "Protocol error: the server added the player " << address << " beyond "
                  << MAX_REMOTE_PLAYERS << " others, more than a game holds; it is dropped.\n";
        return;
    }
    // The game logic gets a pointer to the list element. A std::list never moves its elements, so
    // the pointer holds while others join or leave; a vector would invalidate it when it grows.
    remote_players_.emplace_back(address);
    game_logic_->addPlayer(&remote_players_.back());
}

void PuppetMasterClient::deletePlayer(const udpeer::SystemAddress& address)
{
    if (!game_logic_)
        return;
    auto it = std::find_if(remote_players_.begin(), remote_players_.end(),
                           [&](const RemotePlayer& p) { return p.getAddress() == address; });
    if (it == remote_players_.end())
    {
        if (admitComplaint())
            s_log << Log::warning << "Attempted to delete nonexisting player " << address << "\n";
        return;
    }
    // The name is read before the erase that destroys the record. For the same reason the game
    // logic is told by address and not by pointer.
    hud_.addMessage(it->getName() + " has left the game.", RED);
    remote_players_.erase(it);
    game_logic_->removePlayer(address);
}

// Looks the object up, stores it in the player's record and tells the game logic, along with the
// body the player had before. INVALID_GAMEOBJECT_ID takes the body away. An id that names no
// suitable object changes nothing, so the player keeps what it had.
void PuppetMasterClient::setControllable(const udpeer::SystemAddress& address, std::uint16_t id)
{
    if (!game_logic_)
        return;
    s_log << Log::debugClass('l') << "Setting controllable for " << address << " to " << id << "\n";

    Controllable* controllable = nullptr;
    if (id != INVALID_GAMEOBJECT_ID)
    {
        // The cast gives null both for an id the game does not have and for an object that cannot
        // be controlled, so one test covers the two cases.
        controllable = dynamic_cast<Controllable*>(game_state_->getGameObject(id));
        if (!controllable)
        {
            if (admitComplaint())
                s_log << Log::warning << "controllable " << id << " for player " << address
                      << " is not a valid Controllable object.\n";
            return;
        }
    }

    Player* player = nullptr;
    Controllable* previous = nullptr;
    if (address == local_player_.getAddress())
    {
        // Giving the local player the body it already has is ignored, so its record is not set
        // again and the logic hears nothing. Remote players have no such test: a repeated command
        // notifies the logic again.
        if (controllable == local_player_.getControllable())
            return;
        previous = local_player_.getControllable();
        local_player_.setControllable(controllable);
        player = &local_player_;
    }
    else
    {
        RemotePlayer* remote = getRemotePlayer(address);
        if (!remote)
        {
            if (admitComplaint())
                s_log << Log::warning << "Nonexisting player " << address
                      << " in PuppetMasterClient::setControllable\n";
            return;
        }
        previous = remote->getControllable();
        remote->setControllable(controllable);
        player = remote;
    }
    game_logic_->onControllableChanged(player, previous);
}

void PuppetMasterClient::serverCorrection(std::uint8_t sequence, udpeer::BitStream& state)
{
    local_player_.serverCorrection(sequence, state);
}

// ---- objects ----------------------------------------------------------------------

bool PuppetMasterClient::admitGameObject(std::uint16_t id, const std::string& class_name)
{
    // The description is passed as a function because it is needed only when the refusal is really
    // logged; accepted objects and suppressed complaints cost no text.
    return admitObjectId(id, [&] { return "a " + logText(class_name); });
}

bool PuppetMasterClient::admitObjectId(std::uint16_t id, const std::function<std::string()>& describe)
{
    if (!game_logic_)
        return false;
    const GameObject* taken = game_state_->getGameObject(id);
    if (taken || id == INVALID_GAMEOBJECT_ID)
    {
        // The server numbers the objects: one the game has is not replaced
        // by a second under its number, nor is a number made up here.
        if (admitComplaint())
        {
            s_log << Log::error << "Protocol error: the server created " << describe();
            if (taken)
                s_log << " under the id of " << *taken;
            else
                s_log << " without an id";
            s_log << "; it is dropped.\n";
        }
        return false;
    }
    // The check runs before the object is added, so 4096 objects may exist and the next one
    // throws. An id that is taken was refused above, so a duplicate is merely dropped even when
    // the game is full.
    if (game_state_->getGameObjects().size() >= MAX_GAME_OBJECTS)
        throw Exception("The server created more than ")
            << MAX_GAME_OBJECTS << " game objects, far more than a game holds: the game was left.";
    return true;
}

// With no peer there is nothing to keep the count, so every complaint is admitted.
bool PuppetMasterClient::admitComplaint() const { return !peer_ || peer_->admitComplaint(server_); }

void PuppetMasterClient::addGameObject(std::unique_ptr<GameObject> object)
{
    if (!object)
        return;
    s_log << Log::debugClass('n') << "PuppetMasterClient::addGameObject for id " << object->getId() << "\n";
    // The description refers to the object while the unique_ptr still owns it; ownership moves to
    // the game state only after admission. A refused object is deleted when this method returns.
    const GameObject& added = *object;
    if (!admitObjectId(object->getId(), [&] {
            std::ostringstream text;
            text << added;
            return text.str();
        }))
        return;
    GameObject* stored = game_state_->addGameObject(std::move(object));
    if (!stored)
        return;
    // Observed before the game logic is told, so that a deletion or activation the logic sets off
    // in its callback is already noticed.
    observeObject(stored);
    game_logic_->onGameObjectAdded(stored);
}

// Two events matter for each object: RBE_ACTIVATED may queue it for deletion, and
// GOE_SCHEDULED_FOR_DELETION detaches it from players. Objects that enter the game state by
// another way than addGameObject get neither.
void PuppetMasterClient::observeObject(GameObject* object)
{
    object->addObserver(Observable::Callback2([this](Observable* o, std::uint32_t) { onActivated(o); }),
                        RBE_ACTIVATED, tasks_);
    object->addObserver(Observable::Callback2([this](Observable* o, std::uint32_t) { onObjectDeleted(o); }),
                        GOE_SCHEDULED_FOR_DELETION, tasks_);
}

void PuppetMasterClient::onActivated(Observable* object)
{
    auto* body = dynamic_cast<RigidBody*>(object);
    if (!body || !body->getTarget() || !body->getTarget()->isClientSide())
        return; // the server decides what becomes of its own objects
    // Keeps the id and not the pointer: the object may be deleted by other means before the list
    // is worked off, and deletePendingObjects looks it up again.
    pending_deletions_.push_back(body->getId());
}

void PuppetMasterClient::onObjectDeleted(Observable* observable)
{
    // A player record must not keep pointing at a deleted body, even when the
    // server deletes it before taking it from its player.
    auto* object = static_cast<GameObject*>(observable);
    std::vector<Player*> players;
    for (RemotePlayer& player : remote_players_)
        players.push_back(&player);
    players.push_back(&local_player_);
    for (Player* player : players)
    {
        Controllable* previous = player->getControllable();
        if (!previous || previous != object)
            continue;
        // The record is cleared before the logic is called, so the logic finds the player already
        // without a body and gets the old one as a separate argument.
        player->setControllable(nullptr);
        if (game_logic_)
            game_logic_->onControllableChanged(player, previous);
    }
}

void PuppetMasterClient::deletePendingObjects()
{
    std::vector<std::uint16_t> ids;
    // The list is taken over before the loop because deleting an object may run callbacks that
    // queue more ids. Those land in the emptied member and wait for the next call, so the loop's
    // iterators stay valid.
    ids.swap(pending_deletions_);
    for (std::uint16_t id : ids)
    {
        GameObject* object = game_state_->getGameObject(id);
        // The same id may be queued twice if an object is activated twice. The second entry then
        // finds the object missing or already scheduled and is skipped.
        if (object && !object->isScheduledForDeletion())
            game_state_->deleteGameObject(id);
    }
}

void PuppetMasterClient::deleteGameObject(std::uint16_t id)
{
    GameObject* object = game_state_->getGameObject(id);
    if (!object)
    {
        s_log << Log::debugClass('n') << "Received deleteGameObject command for nonexisting game object "
              << id << "\n";
        return;
    }
    s_log << Log::debugClass('n') << "Deleting GameObject " << *object << "\n";
    game_state_->deleteGameObject(id);
}

// Replaces a body by its parts in stages: check the request, make every part from the old body's
// motion, add the parts, tell the game logic, delete the old body. The old body goes last because
// the parts copy from it and the logic receives a pointer to it.
void PuppetMasterClient::replaceGameObject(std::uint16_t old_id, std::uint16_t first_id,
                                           const std::string& appendix)
{
    if (!game_logic_)
        return;
    auto* old_body = dynamic_cast<RigidBody*>(game_state_->getGameObject(old_id));
    if (!old_body)
    {
        if (admitComplaint())
            s_log << Log::error << "Cannot find object with id " << old_id << " to be replaced.\n";
        return;
    }
    if (appendix.empty())
    {
        if (admitComplaint())
            s_log << Log::error << "Cannot replace object " << *old_body << ": the server named no parts.\n";
        return;
    }

    // The same part names as the server found for the object.
    std::string name = old_body->getName();
    // Folder separators become dashes before the part names are looked up: "a/b" becomes "a-b".
    std::replace(name.begin(), name.end(), '/', '-');
    std::vector<std::string> part_names;
    GameLogicServer::getObjectPartNames(part_names, name, appendix);

    // The server numbers the parts from first_id on. An id that is taken
    // (the replaced object's among them) would make adding the part delete a
    // live object, and one past the last valid id is no id at all.
    if (part_names.size() > std::size_t(INVALID_GAMEOBJECT_ID - first_id))
    {
        if (admitComplaint())
            s_log << Log::error << "Cannot replace object " << *old_body << ": " << part_names.size()
                  << " parts numbered from " << first_id << " run past the last object id.\n";
        return;
    }
    for (std::size_t i = 0; i < part_names.size(); ++i)
    {
        const std::uint16_t id = static_cast<std::uint16_t>(first_id + i);
        if (GameObject* taken = game_state_->getGameObject(id))
        {
            if (admitComplaint())
                s_log << Log::error << "Cannot replace object " << *old_body << ": part id " << id
                      << " belongs to " << *taken << ".\n";
            return;
        }
    }

    // All parts are made before any is added, so that a part that cannot be
    // loaded leaves the game state as it was.
    std::vector<std::unique_ptr<RigidBody>> made;
    std::uint16_t id = first_id;
    for (const std::string& part_name : part_names)
    {
        std::unique_ptr<RigidBody> part =
            RigidBody::create(part_name, "RigidBody", game_state_->getSimulator(), true);
        part->setTransform(old_body->getTransform(false));
        part->setSleeping(false);
        // A static part does not move, so only the others take over the old body's velocities.
        if (!part->isStatic())
        {
            part->setLinearVel(old_body->getLinearVel());
            part->setAngularVel(old_body->getAngularVel());
        }
        if (part->getTarget()->getAlignCog())
        {
            // Shifts the part from its own centre-of-gravity offset to the old body's, both turned
            // into world axes first. A part at (10, 0, 0) with own (1, 0, 0) and old (0, 2, 0)
            // ends at (9, 2, 0).
            const Vector own = part->getTarget()->vectorToWorld(part->getTarget()->getCogOffset());
            const Vector old = old_body->getTarget()->vectorToWorld(old_body->getTarget()->getCogOffset());
            part->setPosition(part->getPosition() - own + old);
        }
        // Counts up in the order of part_names, so part i gets first_id + i, the same ids that
        // were checked above. A part that cannot be made must throw and not be skipped, or the
        // later numbers would differ from the server's.
        part->setId(id++);
        made.push_back(std::move(part));
    }

    std::vector<RigidBody*> parts;
    for (std::unique_ptr<RigidBody>& part : made)
    {
        RigidBody* raw = part.get();
        addGameObject(std::move(part));
        if (game_state_->getGameObject(raw->getId()) == raw)
            parts.push_back(raw);
    }

    game_logic_->onGameObjectReplaced(old_body, parts);
    deleteGameObject(old_id);
}

// ---- messages ---------------------------------------------------------------------

void PuppetMasterClient::handleStringMessage(unsigned type, const std::string& text,
                                             const udpeer::SystemAddress& address)
{
    if (!game_logic_)
        return;
    switch (type)
    {
    case network::SMT_RCON_REPLY:
        if (admitTextLine(rcon_lines_))
            s_log << "rcon: " << logText(text) << "\n";
        break;
    case network::SMT_CHAT:
        // An unassigned address stands for the server itself as the speaker. This is why addPlayer
        // refuses a player with that address.
        if (address == udpeer::UNASSIGNED)
        {
            if (admitTextLine(chat_lines_))
                s_log << "Server: " << logText(text) << "\n";
            hud_.addChatLine("Server: " + text, SERVER_CHAT);
        }
        else if (RemotePlayer* speaker = getRemotePlayer(address))
        {
            const std::string line = speaker->getName() + " : " + text;
            if (admitTextLine(chat_lines_))
                s_log << logText(line) << "\n";
            hud_.addChatLine(line, WHITE);
        }
        else if (admitComplaint())
            s_log << Log::warning << "Received chat msg from nonexisting player\n";
        break;
    case network::SMT_STATUS_LINE:
        hud_.addStatusLine(text);
        break;
    case network::SMT_PLAYER_NAME:
    {
        Player* player = getPlayer(address);
        if (!player)
        {
            if (admitComplaint())
                s_log << Log::warning << "Received name for nonexisting player " << address << "\n";
            return;
        }
        // While joining the names of those already there arrive unannounced.
        if (player != &local_player_ && local_player_.hasOwnedObject())
        {
            if (!player->getName().empty())
                hud_.addMessage(player->getName() + " changed his name to " + text, WHITE);
            else
                hud_.addMessage(text + " connected.", GREEN);
        }
        player->setName(text);
        game_logic_->onPlayerNameChanged(player);
        break;
    }
    default:
        if (admitComplaint())
            s_log << Log::warning << "Received unknown string message " << type << "\n";
        break;
    }
}

// The callback keeps the kind pointer and not a copy, so the text must live as long as the
// limiter; the member initializers pass string literals. Elapsed time is cut to whole seconds:
// 10500 ms is logged as 10 s.
udpeer::LogLineLimiter PuppetMasterClient::textLines(const char* kind)
{
    return udpeer::LogLineLimiter(TEXT_LINES_PER_INTERVAL, TEXT_LOG_INTERVAL_MS,
                                  [kind](std::uint64_t unlogged, std::uint32_t elapsed_ms) {
                                      s_log << Log::warning << unlogged << " more " << kind
                                            << " from the server in the last " << elapsed_ms / 1000
                                            << " s not logged\n";
                                  });
}

bool PuppetMasterClient::admitTextLine(udpeer::LogLineLimiter& lines) { return lines.admit(now()); }

// Admitting a line and flushing the counts must use the same clock, or the intervals would be
// wrong; both take it from here.
std::uint32_t PuppetMasterClient::now() const { return peer_ ? peer_->getTime() : udpeer::getTime(); }

void PuppetMasterClient::executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload)
{
    if (game_logic_)
        game_logic_->executeCustomCommand(type, payload);
}

// ---- the player's own actions -----------------------------------------------------

void PuppetMasterClient::handleInput(float period)
{
    if (!game_logic_)
        return;

    // The game logic gets a pointer to the gathered input and sees it before the body does, so it
    // can change it or claim it. Claimed input is not skipped: an empty record is applied and sent
    // instead, so the sequence goes on.
    PlayerInput offered = input_.prepareSend(period);
    const bool claimed = game_logic_->handleInput(&offered);

    if (Controllable* controllable = local_player_.getControllable())
    {
        local_player_.applyInput(claimed ? PlayerInput() : offered);
        // What was applied, which is empty when the history overflowed.
        network::PlayerInputCmd command(controllable->getPlayerInput(), local_player_.getSequenceNumber());
        sendToServer(command);
    }

    // Closes the period that prepareSend began, even when there was no body to steer and nothing
    // was sent.
    input_.endPeriod();
}

// The text comes back through the function given to chat_ in the constructor, which wraps it in a
// ChatCmd and passes it to sendToServer.
void PuppetMasterClient::sendChat(const std::string& text) { chat_.sendChat(local_player_, text); }

std::string PuppetMasterClient::setName(const std::vector<std::string>& args)
{
    OMBREL_ASSERT(game_logic_.get());
    const PlayerNameRules::Verdict verdict = name_rules_.evaluate(args, local_player_.getName());
    // A refused name sends and stores nothing; only the reply tells the player. An accepted one
    // goes to the server and into the parameters, but the local record is not changed here: that
    // happens when the server's SMT_PLAYER_NAME message arrives for this player's address.
    if (verdict.accepted)
    {
        network::SetPlayerDataCmd command(verdict.name, 0, 0);
        sendToServer(command);
        GlobalParameters::instance().set<std::string>("client.app.player_name", verdict.name);
    }
    return verdict.reply;
}

void PuppetMasterClient::sendToServer(network::NetworkCommandClient& command)
{
    // Without a peer the command is logged and dropped, not kept for later, and the caller is not
    // told.
    if (!peer_)
    {
        s_log << Log::error << "PuppetMasterClient: no connection to send a command on.\n";
        return;
    }
    command.send(peer_);
}
