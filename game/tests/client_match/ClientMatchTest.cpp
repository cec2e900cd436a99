#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <osg/Group>
#include <osg/Image>
#include <osg/NodeVisitor>
#include <osgParticle/Emitter>
#include <osgParticle/ParticleSystem>

#include "Console.h"
#include "objects/Controllable.h"
#include "objects/GameState.h"
#include "ImageCompare.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "UnusedPort.h"
#include "players/PlayerInput.h"
#include "players/RemotePlayer.h"
#include "bots/BotSteering.h"
#include "effects/ParticleManager.h"
#include "hud/GameHudTank.h"
#include "hud/GameHudTankSoccer.h"
#include "hud/GameHudTankVexa.h"
#include "modes/GameLogicClientCommon.h"
#include "hud/HudTextElement.h"
#include "hud/ModeTankHud.h"
#include "scene/NodeMasks.h"
#include "models/RigidBodyVisual.h"
#include "scene/SceneManager.h"
#include "sound/SoundManager.h"
#include "sound/SoundSource.h"
#include "rules/GameCommands.h"
#include "terrain/TerrainData.h"
#include "udpeer/BitStream.h"
#include "rules/PlayerScore.h"
#include "rules/Score.h"
#include "rules/Team.h"
#include "rules/TeamScore.h"
#include "tanks/Tank.h"
#include "app/TankApp.h"

namespace
{

using namespace client_program_test;

// A fresh user folder with the template's settings and key maps and the
// window size given.
std::filesystem::path prepareUserFolder(unsigned width = 1024, unsigned height = 768)
{
    return userHomeFromTemplate(
        "ombrel-home", "<section name=\"client.app\"><variable name=\"initial_window_width\" value=\"" +
                           std::to_string(width) +
                           "\" type=\"unsigned\" /><variable name=\"initial_window_height\" value=\"" +
                           std::to_string(height) + "\" type=\"unsigned\" /></section>\n");
}

// The picture at the size the references are kept in.
osg::ref_ptr<osg::Image> reduced(const osg::Image& frame)
{
    osg::ref_ptr<osg::Image> small = new osg::Image(frame, osg::CopyOp::DEEP_COPY_ALL);
    small->scaleImage(256, 192, 1);
    return small;
}

// Looks straight down on the level from high above its middle, and takes the
// picture.
osg::ref_ptr<osg::Image> grabFromAbove(TankApp& game, GameLogicClientCommon& logic, const Vector& place)
{
    logic.setControlMode(GameLogicClientCommon::CM_CAMERA, false);
    logic.getCamera().setMode(SpectatorCamera::SCM_FREE, false);
    Matrix view;
    view.loadOrientation(Vector(0.0f, -1.0f, -0.01f), Vector(0.0f, 1.0f, 0.0f));
    view.setTranslation(place);
    logic.getCamera().setTransform(view);
    return grabGameFrame(game);
}

// The client joins a deathmatch on the dedicated server through the main
// menu's join path, takes part in the match, drives its tank forward with the
// key bound to "Accelerate" pushed into the program's event queue, and the
// server agrees that the tank moved: with every correction taken as the
// server sends it, the tank stays where it drove to.
TEST(ClientMatchTest, JoinsADeathmatchAndDrivesItsTankWhereTheServerSeesIt)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = prepareUserFolder();
    ASSERT_FALSE(home.empty());
    const std::filesystem::path artifacts = std::filesystem::current_path();
    const std::filesystem::path server_folder = freshFolder("ombreld-run");

    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const pid_t server = startServer(OMBRELD_BINARY, port, server_folder);
    ASSERT_GT(server, 0);

    struct Seen
    {
        std::string level;
        bool joined = false;
        Vector start;
        Vector end;
        bool drove = false;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 0;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    const int status = runClientJoining(port, std::chrono::seconds(120), [&](const ProgramView& view) {
        LocalPlayer* local = view.local;
        if (stage == 0 && view.logic && teamSelectionShown(view))
        {
            seen.level = view.logic->getLevelName();
            pressKey(SDLK_1);
            stage = 1;
        }
        else if (stage == 1 && local->getControllable())
        {
            seen.joined = true;
            seen.start = local->getControllable()->getPosition();
            pushKey(SDLK_w, true);
            since = std::chrono::steady_clock::now();
            stage = 2;
        }
        else if (stage == 2 && seconds() > 3.0f)
        {
            pushKey(SDLK_w, false);
            // From now on the client takes every state the server sends.
            LocalPlayer::forceCorrection() = true;
            since = std::chrono::steady_clock::now();
            stage = 3;
        }
        else if (stage == 3 && seconds() > 2.0f && local->getControllable())
        {
            seen.end = local->getControllable()->getPosition();
            seen.drove = true;
            // The level's bodies around the start positions, seen from
            // straight above.
            Console::instance().executeCommand("set render_shapes 1");
            seen.frame = grabFromAbove(*view.game, *view.logic, Vector(256.0f, 70.0f, 280.0f));
            Console::instance().executeCommand("set render_shapes 0");
            LocalPlayer::forceCorrection() = false;
            return false;
        }
        return true;
    });
    stopServer(server);
    LocalPlayer::forceCorrection() = false;

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    EXPECT_EQ(seen.level, "training_ground") << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    ASSERT_TRUE(seen.joined) << "stage " << stage;
    EXPECT_NE(log.find("MSG: You have joined the match."), std::string::npos);
    ASSERT_TRUE(seen.drove);
    const float distance = (seen.end - seen.start).length();
    EXPECT_GT(distance, 3.0f) << "from " << seen.start << " to " << seen.end;
    ASSERT_TRUE(seen.frame.valid());
    osgDB::writeImageFile(*seen.frame, (artifacts / "client_match_screenshot.png").string());
    // The tank's start position is drawn at random: a few pixels differ.
    EXPECT_EQ(compareWithReference(*reduced(*seen.frame),
                                   std::string(OMBREL_REFERENCE_DIR) + "/client_match_reference.png", 40,
                                   0.05, 8.0),
              "");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(server_folder, ignored);
}

// Holds the driving keys that take the local tank toward a point, chosen as a
// bot chooses its buttons; each key is pushed only when its state changes.
class Driver
{
public:
    // Stops short of the point so as not to ram what stands there.
    void toward(const Controllable& tank, const Vector& target)
    {
        PlayerInput input;
        const Vector p = tank.getTransform(false).inverseTransformPoint(target);
        if (p.length() > STOP_DISTANCE)
            BotSteering::steer(BotSteering::steeringDegrees(p), true, input);
        hold(input);
    }
    void release() { hold(PlayerInput()); }

private:
    static constexpr float STOP_DISTANCE = 15.0f;

    void hold(const PlayerInput& input)
    {
        set(SDLK_w, input.accelerate_);
        set(SDLK_s, input.decelerate_);
        set(SDLK_a, input.turn_left_);
        set(SDLK_d, input.turn_right_);
    }
    void set(SDLKey key, bool down)
    {
        if (held_[key] == down)
            return;
        pushKey(key, down);
        held_[key] = down;
    }

    std::map<SDLKey, bool> held_;
};

// The tank of the nearest other player; null when no other has one.
Controllable* nearestOtherTank(PuppetMasterClient& client, const Vector& from)
{
    Controllable* nearest = nullptr;
    for (const RemotePlayer& player : client.getRemotePlayers())
    {
        Controllable* tank = player.getControllable();
        if (tank &&
            (!nearest || (tank->getPosition() - from).length() < (nearest->getPosition() - from).length()))
            nearest = tank;
    }
    return nearest;
}

// How many bodies of the client's game state are of the kind, and how many
// of those the client draws.
struct Drawn
{
    int bodies = 0;
    int drawn = 0;
};

Drawn drawnBodies(PuppetMasterClient& client, const std::function<bool(const RigidBody&)>& kind)
{
    Drawn count;
    for (const auto& entry : client.getGameState()->getGameObjects())
    {
        auto* body = dynamic_cast<RigidBody*>(entry.second.get());
        if (!body || !kind(*body))
            continue;
        ++count.bodies;
        auto* visual = dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(body->getUserData()));
        osg::Node* model = visual ? visual->getModelNode() : nullptr;
        if (model && model->getNodeMask() == NODE_MASK_VISIBLE)
            ++count.drawn;
    }
    return count;
}

bool isTank(const RigidBody& body) { return body.getType() == "Tank"; }

// Counts the living particles of the emitters below a node, hidden ones
// included.
class LiveParticleCounter : public osg::NodeVisitor
{
public:
    LiveParticleCounter() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
    {
        setNodeMaskOverride(0xffffffff);
    }
    void apply(osg::Node& node) override
    {
        if (auto* emitter = dynamic_cast<osgParticle::Emitter*>(&node))
            if (const osgParticle::ParticleSystem* system = emitter->getParticleSystem())
                live_ += system->numParticles() - system->numDeadParticles();
        traverse(node);
    }
    int live() const { return live_; }

private:
    int live_ = 0;
};

// The tank is drawn as it stands whenever it stands there: its spawn
// protection has ended and the last spark circling it has died away. The
// sparks' places differ from run to run, and a picture of the HUD with them
// behind it can only be compared loosely.
bool standsStill(Controllable& controllable)
{
    auto* tank = dynamic_cast<Tank*>(&controllable);
    if (!tank || tank->isInvincible())
        return false;
    auto* visual = dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(tank->getUserData()));
    osg::Node* model = visual ? visual->getModelNode() : nullptr;
    if (!model)
        return false;
    LiveParticleCounter counter;
    model->accept(counter);
    return counter.live() == 0;
}

// What the server leaves of a destroyed tank: the tank's model name with
// the appendix "-d".
bool isWreck(const RigidBody& body)
{
    const std::string& name = body.getName();
    return name.size() > 2 && name.compare(name.size() - 2, 2, "-d") == 0;
}

// Whether the mode made the real tank HUD of the kind and shows it.
template<class Hud>
bool showsTankHud(GameLogicClientCommon& logic)
{
    auto* hud = dynamic_cast<ModeTankHud*>(logic.getTankHud());
    return hud && dynamic_cast<Hud*>(&hud->getHud()) &&
           hud->getHud().getGroup()->getNodeMask() == NODE_MASK_VISIBLE;
}

bool inFirstPerson(GameLogicClientCommon& logic)
{
    return logic.getCamera().getMode() == SpectatorCamera::SCM_FIRST_PERSON;
}

// A player's line in the score as the server's log tells it: every kill line
// ("killer killed victim", debug class 'l') up to the first match result,
// with deathmatch's rules: a kill gives 2 points, a death without killer
// (a suicide) takes 1, an assist gives 1.
struct Record
{
    int kills = 0;
    int deaths = 0;
    int score = 0;
    bool operator==(const Record& o) const
    {
        return kills == o.kills && deaths == o.deaths && score == o.score;
    }
};

std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "kills " << r.kills << ", deaths " << r.deaths << ", score " << r.score;
}

// The server log up to the end of its first match, and that end's line.
std::string firstMatch(const std::string& log, std::string& result)
{
    const std::regex end_line("([^\\t\\n]*) has won the match\\.|Round draw\\.");
    std::smatch m;
    if (!std::regex_search(log, m, end_line))
        return log;
    result = m[0];
    return log.substr(0, std::size_t(m.position(0)));
}

std::map<std::string, Record> recordsFromServerLog(const std::string& match)
{
    std::map<std::string, Record> records;
    const std::string nobody = udpeer::UNASSIGNED.toString();
    const std::regex kill("([0-9.]+:[0-9]+) killed ([0-9.]+:[0-9]+)");
    for (auto it = std::sregex_iterator(match.begin(), match.end(), kill); it != std::sregex_iterator(); ++it)
    {
        const std::string killer = (*it)[1];
        const std::string victim = (*it)[2];
        ++records[victim].deaths;
        if (killer == victim || killer == nobody)
            --records[victim].score;
        else
        {
            ++records[killer].kills;
            records[killer].score += 2;
        }
    }
    const std::regex assist("([0-9.]+:[0-9]+) assisted in killing ");
    for (auto it = std::sregex_iterator(match.begin(), match.end(), assist); it != std::sregex_iterator();
         ++it)
        ++records[(*it)[1]].score;
    return records;
}

// The same lines as the client's score holds them.
std::map<std::string, Record> recordsOfClient(GameLogicClientCommon& logic)
{
    std::map<std::string, Record> records;
    for (const PlayerScore& line : logic.getScore().getPlayerScores())
    {
        if (!line.getPlayer())
            continue;
        Record& r = records[line.getPlayer()->getAddress().toString()];
        r.kills = line.getKills();
        r.deaths = line.getDeaths();
        r.score = line.getScore();
    }
    return records;
}

// A whole match of the client program against bots on the dedicated server:
// the server starts with the given level, mode, bots and time limit, its log
// lists the kills, and the test's watch runs every tenth of a second on the
// client's main loop until it quits the program.
class ClientBotMatchTest : public ::testing::Test
{
protected:
    // The server's remote console, which the watch may use as an operator
    // would (adding bots, shortening the match).
    static constexpr const char* RCON_PASSWORD = "match-test";
    static void rcon(const std::string& line) { Console::instance().executeCommand("rcon " + line); }
    // Once the player's connection is up: the operator's log-on to the
    // remote console and the first team chosen on the team selection screen;
    // false before.
    static bool joinFirstTeam(const ProgramView& view)
    {
        if (!teamSelectionShown(view))
            return false;
        rcon(std::string("passwd ") + RCON_PASSWORD);
        pressKey(SDLK_1);
        return true;
    }
    // Well within CTest's limit for the whole-program tests
    // (OMBREL_WHOLE_PROGRAM_TEST_TIMEOUT), so that a match that never ends
    // fails with this test's own message.
    static constexpr std::chrono::seconds WALL_DEADLINE{240};

    void SetUp() override
    {
        if (!useDisplay())
            GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
        // A smaller window: whole matches under a software renderer are
        // heavy enough.
        home_ = prepareUserFolder(640, 480);
        ASSERT_FALSE(home_.empty());
        server_folder_ = freshFolder("ombreld-run");
        ASSERT_FALSE(server_folder_.empty());
        port_ = unusedUdpPort();
        ASSERT_NE(port_, 0u);
    }

    void TearDown() override { removeRunFolders(HasFailure(), home_, server_folder_); }

    // Runs the match; answers the client's exit status. The watch sees the
    // program until the client's logic sees the match end; a second later
    // at_end gets the game and its logic, and the program quits.
    using Watch = std::function<void(const ProgramView&)>;
    using AtEnd = std::function<void(TankApp&, GameLogicClientCommon&)>;

    int play(const std::string& level_and_mode, float time_limit, unsigned bots, const Watch& watch,
             const AtEnd& at_end, std::vector<std::string> settings = {})
    {
        settings.insert(settings.end(), {"--server.settings.map_names=[[" + level_and_mode + "]]",
                                         "--server.settings.time_limit=" + std::to_string(time_limit),
                                         "--server.settings.bot_limit=" + std::to_string(bots),
                                         "--server.puppet_master.rcon_passwd=" + std::string(RCON_PASSWORD),
                                         "--server.log.debug_classes=l",
                                         // A client far behind on a loaded machine still sees
                                         // the match's end before the next level replaces it.
                                         "--server.logic.game_won_delay=60"});
        const pid_t server = startServer(OMBRELD_BINARY, port_, server_folder_, settings);
        if (server <= 0)
            return -1;
        auto over_since = std::chrono::steady_clock::now();
        const int status = runClientJoining(port_, WALL_DEADLINE, [&](const ProgramView& view) {
            if (view.logic && view.logic->isMatchOver() && !match_over_)
            {
                match_over_ = true;
                over_since = std::chrono::steady_clock::now();
            }
            if (!match_over_)
                watch(view);
            // The last score lines come before the result; a second more
            // lets any late one in.
            else if (std::chrono::steady_clock::now() - over_since > std::chrono::seconds(1))
            {
                at_end(*view.game, *view.logic);
                return false;
            }
            return true;
        });
        stopServer(server);
        return status;
    }

    std::string clientLog() const
    {
        const std::string log = readFile(home_ / "Brisvane/Tovix/log_client.txt");
        return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
    std::string serverLog() const { return readFile(server_folder_ / "log_server.txt"); }

    std::filesystem::path home_;
    std::filesystem::path server_folder_;
    unsigned port_ = 0;
    // The client's logic has seen the end of the match.
    bool match_over_ = false;
};

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

// The deaths the client's score counts for the local player.
int localDeaths(GameLogicClientCommon& logic, const LocalPlayer& local)
{
    const PlayerScore* score = logic.getScore().getPlayerScore(local.getAddress());
    return score ? score->getDeaths() : 0;
}

float secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<float>(now() - t).count();
}

// A deathmatch against four bots: the mode shows the real tank HUD once the
// player's tank is there; then the bots come, the tank drives to the nearest
// until it is destroyed, the fire button asks for a new one which comes, and
// when the match is over every player's kills, deaths and points on the
// client are those the server's log adds up.
TEST_F(ClientBotMatchTest, DeathmatchWithHudDeathRespawnAndTheServersScore)
{
    constexpr std::size_t BOTS = 4;
    // Long enough for anything to happen; the test ends the match itself.
    const float time_limit = 300.0f;
    struct Seen
    {
        bool real_hud = false;
        osg::ref_ptr<osg::Image> hud;
        // The model the server drew for the player's tank: its HUD shows
        // the model's outline and hitpoints.
        std::string model;
        int tanks = 0;
        bool destroyed = false;
        std::string winner_text;
        std::map<std::string, Record> records;
        // The most wrecks the client held while the player waited for a
        // new tank: its respawn on the first start position ends the wreck
        // its old tank left there.
        int wrecks_after_loss = 0;
        Drawn wrecks;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 0;
    auto since = now();
    auto last_press = now();
    int deaths_at_loss = 0;
    Driver driver;
    const int status = play(
        "training_ground;Deathmatch", time_limit, 0,
        [&](const ProgramView& view) {
            GameLogicClientCommon* logic = view.logic;
            if (!logic || !view.local)
                return;
            Controllable* tank = view.local->getControllable();
            switch (stage)
            {
            case 0:
                if (joinFirstTeam(view))
                    stage = 1;
                break;
            case 1:
                if (tank && inFirstPerson(*logic))
                {
                    ++seen.tanks;
                    seen.real_hud = showsTankHud<GameHudTankVexa>(*logic);
                    since = now();
                    stage = 2;
                }
                break;
            case 2:
                // Its bars and texts have long been updated by then.
                if (tank && standsStill(*tank) && inFirstPerson(*logic) && terrainInScene())
                {
                    // From the first start position, before any bot is
                    // there: the level behind the HUD is the same each run.
                    seen.hud = grabGameFrame(*view.game);
                    seen.model = tank->getName();
                    // Bots added after the player take it for their
                    // first target: they look for one in the order the
                    // players joined.
                    for (unsigned i = 0; i < BOTS; ++i)
                        rcon("addBot");
                    stage = 3;
                }
                break;
            case 3:
                if (!tank)
                {
                    driver.release();
                    seen.destroyed = !logic->isMatchOver();
                    // The kill's score line comes before the tank is taken.
                    deaths_at_loss = localDeaths(*logic, *view.local);
                    stage = 4;
                }
                // Meanwhile it seeks the bots' company.
                else if (Controllable* other = nearestOtherTank(*view.client, tank->getPosition()))
                    driver.toward(*tank, other->getPosition());
                break;
            case 4:
                // Fire asks for a tank again; one press per second until one
                // comes. The watch looks only now and then: on a slow client
                // the new tank may come and be destroyed in between (all
                // players spawn at the first start position, among the bots),
                // and a later death says it came all the same.
                if (!tank)
                    seen.wrecks_after_loss =
                        std::max(seen.wrecks_after_loss, drawnBodies(*view.client, isWreck).bodies);
                if (tank || localDeaths(*logic, *view.local) > deaths_at_loss)
                {
                    ++seen.tanks;
                    // Enough seen: the operator ends the match soon.
                    rcon("timeLimit 3");
                    stage = 5;
                }
                else if (logic->isMatchOver())
                    stage = 5;
                else if (secondsSince(last_press) > 1.0f)
                {
                    pushMouseButton(SDL_BUTTON_LEFT, true);
                    pushMouseButton(SDL_BUTTON_LEFT, false);
                    last_press = now();
                }
                break;
            }
        },
        [&](TankApp& game, GameLogicClientCommon& logic) {
            seen.records = recordsOfClient(logic);
            seen.wrecks = drawnBodies(*game.getPuppetMaster(), isWreck);
            seen.frame = grabFromAbove(game, logic, Vector(256.0f, 150.0f, 280.0f));
        },
        // The first start position every time, so that the HUD's
        // minimap shows the same part of the level; the announcer's first
        // line alone in the chat, however long the level took to load.
        {"--server.logic_deathmatch.allow_spawn_stage_selection=1",
         "--server.announcer.messages=[Welcome to this server!;100000]"});

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.real_hud) << clientLog();
    ASSERT_TRUE(seen.hud.valid()) << "stage " << stage << "\n" << clientLog();
    osgDB::writeImageFile(*seen.hud, "client_match_hud.png");
    ASSERT_TRUE(seen.model == "hornet" || seen.model == "brummbaer") << seen.model;
    // The HUD's parts are compared strictly, the clock's digits loosely (the
    // picture is taken when the condition holds, a second earlier or later
    // from run to run) and the level behind within what a tank settling a
    // little differently on its springs moves.
    const ImageTolerance strict{24, 0.01, 3.0};
    const ImageTolerance loose{60, 0.6, 60.0};
    EXPECT_EQ(compareRegionsWithReference(
                  *seen.hud, std::string(OMBREL_REFERENCE_DIR) + "/match_hud_" + seen.model + ".png",
                  ImageTolerance{40, 0.05, 6.0},
                  {{"the clock's digits", 900, 5, 120, 45, loose},
                   {"the score and the clock", 0, 0, 1024, 60, strict},
                   {"the messages", 300, 115, 424, 65, strict},
                   {"the crosshair", 480, 352, 64, 64, strict},
                   {"the chat line", 0, 605, 300, 35, strict},
                   {"the tank's bars", 305, 655, 410, 108, strict},
                   {"the minimap", 805, 555, 210, 205, strict}}),
              "");
    EXPECT_TRUE(seen.destroyed) << "stage " << stage;
    EXPECT_EQ(seen.tanks, 2) << "stage " << stage;
    ASSERT_TRUE(match_over_) << "stage " << stage << "\n" << clientLog();

    std::string result;
    const std::string match = firstMatch(serverLog(), result);
    ASSERT_FALSE(result.empty()) << serverLog();
    const std::map<std::string, Record> logged = recordsFromServerLog(match);
    EXPECT_EQ(seen.records.size(), BOTS + 1);
    for (const auto& [address, record] : seen.records)
    {
        const auto it = logged.find(address);
        EXPECT_EQ(record, it == logged.end() ? Record() : it->second) << address;
    }
    for (const auto& [address, record] : logged)
        EXPECT_EQ(seen.records.count(address), 1u) << address << " is missing on the client";

    // The player's own tank at least left its wreck, and every wreck left at
    // the end is drawn.
    EXPECT_GE(seen.wrecks_after_loss, 1);
    EXPECT_EQ(seen.wrecks.drawn, seen.wrecks.bodies);
    ASSERT_TRUE(seen.frame.valid());
    osgDB::writeImageFile(*seen.frame, "client_match_deathmatch.png");
    // Bots and wrecks stand wherever the match left them, with the smoke and
    // fire of the last explosions around them: the level seen from above and
    // the result line must match, the battle's traces may differ.
    EXPECT_EQ(compareWithReference(*reduced(*seen.frame),
                                   std::string(OMBREL_REFERENCE_DIR) + "/deathmatch_end.png", 40, 0.15, 8.0),
              "");
}

// A game command of the server's kinds as the client's logic receives it.
void serverCommand(GameLogicClientCommon& logic, std::uint8_t type,
                   const std::function<void(udpeer::BitStream&)>& write)
{
    udpeer::BitStream payload;
    write(payload);
    logic.executeCustomCommand(type, payload);
}

// The one-shot sound nodes below the scene's root that hold an OpenAL
// source now (started, not culled), by the sound's file.
std::set<std::string> startedSounds()
{
    std::set<std::string> started;
    osg::Group* root = SceneManager::instance().getRootNode();
    for (unsigned i = 0; root && i < root->getNumChildren(); ++i)
        if (auto* sound = dynamic_cast<SoundSource*>(root->getChild(i)); sound && sound->getAlSource() != 0)
            started.insert(sound->getName());
    return started;
}

// A deathmatch on training_ground: the cues that belong to no place in the
// level (a team mate's call for help and its answer, an upgrade available)
// are started, not culled, wherever the player's camera is, at each far
// corner of the level. The commands are those the server sends, handed to
// the program's own logic.
TEST_F(ClientBotMatchTest, TheCuesAreHeardAtTheFarCornersOfTheLevel)
{
    std::vector<std::set<std::string>> cues;
    int stage = 0;
    unsigned corner = 0;
    bool camera_placed = false;
    const auto corners = [](const terrain::TerrainData& terrain) {
        const float x = float(terrain.getResX() - 1) * terrain.getHorizontalSpacing();
        const float z = float(terrain.getResZ() - 1) * terrain.getHorizontalSpacing();
        return std::vector<Vector>{
            {2.0f, 0.0f, 2.0f}, {x - 2.0f, 0.0f, 2.0f}, {2.0f, 0.0f, z - 2.0f}, {x - 2.0f, 0.0f, z - 2.0f}};
    };
    const int status = play(
        "training_ground;Deathmatch", 600.0f, 0,
        [&](const ProgramView& view) {
            GameLogicClientCommon* logic = view.logic;
            if (!logic || !view.local)
                return;
            if (stage == 0 && joinFirstTeam(view))
                stage = 1;
            else if (stage == 1 && view.local->getControllable() && inFirstPerson(*logic) && terrainInScene())
                stage = 2;
            if (stage != 2)
                return;
            // The camera at a far corner; once a frame has put the listener
            // there, the commands that bring the cues.
            const std::vector<Vector> places = corners(*view.client->getGameState()->getTerrainData());
            const Vector place = places[corner] + Vector(0.0f, 60.0f, 0.0f);
            if (!camera_placed)
            {
                logic->setControlMode(GameLogicClientCommon::CM_CAMERA, false);
                logic->getCamera().setMode(SpectatorCamera::SCM_FREE, false);
                Matrix view_matrix;
                view_matrix.loadOrientation(Vector(0.0f, -1.0f, -0.01f), Vector(0.0f, 1.0f, 0.0f));
                view_matrix.setTranslation(place);
                logic->getCamera().setTransform(view_matrix);
                camera_placed = true;
                return;
            }
            if ((SoundManager::instance().getListenerPosition() - place).length() > 1.0f)
                return;
            for (std::uint32_t message : {0u, 1u})
                serverCommand(*logic, game_command::GSC_TEAM_MESSAGE, [&](udpeer::BitStream& s) {
                    game_command::TeamMessage m;
                    m.sender = view.local->getAddress();
                    m.message = message;
                    m.write(s);
                });
            // Points enough for an upgrade, after none.
            for (std::uint16_t points : {std::uint16_t(0), std::uint16_t(50)})
                serverCommand(*logic, game_command::GSC_SCORE, [&](udpeer::BitStream& s) {
                    game_command::ScoreLine line;
                    line.player = view.local->getAddress();
                    line.fields[7] = points;
                    // The teams' scores and the clock as they stand.
                    Score& score = logic->getScore();
                    for (unsigned team = 0; team < score.getNumTeams(); ++team)
                        line.team_scores.push_back(score.getTeamScore(std::uint8_t(team))->getScore());
                    line.time_left = score.getTimeLeft();
                    line.write(s);
                });
            cues.push_back(startedSounds());
            camera_placed = false;
            if (++corner == places.size())
            {
                rcon("timeLimit 3");
                stage = 3;
            }
        },
        [&](TankApp&, GameLogicClientCommon&) {});

    EXPECT_EQ(status, 0);
    ASSERT_EQ(cues.size(), 4u) << "stage " << stage << "\n" << clientLog();
    for (std::size_t i = 0; i < cues.size(); ++i)
        for (const char* cue :
             {"snd_src_upgrade_available.ogg", "snd_src_need_assistance.ogg", "snd_src_acknowledged.ogg"})
            EXPECT_EQ(cues[i].count(cue), 1u) << cue << " at corner " << i;
}

// The line the server writes at the end of a team match for these team
// scores: a team wins only with more than 0 goals that no other team has.
std::string expectedResultLine(Score& score)
{
    std::int32_t best = 0;
    Team* winner = nullptr;
    for (unsigned id = 0; id < score.getNumTeams(); ++id)
    {
        const std::int32_t goals = score.getTeamScore(std::uint8_t(id))->getScore();
        if (goals == best)
            winner = nullptr;
        if (goals > best)
        {
            winner = score.getTeam(std::uint8_t(id));
            best = goals;
        }
    }
    return winner ? winner->getName() + " has won the match." : "Round draw.";
}

// A soccer match against three bots, two against two: the mode shows the
// soccer HUD, and when the time is up the score the HUD shows, the team scores
// and the winner are those of the server's result, whatever the bots did.
TEST_F(ClientBotMatchTest, SoccerWithHudAndTheServersResult)
{
    // Long enough for a slow start; the test ends the match itself.
    const float time_limit = 300.0f;
    struct Seen
    {
        bool real_hud = false;
        std::string expected_result;
        std::string hud_score;
        std::string team_scores;
        unsigned players = 0;
        bool hud_back = false;
        bool hud_hidden_at_end = false;
        Drawn tanks;
        bool particles_hidden = false;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 0;
    auto since = now();
    const int status = play(
        "soccer_pitch;Soccer", time_limit, 3,
        [&](const ProgramView& view) {
            GameLogicClientCommon* logic = view.logic;
            if (!logic || !view.local)
                return;
            switch (stage)
            {
            case 0:
                if (joinFirstTeam(view))
                    stage = 1;
                break;
            case 1:
                if (view.local->getControllable() && inFirstPerson(*logic))
                {
                    seen.real_hud = showsTankHud<GameHudTankSoccer>(*logic);
                    since = now();
                    stage = 2;
                }
                break;
            case 2:
                // The pitch from above while the match runs, with the
                // ball and the tanks: at its end the tanks are gone.
                // Then the player goes back into its tank, with its HUD,
                // and the operator ends the match soon after.
                if (secondsSince(since) > 3.0f)
                {
                    seen.tanks = drawnBodies(*view.client, isTank);
                    // The bots' shots leave fire and smoke that come and go
                    // with what the bots do (a bot that kept firing made
                    // 5.7 % of a picture differ): the picture is of the
                    // pitch, the tanks and the ball, without the particle
                    // effects.
                    osg::Group* particles = ParticleManager::instance().getEffectsGroup();
                    seen.particles_hidden = particles && particles->getNumParents() > 0;
                    const osg::Node::NodeMask particles_mask = particles ? particles->getNodeMask() : 0u;
                    if (particles)
                        particles->setNodeMask(NODE_MASK_INVISIBLE);
                    seen.frame = grabFromAbove(*view.game, *logic, Vector(64.0f, 120.0f, 64.0f));
                    if (particles)
                        particles->setNodeMask(particles_mask);
                    logic->setControlMode(GameLogicClientCommon::CM_TANK, false);
                    logic->getCamera().setMode(SpectatorCamera::SCM_FIRST_PERSON, false);
                    seen.hud_back = showsTankHud<GameHudTankSoccer>(*logic);
                    rcon("timeLimit 10");
                    stage = 3;
                }
                break;
            }
        },
        [&](TankApp&, GameLogicClientCommon& logic) {
            Score& score = logic.getScore();
            seen.expected_result = expectedResultLine(score);
            seen.players = unsigned(score.getPlayerScores().size());
            if (score.getNumTeams() == 2)
                seen.team_scores = GameHudTankSoccer::formatScore(score.getTeamScore(0)->getScore(),
                                                                  score.getTeamScore(1)->getScore());
            // The HUD went with the player's tank at the match's end, but
            // still counts.
            if (auto* hud = dynamic_cast<ModeTankHud*>(logic.getTankHud()))
                if (auto* soccer = dynamic_cast<GameHudTankSoccer*>(&hud->getHud()))
                {
                    seen.hud_score = soccer->getScoreText()->getUtf8Text();
                    seen.hud_hidden_at_end = soccer->getGroup()->getNodeMask() == NODE_MASK_INVISIBLE;
                }
        });

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.real_hud) << "stage " << stage << "\n" << clientLog();
    ASSERT_TRUE(match_over_) << "stage " << stage << "\n" << clientLog();
    std::string result;
    firstMatch(serverLog(), result);
    EXPECT_EQ(seen.expected_result, result) << "team scores " << seen.team_scores;
    EXPECT_EQ(seen.hud_score, seen.team_scores);
    EXPECT_TRUE(seen.hud_back);
    EXPECT_TRUE(seen.hud_hidden_at_end);
    EXPECT_EQ(seen.players, 4u);

    // The soccer tanks on the pitch are drawn: the player's and the bots'
    // that are in play at that moment.
    EXPECT_GE(seen.tanks.bodies, 2);
    EXPECT_EQ(seen.tanks.drawn, seen.tanks.bodies);
    ASSERT_TRUE(seen.frame.valid());
    EXPECT_TRUE(seen.particles_hidden);
    osgDB::writeImageFile(*seen.frame, "client_match_soccer.png");
    EXPECT_EQ(compareWithReference(*reduced(*seen.frame),
                                   std::string(OMBREL_REFERENCE_DIR) + "/soccer_match.png", 40, 0.05, 8.0),
              "");
}

} // namespace
