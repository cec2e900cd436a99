// The GUI library's OpenGL renderer pulls in GLEW, which must come before any
// other GL header (OSG's among them).
#include <CEGUI/RendererModules/OpenGL/GLRenderer.h>

#include "app/TankApp.h"

#include <cstdio>
#include <sys/stat.h>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "Color.h"
#include "Console.h"
#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "Scheduler.h"
#include "VariableWatcher.h"
#include "Vector2d.h"
#include "app/ClientServices.h"
#include "effects/EffectManager.h"
#include "app/GUIConsole.h"
#include "screens/GUIMatchSummarySoccer.h"
#include "hud/GameHud.h"
#include "modes/GameLogicClientCommon.h"
#include "app/GUIProfiler.h"
#include "gui/Gui.h"
#include "screens/InGameScreens.h"
#include "scene/LodUpdater.h"
#include "menus/MainMenu.h"
#include "models/ModelManager.h"
#include "scene/PhysicsDebugDrawer.h"
#include "scene/SceneManager.h"
#include "app/SdlApp.h"
#include "render/SkyDome.h"
#include "sound/SoundManager.h"
#include "effects/ParticleEffectNode.h"
#include "sound/SoundEffectNode.h"
#include "sound/SoundSource.h"
#include "replication/ServerConnection.h"
#include "visuals/TankVisualEffects.h"
#include "terrain/TerrainVisual.h"
#include "render/TextureManager.h"
#include "scene/UserData.h"
#include "hud/VariableWatcherVisual.h"
#include "input/InputHandler.h"
#include "lobby/MasterServerPunchthrough.h"
#include "network/ClientToServerCommands.h"
#include "network/NetworkStatistics.h"
#include "network/PacketLogging.h"
#include "network/TrafficCounters.h"
#include "network/VersionInfo.h"
#include "ovm/LevelData.h"
#include "profiler/Profiler.h"
#include "udpeer/Peer.h"

namespace
{
constexpr const char* CONSOLE_STATE_FILE = "console_client.txt";
// Milliseconds the peer waits for its goodbyes to leave at the end.
constexpr std::uint32_t SHUTDOWN_WAIT_MS = 300;
constexpr std::uint32_t UNRELIABLE_TIMEOUT_MS = 400;
// Every frame starts from a clean picture: the colour (under the sky, in the
// level's fog colour), the depth, and the stencil, with which the minimap
// masks its circle and which must not keep the circle of an earlier window
// size.
constexpr unsigned SCENE_CLEAR_MASK = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// The switches of "render_shapes" and "render_replay_shapes": once per
// process, in the console's own group, because the console keeps them.
bool s_render_shapes = false;
bool s_render_replay_shapes = false;

// What the game modes show through the program's scene and sound.
void installGameLogicServices()
{
    // Apart from the pointer to the input handler, these services look up the singletons when they
    // are called and hold nothing of a particular game. That is why the destructor leaves them
    // installed, unlike the screen services.
    GameLogicClientCommon::Services& services = GameLogicClientCommon::services();
    services.input_actions = &input_handler::InputHandler::instance();
    services.play_sound = [](const std::string& sound, const Vector& position, float rolloff, float gain) {
        osg::ref_ptr<SoundSource> source = SoundManager::instance().playSound(sound, position, rolloff);
        // A negative gain means that the source keeps its own; 0 is a real value and silences it.
        // The sound may also yield no source, hence the first test.
        if (source.valid() && gain >= 0.0f)
            source->setGain(gain);
    };
    services.set_ambient = [](float level) { SceneManager::instance().setAmbient(level); };
    services.set_fog = [](const Vector& colour, float offset, float density) {
        SceneManager& scene = SceneManager::instance();
        scene.setFog(colour, offset, density);
        // Where neither sky nor terrain is drawn the player sees the level's
        // haze, never what an earlier frame left there.
        scene.setClearColor(colour, SCENE_CLEAR_MASK);
    };
    services.set_light_direction = [](const Vector& direction) {
        SceneManager::instance().setLightDirection(direction);
    };
    services.insert_node = [](osg::Node* node) { SceneManager::instance().insertNode(node); };
    services.remove_node = [](osg::Node* node) { SceneManager::instance().removeNodeDeferred(node); };
    services.show_sky = [](const std::string& model) { return std::make_shared<SkyDome>(model); };
    services.show_terrain = [](const terrain::TerrainDataClient* terrain,
                               const std::vector<ovm::DetailTexture>& details, const std::string& level) {
        osg::ref_ptr<terrain::TerrainVisual> visual = new terrain::TerrainVisual;
        visual->createGrids(terrain);
        visual->initStateSet(details, level);
        // OSG counts references inside the object, so this extra one stands for the shared_ptr and
        // keeps the terrain alive when the local ref_ptr ends. The deleter gives it back instead
        // of calling delete, and takes the terrain out of the scene first, because unref() may
        // destroy it.
        visual->ref();
        return std::shared_ptr<void>(visual.get(), [](void* p) {
            auto* shown = static_cast<terrain::TerrainVisual*>(p);
            shown->removeFromScene();
            shown->unref();
        });
    };
}

// The game modes' one-off effects (hits, collisions, goals) below the scene
// root, facing along the contact normal. An effect that cannot be loaded
// costs the effect, not the game.
void installEffectService()
{
    GameLogicClientCommon::services().create_effect = [](const std::string& effect, const Vector& position,
                                                         const Vector& normal, float gain) {
        try
        {
            const EffectManager::Nodes nodes = EffectManager::instance().createEffectOriented(
                effect, position, normal, false, SceneManager::instance().getRootNode());
            // The gain test is part of the loop's condition: with a negative gain no pass runs and
            // the effect's sounds keep their own gain.
            for (unsigned i = 0; gain >= 0.0f && i < nodes.second->getNumChildren(); ++i)
                nodes.second->getSoundSource(i)->setGain(gain);
        }
        catch (Exception& e)
        {
            s_log << Log::error << "Effect " << effect << " is left out: " << e.getMessage() << "\n";
        }
    };
}

// The in-game screens below the game task's root window. The GUI library's
// errors (a missing layout or widget) end the level's loading with their
// message.
void installScreenServices(CEGUI::Window* root)
{
    GameLogicClientCommon::Services& services = GameLogicClientCommon::services();
    // Both functions keep the plain window pointer, so the destructor clears them before the
    // window goes.
    services.create_screens = [root](PuppetMasterClient* puppet_master,
                                     bool soccer) -> std::unique_ptr<GameScreens> {
        try
        {
            return std::make_unique<InGameScreens>(puppet_master, root, soccer);
        }
        catch (CEGUI::Exception& e)
        {
            throw Exception("The in-game screens could not be made: ") << e.getMessage().c_str();
        }
    };
    services.create_match_summary =
        [root](PuppetMasterClient* puppet_master) -> std::unique_ptr<MatchSummary> {
        try
        {
            return std::make_unique<GUIMatchSummarySoccer>(puppet_master, root);
        }
        catch (CEGUI::Exception& e)
        {
            throw Exception("The match summary could not be made: ") << e.getMessage().c_str();
        }
    };
}

// Puts one space between the words, whatever spacing was typed: {"a", "b"} gives "a b", and an
// empty list gives an empty line.
std::string join(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
    {
        if (!line.empty())
            line += ' ';
        line += word;
    }
    return line;
}

// stat() also succeeds for a folder, so any entry of that name counts as taken.
bool fileExists(const std::string& name)
{
    struct stat info;
    return ::stat(name.c_str(), &info) == 0;
}

// The frame buffer as prefix + six-digit number + ".jpg". The number starts
// at 0 for each new prefix and skips files that exist. Folders are not made.
void writeScreenshot(const std::string& prefix)
{
    // The numbering lasts across calls, so names already tried are not tested again. With 000000
    // and 000001 present, the first call writes 000002 and the next one starts looking at 000003.
    static std::string last_prefix;
    static unsigned counter = 0;
    if (prefix != last_prefix)
    {
        last_prefix = prefix;
        counter = 0;
    }
    std::string name;
    do
    {
        char number[16];
        std::snprintf(number, sizeof(number), "%06u", counter++);
        name = prefix + number + ".jpg";
    } while (fileExists(name));

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // An empty viewport has no pixels to read, so no file is written.
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGB, GL_UNSIGNED_BYTE);
    if (!osgDB::writeImageFile(*image, name))
        s_log << Log::error << "Could not write the screenshot " << name << "\n";
}
} // namespace

// Builds the parts in the order in which they need each other: the peer, the scene, the windows
// and the HUD, then the logic client that takes the peer and the HUD, then the connection that
// takes the peer and the client. No connection is opened yet; connectDirectly() or
// connectWithPunchthrough() does that afterwards.
TankApp::TankApp(MainMenu* parent, std::uint32_t player_data1, std::uint32_t player_data2)
    : MetaTask("TankApp"), parent_(parent), peer_(std::make_unique<udpeer::Peer>()),
      player_data1_(player_data1), player_data2_(player_data2)
{
    // The network library's complaints and their counts go to the client's
    // log, as the server's go to its.
    network::routeNetworkLibraryLog();
    statistics_ = std::make_unique<network::NetworkStatistics>(peer_.get());
    s_log << Log::debugClass('i') << "TankApp constructor\n";
    weapon_effects_ = std::make_unique<TankVisualEffects>();
    // Only a plain pointer is published; the destructor sets it back to null before the effects
    // are deleted.
    setWeaponEffects(weapon_effects_.get());

    SceneManager& scene = SceneManager::instance();
    scene.initScene();
    scene.setClearColor(Vector(0.0f, 0.0f, 0.0f), SCENE_CLEAR_MASK);

    console_ = std::make_unique<GUIConsole>(root_window_);
    profiler_ = std::make_unique<GUIProfiler>(root_window_,
                                              [] { return SceneManager::instance().updateStatistics(); });
    // The HUD comes before the logic client, which takes a reference to it. The function reads
    // manager_ only when a chat line is sent, so it may be made while manager_ is still empty, but
    // must not be called until the client exists.
    hud_ = std::make_unique<GameHud>([this](const std::string& text) { manager_->sendChat(text); });
    // Owned by the HUD's scene graph from here on.
    new VariableWatcherVisual();
    installGameLogicServices();
    installClientServices();
    installEffectService();
    installScreenServices(root_window_);
    // The services get the address of a member, so a summary can outlast the level's logic that
    // made it. The destructor has to clear the address before the member goes.
    GameLogicClientCommon::services().waiting_match_summary = &waiting_summary_;
    PuppetMasterClient::Hooks hooks;
    hooks.input_actions = &input_handler::InputHandler::instance();
    hooks.camera = &scene.getCamera();
    // Each level's folder keeps the list of what its play loaded, and the next
    // load of the level brings the caches to that list.
    hooks.resource_caches = {&TextureManager::instance(), &SoundManager::instance(),
                             &EffectManager::instance(), &ModelManager::instance()};
    // Every model of a level goes with it; the next level's register anew.
    hooks.clear_lod = [] { LodUpdater::instance().clear(); };
    manager_ = std::make_unique<PuppetMasterClient>(peer_.get(), *hud_, hooks);
    joinWeaponEffects(*weapon_effects_, *manager_);

    ServerConnection::Reactions reactions;
    reactions.connection_set_up = [this](const udpeer::SystemAddress& server) { onConnectionSetUp(server); };
    reactions.ready_requested = [this] { onReadyRequested(); };
    connection_ = std::make_unique<ServerConnection>(*peer_, *manager_, *this, std::move(reactions),
                                                     player_data1_, player_data2_);

    network::registerNetSummaryCommand(fp_group_);

    // Functions that capture this are registered under fp_group_, and the destructor's
    // deregisterAll() ends them together. A new console function belongs in the same group, or it
    // would outlive the game it calls.
    Console& console = Console::instance();
    console.addFunction(
        "sset", [this](const std::vector<std::string>& args) { return sset(args); },
        [&console](const std::vector<std::string>& args) { return console.completeVariableName(args); },
        fp_group_);
    console.addFunctionWithoutArgs(
        "toggleWireframeMode", [] { SceneManager::instance().toggleWireframe(); }, fp_group_);
    console.addFunction(
        "startCapturing", [this](const std::vector<std::string>& args) { return startCapturing(args); },
        emptyCompletionList, fp_group_);
    console.addFunctionWithoutArgs(
        "toggleProfiler", [this] { profiler_->toggle(); }, fp_group_);
    console.addFunction(
        "rcon", [this](const std::vector<std::string>& args) { return rcon(args); }, emptyCompletionList,
        fp_group_);

    // The network is served in every frame from the start, while the physics task is added only
    // when a connection has been set up.
    Scheduler::instance().addFrameTask([this](float) { handleNetwork(); }, "TankAppClient::handleNetwork",
                                       fp_group_);

    input_handler::InputHandler::instance().registerAction(
        "Take Screenshot", input_handler::PlainCallback([this] { takeScreenshot(); }), fp_group_);
    input_handler::InputHandler::instance().registerAction(
        "Talk", input_handler::PlainCallback([this] { startChat(); }), fp_group_);

    peer_->setMtuSize(
        static_cast<std::uint16_t>(*GlobalParameters::instance().get<unsigned>("client.network.mtu_size")));
    peer_->setOccasionalPing(true);
    peer_->setUnreliableTimeout(UNRELIABLE_TIMEOUT_MS);
}

TankApp::~TankApp()
{
    s_log << Log::debugClass('d') << "TankApp destructor\n";
    // The state is stored first, while this game's console functions are still registered.
    // onConnectionSetUp() schedules the reading of the same file.
    Console::instance().storeState(CONSOLE_STATE_FILE);
    // The peer stops here, but the object stays until the end, because the connection, the logic
    // client and the statistics were all given it.
    peer_->shutdown(SHUTDOWN_WAIT_MS);
    if (*GlobalParameters::instance().get<bool>("client.log.print_network_summary"))
        s_log << network::printNetSummary();
    // The connection holds references to the logic client and to this task, so it goes before
    // manager_.
    connection_.reset();
    // The weapons' calls into the client's logic end before the client.
    weapon_effects_->setRevealHandler(nullptr);
    weapon_effects_->setHitHandler(nullptr);
    manager_.reset();
    // The screens' parent window goes with this task.
    GameLogicClientCommon::services().create_screens = nullptr;
    GameLogicClientCommon::services().create_match_summary = nullptr;
    // A summary handed on between levels lives in the screens' window too.
    GameLogicClientCommon::services().waiting_match_summary = nullptr;
    waiting_summary_.reset();
    setWeaponEffects(nullptr);
    weapon_effects_.reset();
    // Its geode leaves the scene, which goes next.
    hud_.reset();
    // Back to a fresh viewer without a scene: the next game builds its own
    // on it.
    SceneManager::instance().resetViewer();
    unloadKeymaps();
    SdlApp& app = SdlApp::instance();
    // The focus passes to the menu only when this task has it; a task that is already focused
    // keeps it.
    if (app.getCurrentTask() == this && parent_)
        parent_->focus();
    statistics_.reset();
    // The registered functions reach profiler_ and console_, so they are withdrawn before these
    // two are deleted.
    fp_group_.deregisterAll();
    profiler_.reset();
    console_.reset();
    // The peer goes after everything that may still send through it.
    peer_.reset();
}

void TankApp::unloadKeymaps()
{
    // This runs from the destructor, where an escaping exception would end the program, so a
    // failure is only logged. The file and the two keymap names must match those that
    // onReadyRequested() loads.
    try
    {
        const std::string file = getUserConfigFile(false);
        input_handler::InputHandler::instance().unloadKeymap(file, "default_keymap");
        input_handler::InputHandler::instance().unloadKeymap(file, "configurable_keymap");
    }
    catch (Exception& e)
    {
        s_log << Log::warning << e.getMessage() << "\n";
    }
}

void TankApp::attachVersionHandshake()
{
    // The plug-in owns itself: it deletes itself when its handshake ends.
    peer_->attachPlugin(new network::VersionHandshakePlugin(network::ClientVersionCallback(
        [](const VersionInfo& server) { return ServerConnection::acceptServerVersion(server); })));
}

void TankApp::connectDirectly(const std::string& host, unsigned port)
{
    s_log << Log::debugClass('m') << "Connecting without punchthrough\n";
    const bool started = peer_->startup(1, 0);
    // The range is checked before the cast, which would otherwise cut a port of 70000 down to
    // 4464. The operands run from left to right, so connect() is tried only after a successful
    // startup() and with a port that fits; any failure ends in the one exception below.
    if (started && port <= 0xFFFF && peer_->connect(host, static_cast<std::uint16_t>(port)))
    {
        attachVersionHandshake();
        return;
    }
    throw Exception("Connection attempt to: ") << host << ":" << port << " failed!";
}

void TankApp::connectWithPunchthrough(const udpeer::SystemAddress& server, std::uint16_t port)
{
    s_log << Log::debugClass('m') << "Connecting WITH punchthrough\n";
    peer_->setMaximumIncomingConnections(1);
    if (!peer_->startup(2, 0))
        throw Exception("Connection attempt to: ") << server.toString() << " failed!";
    network::master::MasterServerPunchthrough::create(peer_.get())->connect(server, port);
    attachVersionHandshake();
}

bool TankApp::isConnected() const { return connection_->isConnected(); }

bool TankApp::isLevelLoaded() const { return connection_->isLevelLoaded(); }

void TankApp::handleNetwork()
{
    profiler::ProfileScope scope("TankApp::handleNetwork");
    connection_->handleNetwork();
}

void TankApp::onConnectionSetUp(const udpeer::SystemAddress& server)
{
    if (parent_)
    {
        // The screen is drawn by an explicit render() call, so that the text shows now and does
        // not wait for the menu's next turn in the main loop.
        parent_->showLoadingScreen("Connecting... \nConnection accepted from: " + server.toString() +
                                   " \nLoading...");
        parent_->render();
        parent_->pauseMusic(false);
    }
    const float physics_fps = *GlobalParameters::instance().get<float>("physics.fps");
    Scheduler& scheduler = Scheduler::instance();
    // The period is the inverse of the configured rate: 50 steps per second give 0.02 seconds. The
    // task starts here and not in the constructor, so the client is not stepped before a server
    // has accepted it.
    scheduler.addTask([this](float dt) { handlePhysics(dt); }, 1.0f / physics_fps, "TankApp::handlePhysics",
                      fp_group_);
    // The console's state is read back one second later, as a single event outside this call. Its
    // group lets the destructor cancel it if the game ends earlier.
    scheduler.addEvent([](void*) { Console::instance().restoreState(CONSOLE_STATE_FILE); }, 1.0f, nullptr,
                       "Console::restoreState", fp_group_);
}

void TankApp::onReadyRequested()
{
    const std::string file = getUserConfigFile(false);
    // The player's file was made from the template: an entry of it that
    // names no key gets the template's binding back.
    const std::string fallback = joinPath(CONFIG_PATH, USER_CONFIG_TEMPLATE_FILE);
    // Both keymaps are loaded before the focus is taken, so the first key that reaches this task
    // already finds its binding.
    input_handler::InputHandler::instance().loadKeymap(file, "default_keymap", fallback);
    input_handler::InputHandler::instance().loadKeymap(file, "configurable_keymap", fallback);
    focus();
}

void TankApp::handlePhysics(float dt)
{
    profiler::ProfileScope scope("TankApp::handlePhysics");
    // Watched variables are sampled at the physics rate and before the step, so they show the
    // state that the previous step left.
    VariableWatcher::instance().updateAll();
    manager_->frameMove(dt);
}

// Effects are not spawned while the game is in the background; the effect
// manager that honours that switch is not part of the client yet.
void TankApp::onFocusGained() { EffectManager::instance().setSuppressed(false); }

// While the menu is shown over the game, effects are spawned without their
// particles and sounds.
void TankApp::onFocusLost() { EffectManager::instance().setSuppressed(true); }

// ---- console functions and actions ----------------------------------------------

std::string TankApp::rcon(const std::vector<std::string>& args)
{
    if (args.empty())
        return "Invalid number of arguments.";
    network::RconCmd command(join(args));
    command.send(peer_.get());
    // The command has only been sent, so there is no answer to return. For an empty result
    // GUIConsole::execute() shows the typed command instead.
    return std::string();
}

std::string TankApp::sset(const std::vector<std::string>& args)
{
    // The same assignment goes to the server and is then run here, so "sset a 5" sends "set a 5"
    // and also executes it in the local console. The returned text is the local result; the
    // server's answer is not waited for.
    const std::string line = "set " + join(args);
    network::RconCmd command(line);
    command.send(peer_.get());
    // The value may be a password: the log keeps it masked.
    s_log << "ServerSet: " << Console::maskSecrets(line) << "\n";
    std::vector<std::string> words;
    words.push_back("set");
    words.insert(words.end(), args.begin(), args.end());
    std::string local;
    for (const std::string& word : words)
        local += (local.empty() ? "" : " ") + word;
    return Console::instance().executeCommand(local);
}

std::string TankApp::startCapturing(const std::vector<std::string>& args)
{
    // A name that is not empty is the mark of a running capture, here and in takeScreenshot().
    // Only one can run, as there is a single task handle to stop it with.
    if (!capture_name_.empty())
        return "Currently capturing" + capture_name_;
    if (args.size() != 1)
        return "Please specify movie name.";
    capture_name_ = args.front();
    capture_task_ =
        Scheduler::instance().addFrameTask([this](float) { writeFrame(); }, "writeFrame", fp_group_);
    // The mouse goes back to the game and the console is hidden, so that it does not cover the
    // pictures. toggle() flips the state, so this relies on the command having been typed in the
    // open console.
    SdlApp::instance().captureMouse(true, false);
    console_->toggle();
    return "capturing...";
}

// Runs once per frame with an unchanged prefix, so the numbers run on: a capture named "x" starts
// at movies/x000000.jpg if that name is free.
void TankApp::writeFrame() { writeScreenshot("movies/" + capture_name_); }

void TankApp::stopCapturing()
{
    Scheduler::instance().removeTask(capture_task_, fp_group_);
    capture_task_ = -1;
    s_log << "stopped capturing " << capture_name_ << "\n";
    // The name is cleared after the log line that prints it; from here on a new capture may start.
    capture_name_.clear();
}

void TankApp::takeScreenshot()
{
    // While a capture runs, the screenshot key ends it and takes no picture of its own.
    if (!capture_name_.empty())
        stopCapturing();
    else
        writeScreenshot("screenshots/");
}

// ---- rendering and input ----------------------------------------------------------

void TankApp::render()
{
    // Without a level's logic there is no camera to draw from. The buffers are not swapped either,
    // so the picture shown last stays on the screen.
    GameLogicClient* logic = manager_->getGameLogic();
    if (!logic)
        return;
    {
        profiler::ProfileScope scope("TankApp::renderCallback");
        // The flag belongs to the process and not to this object, so a second game does not
        // register the variables again. The console's global group keeps them when fp_group_ is
        // deregistered.
        static bool variables_registered = false;
        if (!variables_registered)
        {
            variables_registered = true;
            Console& console = Console::instance();
            console.addVariable("render_shapes", &s_render_shapes, console.getGlobalFpGroup());
            console.addVariable("render_replay_shapes", &s_render_replay_shapes, console.getGlobalFpGroup());
        }
        SceneManager& scene = SceneManager::instance();
        scene.getCamera().setTransform(logic->getCameraTransform());
        if (!s_render_shapes && !s_render_replay_shapes)
        {
            scene.render();
        }
        else
        {
            Matrix projection;
            scene.getCamera().getProjectionMatrix(projection);
            Matrix view;
            // The camera's transform places it in the world, while OpenGL needs the way from the
            // world to the camera, hence the inverse: a camera at x = 10 shifts the world by -10.
            scene.getCamera().getTransform().getInverse(view);
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixf(projection.m_);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(view.m_);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // The lights, depth test and culling set below are for the shapes alone. glPopAttrib()
            // restores the earlier state before the GUI is drawn.
            glPushAttrib(GL_ALL_ATTRIB_BITS);
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            glEnable(GL_LIGHT1);
            // By OpenGL's defaults only GL_LIGHT0 has a diffuse colour other than black, so
            // GL_LIGHT1 would add no light without this.
            const GLfloat diffuse[4] = {0.4f, 0.4f, 0.4f, 1.0f};
            glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
            const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_CULL_FACE);
            // render_shapes wins when both switches are on. Without a simulator the picture stays
            // cleared, with only the GUI on it.
            const physics::OdeSimulator* simulator = s_render_shapes
                                                         ? manager_->getGameState()->getSimulator()
                                                         : manager_->getLocalPlayer()->getReplaySimulator();
            if (simulator)
                PhysicsDebugDrawer::draw(*simulator);
            glPopAttrib();
        }
        // The GUI comes after either kind of picture, so that it lies on top.
        Gui::instance().render();
    }
    // The scope above has closed by now, so the time spent in the swap, which may include waiting
    // for the display, is booked apart from the drawing.
    profiler::ProfileScope scope("SDL_GL_SwapBuffers");
    SDL_GL_SwapBuffers();
}

void TankApp::startChat()
{
    // From now on keyDown() gives each key to the HUD, until handleChatKey() answers true. Key
    // repeat is on for the same span, so that a held key repeats while typing.
    chat_mode_ = true;
    SdlApp::instance().enableKeyRepeat(true);
    hud_->startChat();
}

void TankApp::keyDown(SDL_keysym key)
{
    SdlApp& app = SdlApp::instance();
    // While the player types, every key belongs to the chat entry.
    if (chat_mode_)
    {
        if (hud_->handleChatKey(key.scancode, key.sym, key.mod, key.unicode))
        {
            chat_mode_ = false;
            app.enableKeyRepeat(false);
        }
        return;
    }
    // The GUI sees a key before the bindings do, with one exception: if the console is open while
    // the mouse is captured, the player is steering, and the key skips the GUI.
    if (!(console_->isVisible() && app.isMouseCaptured()) && Gui::instance().injectKeyDown(key))
        return;
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    // Set before onKeyDown(), so that the handler has the modifiers held at this very press.
    input.setModifierState(static_cast<std::uint16_t>(key.mod));
    if (input.onKeyDown(static_cast<std::uint16_t>(key.sym)))
        return;
    // Escape and Ctrl+Q are reached only when no binding used the key, so a player's own binding
    // of either takes precedence.
    if (key.sym == SDLK_ESCAPE)
    {
        app.captureMouse(false, false);
        if (parent_)
        {
            parent_->showStartWindow();
            parent_->focus();
        }
        return;
    }
    if (key.sym == SDLK_q && (key.mod & KMOD_CTRL))
        app.quit();
}

void TankApp::keyUp(SDL_keysym key)
{
    if (Gui::instance().injectKeyUp(key))
        return;
    input_handler::InputHandler::instance().onKeyUp(static_cast<std::uint16_t>(key.sym));
}

void TankApp::mouseButtonDown(const SDL_MouseButtonEvent& button)
{
    SdlApp& app = SdlApp::instance();
    // Read once before anything changes it: captureMouse() below alters the state, and the
    // decision has to rest on how things stood when the button went down.
    const bool captured = app.isMouseCaptured();
    // A captured pointer steers the game, so the GUI is offered the click only while the pointer
    // is free.
    if (!captured && Gui::instance().injectMouseButtonDown(button))
        return;
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    switch (button.button)
    {
    case SDL_BUTTON_LEFT:
        // A left or right click with a free pointer only captures the mouse. It triggers no
        // action, so clicking back into the game does not fire a weapon bound to that button.
        if (captured)
            input.onKeyDown(KEY_LEFT_BUTTON);
        else
            app.captureMouse(true, false);
        break;
    case SDL_BUTTON_MIDDLE:
        input.onKeyDown(KEY_MIDDLE_BUTTON);
        break;
    case SDL_BUTTON_RIGHT:
        if (captured)
            input.onKeyDown(KEY_RIGHT_BUTTON);
        else
            app.captureMouse(true, false);
        break;
    default:
        break;
    }
}

void TankApp::mouseButtonUp(const SDL_MouseButtonEvent& button)
{
    if (!SdlApp::instance().isMouseCaptured() && Gui::instance().injectMouseButtonUp(button))
        return;
    input_handler::InputHandler& input = input_handler::InputHandler::instance();
    switch (button.button)
    {
    // A release is passed on without asking how its press was used. After a click that only
    // captured the mouse, the input handler therefore gets a release for which it saw no press.
    case SDL_BUTTON_LEFT:
        input.onKeyUp(KEY_LEFT_BUTTON);
        break;
    case SDL_BUTTON_MIDDLE:
        input.onKeyUp(KEY_MIDDLE_BUTTON);
        break;
    case SDL_BUTTON_RIGHT:
        input.onKeyUp(KEY_RIGHT_BUTTON);
        break;
    default:
        break;
    }
}

void TankApp::mouseMotion(const SDL_MouseMotionEvent& motion)
{
    SdlApp& app = SdlApp::instance();
    if (!app.isMouseCaptured())
    {
        Gui::instance().injectMouseMotion(motion);
        return;
    }
    // The same whole-number centre serves the comparison and the warp, so an odd size still
    // matches exactly: a width of 1025 gives 512 in both places.
    const int centre_x = static_cast<int>(app.getWidth() / 2);
    const int centre_y = static_cast<int>(app.getHeight() / 2);
    // The echo of the pointer's own warp to the centre.
    if (motion.x == centre_x && motion.y == centre_y)
        return;
    const bool invert = *GlobalParameters::instance().get<bool>("camera.invert_mouse");
    // SDL counts y downwards, so the sign is turned to make an upward movement positive: yrel -5
    // becomes 5, and with the mouse inverted it stays -5. The setting is read at each motion, so a
    // change counts at once.
    const float vertical = invert ? static_cast<float>(motion.yrel) : -static_cast<float>(motion.yrel);
    input_handler::InputHandler::instance().onMouseMotion(
        Vector2d(static_cast<float>(motion.x), static_cast<float>(motion.y)),
        Vector2d(static_cast<float>(motion.xrel), vertical));
    // The pointer returns to the centre after each motion, because at the window's edge it could
    // move no further and the relative motion would stop. The warp causes a motion event of its
    // own, which the comparison above drops.
    SDL_WarpMouse(static_cast<Uint16>(centre_x), static_cast<Uint16>(centre_y));
}

void TankApp::resize(unsigned width, unsigned height)
{
    s_log << Log::debugClass('i') << "Resize to " << width << "x" << height << "\n";
    // Only the scene manager is handed the new size here; mouseMotion() asks SdlApp for the size
    // each time it needs the centre.
    SceneManager::instance().setWindowSize(width, height);
}
