// The core of the client game logic: construction, players, the tasks and
// input actions it lives with, and teardown. Level loading, the game-mode
// commands and respawning are in GameLogicClientCommon*.cpp beside it.

#include "modes/GameLogicClientCommon.h"

#include <string_view>

#include "modes/WaypointManagerClient.h"
#include "models/ReaderWriterOvm.h"

#include "Assert.h"
#include "logic/ClientHud.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "LogText.h"
#include "ParameterManager.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "rules/Team.h"
#include "terrain/TerrainData.h"
#include "weapons/WeaponSystem.h"

namespace
{
// Each run of updateTimeLimit() takes one such step off the time left, so the countdown moves in
// hundredths of a second.
constexpr float TIME_LIMIT_PERIOD = 0.01f;    // seconds
constexpr float FLOOD_DECAY_PERIOD = 4.0f;    // seconds
// So far out that moving across the level hardly turns an icon's bearing: 500 metres sideways
// shift it by about 0.3 degrees.
constexpr float COMPASS_DISTANCE = 100000.0f; // metres from the map's centre
} // namespace

GameLogicClientCommon::Services& GameLogicClientCommon::services()
{
    // Built on the first call and shared by every logic after that. It is returned by reference,
    // so the client program fills it in place; until then its functions are empty, and calling an
    // empty std::function throws, which is why callers test a service before using it.
    static Services installed;
    return installed;
}

// The camera receives this while members declared after it are still unbuilt, so its constructor
// must not call back into the logic. The tasks are registered in the body, when logic_handles_
// exists.
GameLogicClientCommon::GameLogicClientCommon() : camera_(this)
{
    s_log << Log::debugClass('i') << "GameLogicClientCommon constructor \n";
    registerHandles();
}

void GameLogicClientCommon::registerHandles()
{
    // Everything registered here captures this and is tied to logic_handles_, which the destructor
    // deregisters. A task or action added without that group could run on a destroyed logic.
    Scheduler& scheduler = Scheduler::instance();
    scheduler.addFrameTask([this](float dt) { camera_.update(dt); }, "SpectatorCamera::update",
                           logic_handles_);
    scheduler.addFrameTask([this](float) { refreshScoreScreen(); },
                           "GameLogicClientCommon::refreshScoreScreen", logic_handles_);
    {
        // The server counts the match's time on the wall clock; frames that
        // the game's clock shortens must not hold the player's clock back.
        Scheduler::RealTimeScope real_time;
        scheduler.addTask([this](float period) { updateTimeLimit(period); }, TIME_LIMIT_PERIOD,
                          "GameLogicClientCommon::updateTimeLimit", logic_handles_);
    }
    // Registered after the real-time scope has closed, unlike the match clock above.
    scheduler.addTask([this](float) { decAnnoyingClientRequests(); }, FLOOD_DECAY_PERIOD,
                      "GameLogicClientCommon::decAnnoyingClientRequests", logic_handles_);

    InputActions* actions = services().input_actions;
    // Without input actions the tasks above still run; just the key actions are left out.
    if (!actions)
        return;
    // An action's callback receives true on press and false on release. The wrapper drops the
    // release, so one keystroke sends one request. It holds the action by copy because it outlives
    // this function.
    auto on_press = [](std::function<void()> action) {
        return [action](bool pressed) {
            if (pressed)
                action();
        };
    };
    actions->registerAction("Upgrade Weapons", on_press([this] { requestUpgrade(UC_WEAPON); }),
                            logic_handles_);
    actions->registerAction("Upgrade Armor", on_press([this] { requestUpgrade(UC_ARMOR); }), logic_handles_);
    actions->registerAction("Upgrade Speed", on_press([this] { requestUpgrade(UC_SPEED); }), logic_handles_);
    actions->registerAction("Team Message 1", on_press([this] { sendTeamMessage(0); }), logic_handles_);
    actions->registerAction("Team Message 2", on_press([this] { sendTeamMessage(1); }), logic_handles_);
    actions->registerAction("Toggle camera control mode", on_press([this] { toggleCameraControl(); }),
                            logic_handles_);
}

GameLogicClientCommon::~GameLogicClientCommon()
{
    s_log << Log::debugClass('d') << "GameLogicClientCommon destructor \n";
    // The callbacks go before the objects they may use. Deregistering the level's and then the
    // logic's handles first means that no task or key action meets a half dismantled logic further
    // down.
    level_handles_.deregisterAll();
    revealed_.clear();
    logic_handles_.deregisterAll();
    ambient_sounds_.clear();
    // The terrain view draws from a record that the game state owns, so it has to be dropped while
    // that record still exists.
    terrain_view_.reset();
    sky_visual_.reset();
    if (waypoint_editor_)
        waypoint_editor_->clear();
    waypoint_editor_.reset();
    // Another logic may have put itself in this place through setPuppetMaster() by now. Clearing
    // it without the comparison would take the weapons' logic away from that successor.
    if (WeaponSystem::getGameLogicClient() == this)
        WeaponSystem::setGameLogicForWeapons(static_cast<GameLogicClientCommon*>(nullptr));
    screens_.reset();
    hud_.reset();
    // The level's terrain goes with the game state; the visuals must not
    // read it afterwards.
    if (visual_terrain_ && getCurrentTerrainData() == visual_terrain_)
        setCurrentTerrainData(nullptr);
}

// A mode overrides this to choose another set of screens. It is called from setPuppetMaster() and
// not from the constructor, where a virtual call would not reach the override.
void GameLogicClientCommon::createGui() { createScreens(false); }

void GameLogicClientCommon::createScreens(bool soccer)
{
    // The old set is destroyed before the new one is made, so the two do not exist side by side.
    // Without the service the pointer stays null, which the users of screens_ here test for.
    screens_.reset();
    if (services().create_screens)
        screens_ = services().create_screens(puppet_master_, soccer);
}

void GameLogicClientCommon::showTeamSelection()
{
    if (screens_)
        screens_->showTeamSelection(true);
}

void GameLogicClientCommon::updateScoreScreen()
{
    // The board is rebuilt whole, which costs more with every row: a frame's
    // commands (hundreds of them from a hostile server) rebuild it once.
    score_screen_stale_ = true;
}

void GameLogicClientCommon::refreshScoreScreen()
{
    if (!score_screen_stale_)
        return;
    // Cleared before the board is rebuilt, so a change reported during the rebuild marks it stale
    // again and is shown by the next frame.
    score_screen_stale_ = false;
    if (screens_)
        screens_->updateScore(score_);
}

void GameLogicClientCommon::setPuppetMaster(PuppetMasterClient* puppet_master)
{
    // The base class comes first because createGui() leads to createScreens(), which hands
    // puppet_master_ to the new screens.
    GameLogicClient::setPuppetMaster(puppet_master);
    WeaponSystem::setGameLogicForWeapons(this);
    createGui();

    // Projectiles and tank wheels only meet the level and the other bodies
    // where the client must see them: the wheels ride on the terrain through
    // their own rays, projectiles never push on the client.
    physics::OdeSimulator* simulator = puppet_master->getGameState()->getSimulator();
    using namespace physics;
    // Each row is one pair of categories whose collisions are switched off. Pairs not listed, such
    // as projectile and terrain, keep the setting they have.
    const unsigned pairs[][2] = {{CCC_DYNAMIC, CCC_WHEEL},    {CCC_LOCAL, CCC_PROJECTILE},
                                 {CCC_LOCAL, CCC_WHEEL},      {CCC_PROJECTILE, CCC_PROJECTILE},
                                 {CCC_PROJECTILE, CCC_WHEEL}, {CCC_TERRAIN, CCC_WHEEL},
                                 {CCC_WHEEL, CCC_WHEEL}};
    for (const auto& pair : pairs)
        simulator->enableCollision(pair[0], pair[1], false);
}

void GameLogicClientCommon::setUpTeams(const std::vector<Team*>& teams,
                                       const std::vector<std::string>& sections)
{
    // A list of pointers rather than an array: modes keep teams of their own
    // types, which an array of the base would step through by the wrong size.
    for (std::size_t i = 0; i < teams.size() && i < sections.size(); ++i)
    {
        // The id is the position in the list, so the caller's order decides it: two teams with two
        // sections become 0 and 1. Id and section are set before the score receives the team.
        teams[i]->setId(std::uint8_t(i));
        teams[i]->setSection(sections[i]);
        score_.addTeam(teams[i]);
    }
    if (screens_)
        screens_->setTeams(teams);
}

// Needs setPuppetMaster() to have run, since the pointer is not tested here; isLocal() and
// addPlayer() depend on the same order.
LocalPlayer* GameLogicClientCommon::getLocalPlayer() const { return puppet_master_->getLocalPlayer(); }

Player* GameLogicClientCommon::findPlayer(const udpeer::SystemAddress& address) const
{
    return puppet_master_->getPlayer(address);
}

bool GameLogicClientCommon::isLocal(const udpeer::SystemAddress& address) const
{
    return getLocalPlayer()->getAddress() == address;
}

void GameLogicClientCommon::addHudMessage(const std::string& text, const Color& colour)
{
    // A message that arrives before there is a puppet master is dropped silently, as there is no
    // HUD to hold it.
    if (puppet_master_)
        puppet_master_->getHud()->addMessage(text, colour);
}

void GameLogicClientCommon::appendHudMessage(const std::string& text)
{
    if (puppet_master_)
        puppet_master_->getHud()->appendMessage(text);
}

void GameLogicClientCommon::addStatusLine(const std::string& text)
{
    if (puppet_master_)
        puppet_master_->getHud()->addStatusLine(text);
}

void GameLogicClientCommon::announceResult(const std::string& text)
{
    std::string_view line = text;
    // back() on an empty view is undefined, hence the first test. One line break at most is cut:
    // "Draw\n" is logged as "Draw", while the status line below gets the text unchanged.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    // A winning player's name comes from the server.
    s_log << logText(line) << "\n";
    addStatusLine(text);
}

namespace
{
// The sound a parameter names; empty when there is none to play. A missing
// sound never ends a game: it is only not heard.
std::string soundNamed(const std::string& parameter)
{
    // A failed lookup throws Exception. It becomes a log line and an empty name, which both
    // callers below take as nothing to play.
    try
    {
        return *GlobalParameters::instance().get<std::string>(parameter);
    }
    catch (Exception& e)
    {
        s_log << Log::debugClass('s') << "No sound " << parameter << ": " << e.getMessage() << "\n";
        return std::string();
    }
}
} // namespace

void GameLogicClientCommon::playSound(const std::string& parameter, const Vector& position, float rolloff,
                                      float gain)
{
    const Services& s = services();
    // Tested before the name is looked up, so a program without sound neither reads the parameter
    // nor logs a missing one.
    if (!s.play_sound)
        return;
    if (const std::string name = soundNamed(parameter); !name.empty())
        s.play_sound(name, position, rolloff, gain);
}

void GameLogicClientCommon::playListenerSound(const std::string& parameter)
{
    const Services& s = services();
    if (!s.play_listener_sound)
        return;
    if (const std::string name = soundNamed(parameter); !name.empty())
        s.play_listener_sound(name);
}

std::string GameLogicClientCommon::keyName(const std::string& action) const
{
    InputActions* actions = services().input_actions;
    // Callers must expect an Exception here: without input actions there is no name to return, and
    // an empty one would leave a gap in the text shown to the player.
    if (!actions)
        throw Exception("No key is bound to the action \"" + action + "\".");
    return actions->getKeyName(action);
}

// ---- players --------------------------------------------------------------------

void GameLogicClientCommon::addPlayer(Player* player)
{
    s_log << Log::debugClass('l') << "GameLogicClientCommon::addPlayer(" << player->getAddress() << ")\n";
    // Every player gets a place in the score, local or remote; the steps after the comparison
    // below are for the local player alone.
    score_.addPlayer(*player);
    updateScoreScreen();
    if (player != getLocalPlayer())
        return;
    camera_.setTrackedPlayer(player->getAddress());
    // The console is given a pointer to the delay instead of its present value, so "ping" can
    // follow it. The entry is tied to logic_handles_ and goes with the logic.
    Console::instance().addVariable("ping", getLocalPlayer()->getNetworkDelayPointer(), logic_handles_);
    // The stored equipment goes to the server at every join.
    if (screens_)
        screens_->applyEquipment();
}

void GameLogicClientCommon::removePlayer(const udpeer::SystemAddress& address)
{
    // The player leaves the score first, so the emptiness test below counts those who remain. When
    // the last one goes, the camera does not look for a successor.
    score_.removePlayer(address);
    updateScoreScreen();
    if (camera_.getTrackedAddress() == address && !score_.getPlayerScores().empty())
        camera_.trackNextPlayer(true);
}

void GameLogicClientCommon::onPlayerNameChanged(Player* player)
{
    // Just the local player's name is stored as the setting; another player's renaming must not
    // overwrite it.
    if (player == getLocalPlayer())
        GlobalParameters::instance().set<std::string>("client.app.player_name", player->getName());
    updatePlayerVisual(player);
    updateScoreScreen();
}

bool GameLogicClientCommon::admitComplaint() const
{
    // Without a puppet master there is no connection whose bound could apply, so the complaint is
    // admitted.
    return !puppet_master_ || puppet_master_->admitComplaint();
}

bool GameLogicClientCommon::fileHasSuperSection(const char* file, const std::string& super_section)
{
    // The key is a std::string, so files are matched by their text and not by the pointer passed
    // in. The file is parsed on the first question about it; later changes to it go unseen by this
    // logic.
    auto names = super_sections_.find(file);
    if (names == super_sections_.end())
        names = super_sections_.emplace(file, ParameterManager::superSectionNames(file)).first;
    return names->second.count(super_section) > 0;
}

bool GameLogicClientCommon::admitMatchResult() const
{
    if (!match_over_)
        return true;
    if (admitComplaint())
        s_log << Log::warning << "Ignoring a result of the match that has ended already\n";
    // The result is refused whether or not the complaint was logged; the bound limits the log
    // lines, not the refusal.
    return false;
}

Matrix GameLogicClientCommon::getCameraTransform() { return camera_.getCameraTransform(); }

void GameLogicClientCommon::onGameObjectReplaced(RigidBody* old_body, const std::vector<RigidBody*>& parts)
{
    if (camera_.getTrackedBody() != old_body)
        return;
    for (RigidBody* part : parts)
    {
        // Parts without a target, or whose target exists on the client alone, are passed over. The
        // first remaining part makes the camera track the same player address anew; if none
        // remains, the camera is left as it was.
        if (part->getTarget() && !part->getTarget()->isClientSide())
        {
            const udpeer::SystemAddress address = camera_.getTrackedAddress();
            camera_.setTrackedPlayer(address);
            return;
        }
    }
}

void GameLogicClientCommon::updatePlayerVisual(Player* player)
{
    // The cast gives null both for a player without a controllable and for one that is not a
    // RigidBody, and there is nothing to label in either case.
    auto* body = dynamic_cast<RigidBody*>(player->getControllable());
    if (!body || !services().label_controllable)
        return;
    const Team* team = score_.getPlayerTeam(player->getAddress());
    const Color colour = team ? team->getColor() : Color();
    // A player without a team passes a null colour, which leaves the label's colour alone.
    // Otherwise the pointer refers to a local variable, valid for the duration of this call.
    const bool labelled = services().label_controllable(body, player->getName(), team ? &colour : nullptr);
    OMBREL_ASSERT(labelled);
}

void GameLogicClientCommon::refreshMinimapIcons()
{
    if (!hud_)
        return;
    hud_->clearMinimap();
    // A revealed tank keeps its second on the minimap: any player's new tank
    // or team refreshes the icons, which in a match with a few players
    // happens every moment, and would otherwise cut every reveal short.
    for (const auto& entry : puppet_master_->getGameState()->getGameObjects())
    {
        auto* body = dynamic_cast<RigidBody*>(entry.second.get());
        OMBREL_ASSERT(body);
        // The icons were just cleared, so each body is offered again together with whether it is
        // in revealed_. The base version adds nothing; the modes decide what is drawn.
        if (body)
            addMinimapIcon(body, revealed_.count(body) != 0);
    }
    addCompassIcons();
}

void GameLogicClientCommon::addCompassIcons()
{
    const terrain::TerrainData* terrain = puppet_master_->getGameState()->getTerrainData();
    if (!hud_ || !terrain)
        return;
    // The extent is the resolution times the spacing: 512 steps of 2 metres give 1024, which puts
    // the centre at 512.
    const float x = float(unsigned(terrain->getResX())) * terrain->getHorizontalSpacing();
    const float z = float(unsigned(terrain->getResZ())) * terrain->getHorizontalSpacing();
    const Vector centre(x * 0.5f, 0.0f, z * 0.5f);
    const struct
    {
        // North lies towards negative z and east towards positive x, so each texture must stay
        // paired with its sign.
        const char* texture;
        Vector offset;
    } icons[] = {{"north.dds", Vector(0.0f, 0.0f, -COMPASS_DISTANCE)},
                 {"south.dds", Vector(0.0f, 0.0f, COMPASS_DISTANCE)},
                 {"east.dds", Vector(COMPASS_DISTANCE, 0.0f, 0.0f)},
                 {"west.dds", Vector(-COMPASS_DISTANCE, 0.0f, 0.0f)}};
    for (const auto& icon : icons)
    {
        Matrix transform;
        transform.loadIdentity();
        transform.setTranslation(centre + icon.offset);
        hud_->addFixedIcon(icon.texture, transform);
    }
}

// ---- tasks ----------------------------------------------------------------------

void GameLogicClientCommon::updateTimeLimit(float period)
{
    // The clock stops at zero: with 0.004 seconds left, a step of 0.01 would give -0.006, and 0 is
    // stored instead.
    const float left = score_.getTimeLeft() - period;
    score_.setTimeLeft(left > 0.0f ? left : 0.0f);
}

void GameLogicClientCommon::decAnnoyingClientRequests()
{
    // This task is registered in the constructor, before setPuppetMaster() can have run, and
    // getLocalPlayer() would follow a null pointer without the test.
    if (puppet_master_)
        getLocalPlayer()->decayFloodProtection();
}
