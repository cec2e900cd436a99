/*
 * Carries the server-side rules that the game modes share: building a level, admitting players and
 * bots, running the match clock and keeping score. init has to run first, since nearly everything
 * here goes through the puppet master it stores; loadLevel then fills the game state, starts the
 * periodic tasks and leaves the match waiting for its first player. restartMatch moves the state
 * to in progress and endMatch to over, and a later restartMatch brings back the tasks that
 * endMatch stopped. Tasks and console functions capture this object and are registered under one
 * group, so that the destructor can cut them all off at once. Scores live in one shared score
 * object, and each change to it is followed by a send to the clients concerned.
 */
#include "rules/GameLogicServerCommon.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Assert.h"
#include "Color.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "TaskFp.h"
#include "bots/AIPlayer.h"
#include "bots/WaypointManagerServer.h"
#include "ovm/LevelData.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "ranking/MatchEvents.h"
#include "ranking/RankingProtocol.h"
#include "rules/GameCommands.h"
#include "rules/SpawnPos.h"
#include "rules/Team.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"
#include "udpeer/BitStream.h"
#include "weapons/Projectile.h"
#include "weapons/TankMine.h"
#include "weapons/WeaponSystem.h"

// Used by handleLevelObject as the team of a start position whose properties carry no logic.team.
const char* const GameLogicServerCommon::NO_TEAM_NAME = "unkown_team_name";

namespace
{

const std::string LEVELS_DIR = "data/levels/";

// Hands back a copy, so a value read here stays as it was when the same key is set later. The
// callers that save the bot limit, run addBot or removeBot and then write the limit back rely on
// that.
template<class T>
T setting(const std::string& key)
{
    return *GlobalParameters::instance().get<T>(key);
}

// An empty file counts as well: nothing has been read yet, so good() tells only whether the open
// succeeded. The temporary stream closes the file again at once.
bool fileOpens(const std::string& path) { return std::ifstream(path).good(); }

// The hook sits in a function-local static, so it is constructed on first use and can be set
// before any logic object exists. There is one per process, and it outlasts the level.
GameLogicServerCommon::TerrainLoadedHook& terrainLoadedHook()
{
    static GameLogicServerCommon::TerrainLoadedHook hook;
    return hook;
}

// Only a missing key leads to the fallback. A key that is present but empty returns its empty
// value, and any other exception goes on to the caller.
std::string optionalString(const LocalParameters& parameters, const std::string& key,
                           const std::string& fallback)
{
    try
    {
        return *parameters.get<std::string>(key);
    }
    catch (ParamNotFoundException&)
    {
        return fallback;
    }
}

} // namespace

// Replaces the hook set before. An empty one switches the call off, as loadLevel tests it first.
void GameLogicServerCommon::setTerrainLoadedHook(TerrainLoadedHook hook)
{
    terrainLoadedHook() = std::move(hook);
}

bool GameLogicServerCommon::playsWithBots(const std::string& mode)
{
    // The modes whose createBot makes none.
    return mode != "Beaconstrike";
}

// The console functions exist from here on, which is before init has supplied a puppet master.
// Each is registered under fp_group_, the group the destructor deregisters.
GameLogicServerCommon::GameLogicServerCommon()
    : sensor_space_(std::make_unique<physics::OdeCollisionSpace>("sensor", true)),
      random_(std::random_device()())
{
    Console& console = Console::instance();
    console.addFunction(
        "addBot", [this](const ConsoleArguments& args) { return addBot(args); }, nullptr, fp_group_);
    console.addFunction(
        "removeBot", [this](const ConsoleArguments& args) { return removeBot(args); }, nullptr, fp_group_);
    console.addFunction(
        "dumpServerSimulator",
        [this](const ConsoleArguments&) {
            s_log << "Dumping server simulator:\n";
            // The command can be typed before init has run, so a missing puppet master has to be
            // expected here.
            if (puppet_master_)
                puppet_master_->getGameState()->getSimulator()->dump();
            return std::string();
        },
        nullptr, fp_group_);
    console.addFunction(
        "dumpServerCollisionSpaces",
        [this](const ConsoleArguments&) {
            s_log << "Dumping server collision spaces:\n";
            if (puppet_master_)
            {
                physics::OdeSimulator* simulator = puppet_master_->getGameState()->getSimulator();
                simulator->getStaticSpace()->dump();
                simulator->getActorSpace()->dump();
            }
            // The sensor space belongs to this object and not to the simulator, so it is dumped
            // even without a puppet master.
            sensor_space_->dump();
            return std::string();
        },
        nullptr, fp_group_);
    console.addFunction(
        "addPoints", [this](const ConsoleArguments& args) { return addPoints(args); }, nullptr, fp_group_);
    console.addFunction(
        "timeLimit", [this](const ConsoleArguments& args) { return timeLimit(args); }, nullptr, fp_group_);
    console.addFunction(
        "startMatch", [this](const ConsoleArguments& args) { return startMatch(args); }, nullptr, fp_group_);
    console.addVariable("weapon_system_debug", &WeaponSystem::debugSwitch(), fp_group_);
}

GameLogicServerCommon::~GameLogicServerCommon()
{
    s_log << "GameLogicServerCommon destructor\n";
    // Tasks and events reach into the members below: they end first.
    wreck_events_.deregisterAll();
    fp_group_.deregisterAll();
    // The pointer is static and shared by all logic objects. It is cleared only while it still
    // names this one, so that a successor already registered is not cut off.
    if (WeaponSystem::getGameLogicServer() == this)
        WeaponSystem::setGameLogicForWeapons(static_cast<WeaponLogicServer*>(nullptr));
    if (Projectile::getGameLogicServer() == this)
        Projectile::setGameLogicServer(nullptr);
    // The replication manager ends a level's logic before it makes the next.
    TankMine::setGameLogicServerForMines(nullptr);
    // The order is spelled out rather than left to the member declarations: the spawn positions go
    // while the sensor space still stands.
    spawn_pos_.clear();
    sensor_space_.reset();
}

// The base class comes first, because the simulator is reached through puppet_master_ further
// down. The three static registrations let weapons, projectiles and mines find this logic; the
// destructor takes them back.
void GameLogicServerCommon::init(PuppetMasterServer* puppet_master)
{
    GameLogicServer::init(puppet_master);
    WeaponSystem::setGameLogicForWeapons(static_cast<WeaponLogicServer*>(this));
    Projectile::setGameLogicServer(this);
    TankMine::setGameLogicServerForMines(this);

    physics::OdeSimulator* simulator = puppet_master_->getGameState()->getSimulator();
    // Wheel rays meet only static bodies, not the terrain; neither static
    // bodies nor projectiles and mines meet their own kind.
    using namespace physics;
    // Each row names two categories whose contacts are switched off. A pair that is not listed,
    // such as SCC_STATIC with SCC_WHEEL, keeps the setting the simulator already has.
    const unsigned off[][2] = {{SCC_STATIC, SCC_STATIC},    {SCC_STATIC, SCC_TERRAIN},
                               {SCC_DYNAMIC, SCC_WHEEL},    {SCC_PROJECTILE, SCC_PROJECTILE},
                               {SCC_PROJECTILE, SCC_WHEEL}, {SCC_TERRAIN, SCC_TERRAIN},
                               {SCC_TERRAIN, SCC_WHEEL},    {SCC_WHEEL, SCC_WHEEL}};
    for (const auto& pair : off)
        simulator->enableCollision(pair[0], pair[1], false);
}

GameState* GameLogicServerCommon::getGameState() const { return puppet_master_->getGameState(); }

// Ownership passes to the puppet master, and the returned pointer is only a view of the object.
// The cast is unchecked and relies on addGameObject giving back the body it was handed.
RigidBody* GameLogicServerCommon::addWeaponObject(std::unique_ptr<RigidBody> object)
{
    return static_cast<RigidBody*>(puppet_master_->addGameObject(std::move(object), true));
}

std::uint8_t GameLogicServerCommon::getTeamId(const udpeer::SystemAddress& player) const
{
    return score_.getTeamId(player);
}

// The caller owns the result. Creating a body does not add it to the game; that takes a separate
// step such as addWeaponObject.
std::unique_ptr<RigidBody> GameLogicServerCommon::createRigidBody(const std::string& object_name,
                                                                  const std::string& class_name)
{
    return RigidBody::create(object_name, class_name, puppet_master_->getGameState()->getSimulator(), false);
}

// --- the level ------------------------------------------------------------------

void GameLogicServerCommon::loadLevel(const std::string& level_name)
{
    const std::string folder = LEVELS_DIR + level_name;
    // One of the two files is enough to make a map. With neither, the exception leaves before any
    // score is sent or the game state is touched.
    if (!fileOpens(folder + "/objects.xml") && !fileOpens(folder + "/terrain.hm"))
        throw Exception("Cannot find map " + level_name);

    sendScore(udpeer::UNASSIGNED, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);

    GameState* game_state = puppet_master_->getGameState();
    auto terrain = std::make_unique<terrain::TerrainData>();
    terrain->load(level_name);
    ovm::LevelData level;
    level.load(level_name);
    // Tank keeps a raw pointer, which has to be taken before the move on the next line empties the
    // unique_ptr. Moving the unique_ptr does not move the terrain, so the pointer stays good while
    // the game state owns it.
    Tank::setTerrainData(terrain.get());
    game_state->setTerrainData(std::move(terrain), physics::SCC_TERRAIN);
    // Runs once the game state owns the terrain and before any level object has been created.
    if (terrainLoadedHook())
        terrainLoadedHook()(game_state->getTerrainData());

    for (const ovm::ObjectInfo& object : level.getObjectInfo())
    {
        // An object that names no type is built as a plain RigidBody.
        const std::string type = optionalString(object.properties_, "type.type", "RigidBody");
        if (type == "AmbientSound" || type == "HelperObject")
            continue;

        // One level object may stand for several parts. Each becomes a body of its own, and all of
        // them get the same transform. A name that yields no part is logged and skipped, and the
        // rest of the level still loads.
        std::vector<std::string> parts;
        getObjectPartNames(parts, object.name_, " ");
        if (parts.empty())
        {
            s_log << Log::error << "Cannot load " << object.name_ << "\n";
            continue;
        }
        for (const std::string& part : parts)
        {
            std::unique_ptr<RigidBody> body =
                RigidBody::create(part, type, game_state->getSimulator(), false);
            // Placed before handleLevelObject looks at it, so that a start position is taken from
            // where the level puts it.
            body->setTransform(object.transform_);
            // A body that was handled never reaches the game state: the unique_ptr destroys it at
            // the end of this pass. Whatever a spawn position needs from it has to be taken over
            // inside createSpawnPos.
            if (handleLevelObject(body.get(), object.properties_))
                continue;
            if (auto* tank = dynamic_cast<Tank*>(body.get()))
                tank->setLocation(CL_SERVER);
            // Only a static body called "void" that has a physics target gets this callback. It
            // has to be set before the body is moved into the puppet master below.
            if (body->isStatic() && body->getName() == "void" && body->getTarget())
                body->getTarget()->setCollisionCallback(
                    [this](const physics::CollisionInfo& info) { return onVoidCollision(info); }, "");
            puppet_master_->addGameObject(std::move(body), true);
        }
    }

    // Players already connected have to report ready again for the new level.
    for (ServerPlayer& player : puppet_master_->getPlayers())
        puppet_master_->requestPlayerReady(player.getAddress());

    startLevelTasks();

    state_ = TGS_BEFORE_MATCH_START;
    // Has to precede getRankingEvents, which looks at the record installed here. The result is
    // tested because that function gives null for a record of another type.
    createMatchEvents();
    if (network::ranking::MatchEvents* events = getRankingEvents())
        events->setLevelName(level_name);

    WaypointManagerServer::getInstance().load(level_name);
}

// Called by loadLevel, and again by restartMatch once endMatch has removed the tasks. Calling it
// while they run would register each a second time, which level_tasks_running_ lets restartMatch
// avoid.
void GameLogicServerCommon::startLevelTasks()
{
    const float logic_fps = setting<float>("server.logic.logic_fps");
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    // The check comes before the rate is used as a divisor: 25 ticks a second give a period of
    // 0.04.
    if (!(logic_fps > 0.0f))
        throw Exception("server.logic.logic_fps must be above 0");
    Scheduler& scheduler = Scheduler::instance();
    scheduler.addTask(
        [this](float) {
            for (ServerPlayer& player : puppet_master_->getPlayers())
                player.decayFloodProtection();
            announceDueEquipment();
            onFloodInterval();
        },
        4.0f, "GameLogicServerCommon::decAnnoyingClientRequests", fp_group_);
    scheduler.addTask([this](float) { sendPlayersLatency(); }, 1.0f,
                      "GameLogicServerCommon::sendPlayersLatency", fp_group_);
    scheduler.addTask([this](float dt) { handleLogic(dt); }, 1.0f / logic_fps,
                      "GameLogicServerCommon::handleLogic", fp_group_);
    level_tasks_running_ = true;
}

// Returns true when the body served only to mark a start position, and loadLevel then drops it.
// False means that the body is to be added to the game like any other.
bool GameLogicServerCommon::handleLevelObject(RigidBody* body, const LocalParameters& parameters)
{
    const std::string role = optionalString(parameters, "logic.role", "");
    if (role != "start_pos")
        return false;
    const std::string team = optionalString(parameters, "logic.team", NO_TEAM_NAME);
    // Without a target or a geom no spawn position is created. The error is logged, and the body
    // is treated as an ordinary level object.
    if (!body->getTarget() || body->getTarget()->getGeoms().empty())
    {
        s_log << Log::error << *body << " has no geom.\n";
        return false;
    }
    createSpawnPos(body, team);
    return true;
}

void GameLogicServerCommon::onGameObjectAdded(GameObject* object)
{
    auto* body = dynamic_cast<RigidBody*>(object);
    if (!body)
        return;
    body->setCollisionCategory(body->isStatic() ? physics::SCC_STATIC : physics::SCC_DYNAMIC, false);
    // Sensor geoms move out of the simulator's spaces into sensor_space_, which collideSensors
    // checks at the start of each logic tick.
    if (physics::OdeRigidBody* target = body->getTarget())
        for (const auto& geom : target->getGeoms())
            if (geom->isSensor())
                geom->setSpace(sensor_space_.get());
    // The unchecked cast relies on the type name "Tank" being used by Tank objects only. The
    // wheels get their category after the body as a whole, so that SCC_WHEEL is the one set last.
    if (body->getType() == "Tank")
    {
        auto* tank = static_cast<Tank*>(body);
        tank->updateWheelGeoms(physics::SCC_WHEEL);
        if (body->getTarget())
            body->getTarget()->setCollisionCallback(
                [this](const physics::CollisionInfo& info) { return onTankContact(info); }, "s_body");
    }
}

// --- players --------------------------------------------------------------------------

void GameLogicServerCommon::addPlayer(ServerPlayer* player, bool send_state)
{
    // The score entry has to exist before the loop below, which sends the newcomer's own score
    // too.
    score_.addPlayer(*player);
    if (!send_state)
        return;
    const udpeer::SystemAddress& newcomer = player->getAddress();
    for (ServerPlayer& p : puppet_master_->getPlayers())
    {
        // Teams and upgrade levels are sent for the others only, whereas scores and equipment go
        // out for every player, the newcomer included.
        if (&p != player)
        {
            sendTeamAssignment(p.getAddress(), newcomer, NCS_SINGLE);
            for (unsigned category = 0; category < NUM_UPGRADE_CATEGORIES; ++category)
                sendUpgradeLevel(p.getAddress(), category, newcomer, NCS_SINGLE);
        }
        sendScore(p.getAddress(), newcomer, NCS_SINGLE);
        sendEquipment(p.getAddress(), newcomer, true, NCS_SINGLE);
    }
}

void GameLogicServerCommon::removePlayer(const udpeer::SystemAddress& address)
{
    ServerPlayer* player = puppet_master_->getPlayer(address);
    OMBREL_ASSERT(player);
    // The tank is found through the player's record, so this has to run while the record still
    // exists. If there is none, the score and equipment entries of the address are still erased.
    if (player && player->getControllable())
        player->getControllable()->scheduleForDeletion();
    score_.removePlayer(address);
    equipment_announced_.erase(address);
    equipment_due_.erase(address);
}

void GameLogicServerCommon::logDataError(const std::string& what)
{
    logErrorOnce("Server data error, " + what);
}

void GameLogicServerCommon::logErrorOnce(const std::string& line)
{
    // The texts come from the server's files, not from the players; the cap
    // only guards against a text that would carry something a player chose.
    constexpr std::size_t MAX_DISTINCT = 64;
    // The size is tested first, so once 64 texts are held nothing more is stored or logged. Before
    // that, insert reports a repeated text through its second member, and the repeat is dropped.
    if (data_errors_logged_.size() >= MAX_DISTINCT || !data_errors_logged_.insert(line).second)
        return;
    s_log << Log::error << line << "\n";
}

// Rights a tank that has tipped over. A player without a tank, or input whose flip key is up,
// changes nothing.
void GameLogicServerCommon::onPlayerInput(ServerPlayer* player, const PlayerInput& input)
{
    auto* tank = dynamic_cast<Tank*>(player->getControllable());
    OMBREL_ASSERT(tank != nullptr);
    if (!tank || input.flip_tank_ == PlayerInput::KS_UP)
        return;
    // Both speeds have to be below the limit. This also keeps a held key from pushing again while
    // the tank is still rolling from the last jolt.
    if (tank->getAngularVel().length() >= FLIP_MAX_SPEED || tank->getLinearVel().length() >= FLIP_MAX_SPEED)
        return;
    physics::OdeRigidBody* body = tank->getTarget();
    if (!body)
        return;
    // The push lasts one physics step, and the first one sets the tank moving
    // beyond the limit above: it has to be a jolt that rolls the tank over
    // its edge by itself, sized by the tank's own mass and inertia. It turns
    // the tank about its length at FLIP_SPIN for each unit its up axis is
    // away from upright (twice that on its roof, which must climb over its
    // side), and lifts it at up to FLIP_LIFT so that it turns clear of the
    // ground.
    const float step = 1.0f / setting<float>("physics.fps");
    const Matrix transform = tank->getTransform(false);
    // The y part of the tank's up axis is 1 upright, 0 on its side and -1 on the roof, which makes
    // lean 0, 1 and 2.
    const float lean = 1.0f - transform.getY().y_;
    // A torque held for one step changes the spin by torque * step / inertia, so dividing by step
    // here leaves a gain of FLIP_SPIN * lean whatever the physics rate. On its side, with lean 1,
    // that is FLIP_SPIN; on the roof it is twice that. Element 10 is the inertia about z, the axis
    // of the torque below.
    const float spin = body->getInertia().m_[10] * FLIP_SPIN * lean / step;
    // A positive turn about z raises the x axis. If that axis already points upward the tank has
    // to turn the other way, so a tank rolled by +90 degrees gets a negative spin and takes the
    // short way back.
    body->addRelTorque(Vector(0, 0, transform.getX().y_ > 0.0f ? -spin : spin));
    // A tank on its tracks stays there.
    const float lift =
        std::min(lean, 1.0f) * body->getMass() * (FLIP_LIFT / step + setting<float>("physics.gravity"));
    // While the up axis still points upward the lift follows it. On its side or upside down the
    // tank's own up would push it sideways or into the ground, so the world's up is used.
    if (transform.getY().y_ > 0.0f)
        body->addRelForce(Vector(0, lift, 0));
    else
        body->addForce(Vector(0, lift, 0));
}

// --- the logic tick and the bots ----------------------------------------------------------

std::vector<ServerPlayer*> GameLogicServerCommon::botPlayers() const
{
    // The pointers refer to the puppet master's own records. One must not be used after its player
    // has been removed.
    std::vector<ServerPlayer*> bots;
    for (ServerPlayer& player : puppet_master_->getPlayers())
        if (player.getAiPlayer())
            bots.push_back(&player);
    return bots;
}

void GameLogicServerCommon::collideSensors() { sensor_space_->collide(nullptr, true); }

// One tick of the rules. Sensor contacts and fallen tanks are settled before the bots think, so
// the bots act on the state those two leave behind.
void GameLogicServerCommon::handleLogic(float dt)
{
    collideSensors();
    destroyTanksThatLeftTheLevel();

    // A bot's tick may end its tank but never its own or another's record.
    const std::vector<ServerPlayer*> bots = botPlayers();
    for (ServerPlayer* bot : bots)
        bot->getAiPlayer()->handleLogic(dt);

    // The bot count moves one step per tick toward the configured limit;
    // addBot and removeBot change the limit themselves, which is undone here
    // (whether or not they succeeded: a bot that found the server full must
    // not lower the limit, or it would never come back).
    GlobalParameters& params = GlobalParameters::instance();
    const unsigned limit = setting<unsigned>("server.settings.bot_limit");
    const bool full =
        puppet_master_->getPlayers().size() >= setting<unsigned>("server.settings.max_connections");
    // With a limit of 3 and one bot, addBot raises the limit to 4 and the next line puts back 3;
    // the following tick adds the third bot. A full server only holds back adding: surplus bots
    // are still removed in the other branch.
    if (limit > bots.size() && !full)
    {
        s_log << Log::debugClass('l') << addBot({}) << "\n";
        params.set<unsigned>("server.settings.bot_limit", limit);
    }
    else if (limit < bots.size())
    {
        s_log << Log::debugClass('l') << removeBot({}) << "\n";
        params.set<unsigned>("server.settings.bot_limit", limit);
    }
}

// Compares with the lowest point of the whole terrain, not with the ground beneath the body.
// Without a puppet master, game state or terrain there is nothing to measure against, and the
// answer is false.
bool GameLogicServerCommon::hasLeftTheLevel(const RigidBody& body) const
{
    const GameState* state = puppet_master_ ? puppet_master_->getGameState() : nullptr;
    const terrain::TerrainData* terrain = state ? state->getTerrainData() : nullptr;
    if (!terrain)
        return false;
    return body.getPosition().y_ < terrain->getMinHeight() - LEFT_LEVEL_DEPTH;
}

void GameLogicServerCommon::destroyTanksThatLeftTheLevel()
{
    // The tanks are gathered first and killed afterwards, so that whatever killTank does to the
    // players cannot disturb the loop over them.
    std::vector<Tank*> fallen;
    for (ServerPlayer& player : puppet_master_->getPlayers())
    {
        auto* tank = dynamic_cast<Tank*>(player.getControllable());
        // A tank already due for deletion is passed over. Otherwise it would be killed, and its
        // death counted, again on each tick until it is gone.
        if (tank && !tank->isScheduledForDeletion() && hasLeftTheLevel(*tank))
            fallen.push_back(tank);
    }
    for (Tank* tank : fallen)
    {
        s_log << Log::warning << "The tank of " << tank->getOwner().toString() << " left the level at "
              << tank->getPosition() << ": it is destroyed.\n";
        killTank(game_command::KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
        // Its wreck would only go on falling.
        tank->scheduleForDeletion();
    }
}

// setUp has to give the bot a player record, which then becomes its owner. Without one the
// function returns false and the bot ends with the parameter.
bool GameLogicServerCommon::setUpBot(ServerPlayer::AiPlayerPtr bot, unsigned index)
{
    bot->setUp(index);
    ServerPlayer* record = bot->getServerPlayer();
    if (!record)
        return false;
    record->setAiPlayer(std::move(bot));
    return true;
}

// Returns false when no bot is there to give way. While the newcomer keeps the server full,
// handleLogic adds no replacement even though the limit is higher than the bot count.
bool GameLogicServerCommon::makeRoomForPlayer()
{
    if (botPlayers().empty())
        return false;
    // The bot only gives up its place: the limit stays, so that a bot comes
    // back once a player leaves.
    const unsigned limit = setting<unsigned>("server.settings.bot_limit");
    s_log << "A bot leaves to make room for a player: " << removeBot({}) << "\n";
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", limit);
    return true;
}

std::string GameLogicServerCommon::addBot(const std::vector<std::string>&)
{
    ServerPlayer::AiPlayerPtr bot = createBot();
    // A mode without bots returns none from createBot. The limit is left alone on this and every
    // other early return.
    if (!bot)
        return "This game type does not support bots.";
    const unsigned players = unsigned(puppet_master_->getPlayers().size());
    if (players >= setting<unsigned>("server.settings.max_connections"))
        return "Server is full.\n";
    const unsigned index = unsigned(botPlayers().size());
    // Kept only to recognise the bot after it has been moved away. It is compared and never
    // dereferenced, so it does no harm if setUpBot has already destroyed the bot.
    AIPlayer* raw = bot.get();
    const bool set_up = setUpBot(std::move(bot), index);
    const bool has_record =
        std::any_of(puppet_master_->getPlayers().begin(), puppet_master_->getPlayers().end(),
                    [raw](const ServerPlayer& p) { return p.getAiPlayer() == raw; });
    if (!set_up || !has_record)
        return "Bot could not be added.\n";
    // Raised only after success, so that handleLogic does not take a bot added from the console
    // away again on its next tick.
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit",
                                               setting<unsigned>("server.settings.bot_limit") + 1);
    return "Bot added.";
}

std::string GameLogicServerCommon::removeBot(const std::vector<std::string>&)
{
    ServerPlayer* chosen = nullptr;
    // Picks the bot with the highest port: of ports 1, 2 and 3 the one with 3 goes. A bot whose
    // port is 0 is never chosen.
    for (ServerPlayer* bot : botPlayers())
        if (bot->getAddress().port != 0 && (!chosen || bot->getAddress().port > chosen->getAddress().port))
            chosen = bot;
    if (!chosen)
        return "No bots found for removal";
    puppet_master_->removePlayer(chosen->getAddress());
    const unsigned limit = setting<unsigned>("server.settings.bot_limit");
    // The limit drops along with the bot, or the next tick would bring one back. It stops at 0,
    // because an unsigned 0 - 1 would wrap to a huge limit.
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", limit > 0 ? limit - 1 : 0);
    return "Bot removed";
}

void GameLogicServerCommon::recreateBots()
{
    // The operator's limit outlasts the level: a mode that takes no bots
    // must not lower it for the levels after it.
    const unsigned limit = setting<unsigned>("server.settings.bot_limit");
    // Counted before the first removal. All old bots go before the first new one is made, so each
    // new one comes from this mode's createBot.
    const std::size_t count = botPlayers().size();
    for (std::size_t i = 0; i < count; ++i)
        s_log << removeBot({}) << "\n";
    for (std::size_t i = 0; i < count; ++i)
        s_log << addBot({}) << "\n";
    GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", limit);
}

// --- the match ---------------------------------------------------------------------------------

void GameLogicServerCommon::startTimeLimit(float seconds)
{
    score_.setTimeLeft(seconds);
    // -1 means that no clock task is running. A task still there has to go first, or two of them
    // would count the same time down at double speed.
    if (time_limit_task_ != -1)
    {
        s_log << Log::warning << "GameLogicServerCommon::startTimeLimit: time already was running\n";
        Scheduler::instance().removeTask(time_limit_task_, fp_group_);
    }
    time_limit_task_ = Scheduler::instance().addTask([this](float dt) { updateTimeLimit(dt); }, 0.1f,
                                                     "GameLogicServerCommon::updateTimeLimit", fp_group_);
    sendScore(udpeer::UNASSIGNED, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

void GameLogicServerCommon::updateTimeLimit(float dt)
{
    const float left = score_.getTimeLeft();
    // The time is tested before it is reduced, so the limit takes effect one run after the clock
    // has reached zero. With 0.2 left and steps of 0.1, that is the third run.
    if (left <= 0.0f)
    {
        Scheduler::instance().removeTask(time_limit_task_, fp_group_);
        // Marks the clock as stopped, which startTimeLimit and the timeLimit command test.
        time_limit_task_ = -1;
        if (state_ == TGS_IN_PROGRESS)
            onTimeLimitReached();
    }
    score_.setTimeLeft(left - dt);
}

void GameLogicServerCommon::restartMatch()
{
    // After an end of match the level's own tasks are stopped too; a new
    // match needs its tick, latencies and flood decay again.
    if (!level_tasks_running_)
        startLevelTasks();
    startTimeLimit(setting<float>("server.settings.time_limit"));

    for (ServerPlayer& player : puppet_master_->getPlayers())
    {
        // Only players who have a tank at this moment are respawned here. The old tank is detached
        // from its player before respawn is called.
        auto* tank = dynamic_cast<Tank*>(player.getControllable());
        if (!tank)
            continue;
        tank->scheduleForDeletion();
        puppet_master_->setControllable(player.getAddress(), nullptr);
        respawn(player.getAddress(), 0);
    }

    sendTextMessage("Game commencing...", Color(1, 1, 1), udpeer::UNASSIGNED, NCS_READY_EXCEPT);
    if (network::ranking::MatchEvents* events = getRankingEvents())
        events->startMatch();
    state_ = TGS_IN_PROGRESS;
}

// Repeated calls are harmless, since a match that is already over returns at once.
void GameLogicServerCommon::endMatch()
{
    OMBREL_ASSERT(state_ != TGS_BEFORE_MATCH_START);
    if (state_ == TGS_MATCH_OVER)
        return;
    // Removes the scheduled tasks but leaves the console functions, so startMatch can still be
    // typed afterwards. The clock went with the tasks, so its id and the running flag are reset by
    // hand.
    fp_group_.deregisterAllOfType(TaskFp(-1));
    time_limit_task_ = -1;
    level_tasks_running_ = false;
    respawning_player_.clear();
    state_ = TGS_MATCH_OVER;

    // The tanks are only detached from their players, not scheduled for deletion.
    for (ServerPlayer& player : puppet_master_->getPlayers())
        if (player.getControllable())
            puppet_master_->setControllable(player.getAddress(), nullptr);

    if (network::ranking::MatchEvents* events = getRankingEvents())
        events->endMatch();
    puppet_master_->transmitStatistics();
}

void GameLogicServerCommon::onTimeLimitReached() {}

void GameLogicServerCommon::onTankKilled(Tank*, const udpeer::SystemAddress&) {}

// Reports a player's new team to the match record. Without a record or a player nothing happens,
// and of the two authentication values only the first is passed on.
void GameLogicServerCommon::onTeamChanged(const udpeer::SystemAddress& address)
{
    network::ranking::MatchEvents* events = getRankingEvents();
    ServerPlayer* player = puppet_master_->getPlayer(address);
    if (!events || !player)
        return;
    std::uint32_t auth1 = 0, auth2 = 0;
    player->getAuthData(auth1, auth2);
    events->playerJoinedMatch(auth1, score_.getTeamId(address));
}

void GameLogicServerCommon::createMatchEvents()
{
    installMatchEvents(std::make_unique<network::ranking::MatchEvents>());
}

// Takes ownership of the record. The key file is looked for only if a login exists, so at most one
// of the two reasons is given in a call.
void GameLogicServerCommon::installMatchEvents(std::unique_ptr<network::ranking::MatchEvents> events)
{
    // Every level keeps its record, for the match summary; only a server with
    // a ranking account and the ranking server's key reports it. Why not is
    // said once per process.
    bool ranked = network::ranking::hasRankingLogin();
    if (!ranked)
        network::ranking::logUnrankedOnce("No ranking login configured (server.settings.login_name is empty)",
                                          false);
    else if (!fileOpens(network::ranking::RANKING_PUBLIC_KEY_FILE))
    {
        network::ranking::logUnrankedOnce(
            std::string("No ranking server key \"") + network::ranking::RANKING_PUBLIC_KEY_FILE + "\"", true);
        ranked = false;
    }
    events->setRanked(ranked);
    match_events_ = std::move(events);
}

// Gives null both when no record is installed and when the installed one is of another type, so
// callers have to test the result.
network::ranking::MatchEvents* GameLogicServerCommon::getRankingEvents() const
{
    return dynamic_cast<network::ranking::MatchEvents*>(match_events_.get());
}

// The result lies between 0 and 32767.
unsigned GameLogicServerCommon::drawRandom() { return unsigned(random_() % 32768u); }

// --- console functions --------------------------------------------------------------------------

std::string GameLogicServerCommon::addPoints(const std::vector<std::string>&)
{
    for (ServerPlayer& player : puppet_master_->getPlayers())
    {
        PlayerScore* score = score_.getPlayerScore(player.getAddress());
        // A connected player without a score entry is skipped, and nothing is sent for it.
        if (!score)
            continue;
        score->setUpgradePoints(std::uint16_t(score->getUpgradePoints() + BONUS_UPGRADE_POINTS));
        sendScore(player.getAddress(), udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }
    return "Points boosted.";
}

std::string GameLogicServerCommon::timeLimit(const std::vector<std::string>& args)
{
    if (time_limit_task_ == -1)
        return "time limit not yet started.\n";
    if (args.size() != 1)
        return "need time in seconds.";
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(args[0].c_str(), &end, 10);
    // Refuses an empty argument, trailing characters, zero and anything above 1000000. The minus
    // sign needs its own test because strtoul accepts one and wraps the value round; a number too
    // large for it comes back as its maximum and fails the upper bound.
    if (end == args[0].c_str() || *end != '\0' || args[0][0] == '-' || seconds == 0 || seconds > 1000000)
        return "need time in seconds.";
    // Only the remaining time changes; the task keeps counting it down in
    // tenths. With the new length as its period, its next run would take the
    // whole of it off at once, and every score sent from then on (a kill, a
    // respawn, a player joining) would show the clients 0:00 while the match
    // still runs for that long.
    score_.setTimeLeft(float(seconds));
    sendScore(udpeer::UNASSIGNED, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    return "";
}

std::string GameLogicServerCommon::startMatch(const std::vector<std::string>&)
{
    restartMatch();
    return "Match started.";
}

// --- helpers of the modes ----------------------------------------------------------------------

std::uint16_t GameLogicServerCommon::killUpgradePoints(const PlayerScore& victim, const PlayerScore& killer)
{
    int difference = 0;
    for (unsigned category = 0; category < NUM_UPGRADE_CATEGORIES; ++category)
        difference += int(victim.getUpgradeLevel(category)) - int(killer.getUpgradeLevel(category));
    if (difference > 1)
        return 4;
    if (difference <= -2)
        return 0;
    return 2;
}

// A death without a killer also costs one score point and one upgrade point. The score may go
// below zero, but upgrade points stop at 0, since the unsigned value would wrap.
void GameLogicServerCommon::countDeath(PlayerScore& victim, bool has_killer)
{
    victim.setDeaths(std::uint16_t(victim.getDeaths() + 1));
    if (has_killer)
        return;
    victim.setScore(std::int16_t(victim.getScore() - 1));
    if (victim.getUpgradePoints() != 0)
        victim.setUpgradePoints(std::uint16_t(victim.getUpgradePoints() - 1));
}

// The upgrade levels of both players are compared as they stand at the moment of the kill.
void GameLogicServerCommon::countKill(PlayerScore& killer, const PlayerScore& victim)
{
    killer.setKills(std::uint16_t(killer.getKills() + 1));
    killer.setScore(std::int16_t(killer.getScore() + 2));
    killer.setUpgradePoints(std::uint16_t(killer.getUpgradePoints() + killUpgradePoints(victim, killer)));
}

void GameLogicServerCommon::scoreKill(Tank* tank, const udpeer::SystemAddress& killer, bool with_teams,
                                      const std::function<void(KillCount, PlayerScore*)>& mode_rule)
{
    const udpeer::SystemAddress victim = tank->getOwner();
    PlayerScore* killed_score = score_.getPlayerScore(victim);
    OMBREL_ASSERT(killed_score);
    if (!killed_score)
        return;
    // Depends on the address, not on a score entry: a victim whose killer has since left is spared
    // the penalty for dying without one.
    countDeath(*killed_score, killer != udpeer::UNASSIGNED);
    PlayerScore* killer_score = killer != udpeer::UNASSIGNED ? score_.getPlayerScore(killer) : nullptr;
    KillCount count = KillCount::UNCREDITED;
    // Shooting a team mate costs the killer one point and adds no kill. With with_teams false the
    // teams are never compared, and every killer with a score entry is credited.
    if (killer_score && with_teams && score_.getTeamId(killer) == score_.getTeamId(victim))
    {
        killer_score->setScore(std::int16_t(killer_score->getScore() - 1));
        count = KillCount::TEAM_MATE;
    }
    else if (killer_score)
    {
        countKill(*killer_score, *killed_score);
        count = KillCount::ENEMY;
    }
    // Runs after the common counting and before the scores are sent, so the changes a mode makes
    // go out with them. The score pointer it receives is null for an uncredited kill.
    if (mode_rule)
        mode_rule(count, killer_score);
    if (killer_score)
        sendScore(killer, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    sendScore(victim, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);

    float share = 0.0f;
    const udpeer::SystemAddress assistant = tank->getAssistant(killer, share);
    // The assist is settled last, after both scores have gone out.
    creditAssist(assistant, victim, share, 1, 1, with_teams);
}

std::unique_ptr<Tank> GameLogicServerCommon::createTankOfModel(const std::string& model)
{
    std::unique_ptr<RigidBody> body = createRigidBody(model, "Tank");
    // The type is checked while the unique_ptr still owns the body, so one that is not a Tank is
    // destroyed on return. Only after that is ownership released into the new pointer.
    if (!dynamic_cast<Tank*>(body.get()))
        return nullptr;
    return std::unique_ptr<Tank>(static_cast<Tank*>(body.release()));
}

std::unique_ptr<Tank> GameLogicServerCommon::createTeamTank(const udpeer::SystemAddress& owner)
{
    const std::uint8_t id = score_.getTeamId(owner);
    OMBREL_ASSERT(id != INVALID_TEAM_ID);
    const Team* team = score_.getTeam(id);
    if (!team)
        return nullptr;
    // The model comes from the team's own settings section: a section "red" would be asked for
    // "red.tank_name".
    return createTankOfModel(setting<std::string>(team->getSection() + ".tank_name"));
}

// Returns INVALID_TEAM_ID for a draw. The best score starts at 0, so a team needs more than that
// to win. Scores of 3, 3 and 5 mark a tie at the second team, and then the third wins.
std::uint8_t GameLogicServerCommon::findWinnerTeam()
{
    std::uint8_t winner = INVALID_TEAM_ID;
    std::int32_t best = 0;
    for (unsigned id = 0; id < score_.getNumTeams(); ++id)
    {
        const std::int32_t points = score_.getTeamScore(std::uint8_t(id))->getScore();
        // A tie with the current best leaves no winner until a later team scores higher.
        if (points == best)
            winner = INVALID_TEAM_ID;
        if (points > best)
        {
            winner = std::uint8_t(id);
            best = points;
        }
    }
    return winner;
}

void GameLogicServerCommon::sendWinnerTeam(std::uint8_t winner, const udpeer::SystemAddress& target,
                                           unsigned mode)
{
    game_command::WinnerTeam result;
    result.team = winner;
    udpeer::BitStream payload;
    result.write(payload);
    sendGameCommand(game_command::GSC_MATCH_RESULT, payload, target, mode);
    // For a draw there is no such team, and the null pointer becomes an empty name in the log
    // call.
    const Team* team = score_.getTeam(winner);
    logMatchResult(mode, team ? std::optional<std::string>(team->getName()) : std::nullopt);
}

void GameLogicServerCommon::logMatchResult(unsigned mode, const std::optional<std::string>& winner)
{
    // A result sent to a single player goes to someone joining after the end. The match was
    // already logged when the result went to everybody.
    if (mode == NCS_SINGLE)
        return;
    if (winner)
        s_log << logText(*winner) << " has won the match.\n";
    else
        s_log << "Round draw.\n";
}

// Every hit counts once. It also counts as a direct hit only if both flags are set, and the new
// figures go to the shooter alone.
void GameLogicServerCommon::countTankHit(const udpeer::SystemAddress& shooter, bool direct,
                                         bool counts_as_direct)
{
    PlayerScore* score = score_.getPlayerScore(shooter);
    if (!score)
        return;
    score->setHits(std::uint16_t(score->getHits() + 1));
    if (direct && counts_as_direct)
        score->setDirectHits(std::uint16_t(score->getDirectHits() + 1));
    sendScore(shooter, shooter, NCS_SINGLE);
}

// The first player to arrive starts the match, whether or not state is to be sent. A player who
// joins after the end is given the result before being asked to report ready.
void GameLogicServerCommon::onPlayerJoined(ServerPlayer* player, bool send_state,
                                           const std::function<void()>& send_result)
{
    if (state_ == TGS_BEFORE_MATCH_START)
        restartMatch();
    if (!send_state)
        return;
    if (state_ == TGS_MATCH_OVER)
        send_result();
    puppet_master_->requestPlayerReady(player->getAddress());
}
