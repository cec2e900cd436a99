#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <osg/ComputeBoundsVisitor>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "ClientProgramTestSupport.h"
#include "ClientRunCleanup.h"
#include "ImageCompare.h"
#include "UnusedPort.h"
#include "objects/Controllable.h"
#include "objects/GameObjectVisual.h"
#include "objects/GameState.h"
#include "objects/RigidBody.h"
#include "models/RigidBodyVisual.h"
#include "hud/GameHudTank.h"
#include "hud/ModeTankHud.h"
#include "players/LocalPlayer.h"
#include "players/Player.h"
#include "rules/PlayerScore.h"
#include "rules/Score.h"
#include "replication/PuppetMasterClient.h"
#include "scene/NodeMasks.h"
#include "scene/SceneGraphUtils.h"
#include "modes/GameLogicClientCommon.h"
#include "modes/ObserverCamera.h"
#include "menus/MainMenu.h"
#include "app/SdlApp.h"
#include "app/TankApp.h"

// The camera keys of the template's key map in the whole client program,
// hosting a deathmatch: the keys go into the program's event queue and reach
// the game through its own input set-up.

namespace
{

using namespace client_program_test;

// The game as a watch on the hosting program sees it; null parts until
// they exist.
struct Game
{
    TankApp* app = nullptr;
    GameLogicClientCommon* logic = nullptr;
    LocalPlayer* local = nullptr;
};

Game gameOf(MainMenu& menu)
{
    Game game;
    game.app = menu.getClientTask();
    PuppetMasterClient* client = game.app ? game.app->getPuppetMaster() : nullptr;
    game.logic = client ? dynamic_cast<GameLogicClientCommon*>(client->getGameLogic()) : nullptr;
    game.local = client ? client->getLocalPlayer() : nullptr;
    return game;
}

bool hudShown(GameLogicClientCommon& logic)
{
    auto* hud = dynamic_cast<ModeTankHud*>(logic.getTankHud());
    return hud && hud->getHud().getGroup()->getNodeMask() == NODE_MASK_VISIBLE;
}

// Once the player has joined the match, the team selection screen's key for
// the first team; false until then.
bool joinFirstTeam(const Game& game)
{
    if (!game.local->hasOwnedObject())
        return false;
    pressKey(SDLK_1);
    return true;
}

// The player's tank, once the view is the tank's own with its HUD over the
// level; null until then.
RigidBody* tankInItsOwnView(const Game& game)
{
    auto* tank = dynamic_cast<RigidBody*>(game.local->getControllable());
    const bool own_view = tank && game.logic->getCamera().getMode() == SpectatorCamera::SCM_FIRST_PERSON &&
                          hudShown(*game.logic) && terrainInScene();
    return own_view ? tank : nullptr;
}

// Where the tank's own view is: its visual's barrel.
bool tanksView(RigidBody* tank, Matrix& view)
{
    const auto& from_visual = GameLogicClientCommon::services().visual_world_transform;
    return tank && from_visual && from_visual(tank, Vector(0.0f, 0.0f, 0.0f), view);
}

float distance(const Vector& a, const Vector& b) { return (a - b).length(); }

// Whether the view, looking straight ahead from where it is, sees over the
// tank's turret as drawn with room to spare: its line of sight neither starts
// in nor crosses the turret's box raised by a quarter metre, where a view
// that grazes the turret's top would show little but turret. False without
// a turret. The camera rides in the barrel's frame, so with the gun raised it
// sits lower behind the turret but looks up over it: where it looks says
// more than where it is.
bool looksOverTurret(osg::Node& model, const Matrix& view)
{
    const std::vector<osg::Node*> turrets = SceneGraphUtils::findNodesByName("turret_mesh", &model);
    if (turrets.empty() || turrets.front()->getParentalNodePaths().empty())
        return false;
    osg::ComputeBoundsVisitor bounds;
    turrets.front()->accept(bounds);
    osg::BoundingBox box = bounds.getBoundingBox();
    box._max.y() += 0.25f;
    const osg::Matrix to_turret = osg::computeWorldToLocal(turrets.front()->getParentalNodePaths().front());
    const Vector eye = view.getTranslation();
    const Vector ahead = view.transformVector(Vector(0.0f, 0.0f, -1.0f));
    const osg::Vec3 from = osg::Vec3(eye.x_, eye.y_, eye.z_) * to_turret;
    const osg::Vec3 direction = osg::Matrix::transform3x3(osg::Vec3(ahead.x_, ahead.y_, ahead.z_), to_turret);
    // The part of the ray within each pair of the box's faces; the ray meets
    // the box where the three parts overlap.
    float enter = 0.0f;
    float leave = 1000.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float lo = box._min[axis] - from[axis];
        const float hi = box._max[axis] - from[axis];
        if (std::abs(direction[axis]) < 1e-6f)
        {
            if (lo > 0.0f || hi < 0.0f)
                return true;
            continue;
        }
        const float a = lo / direction[axis];
        const float b = hi / direction[axis];
        enter = std::max(enter, std::min(a, b));
        leave = std::min(leave, std::max(a, b));
    }
    return enter > leave;
}

// A watch period below a frame: the watch comes every frame.
constexpr float WATCH_EVERY_FRAME = 1.0f / 60.0f;

class HostedCameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!useDisplay())
            GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
        home_ = userHomeFromTemplate("ombrel-camera-home", NO_INTRO);
        ASSERT_FALSE(home_.empty());
        port_ = unusedUdpPort();
        ASSERT_NE(port_, 0u);
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!home_.empty() && !HasFailure())
            std::filesystem::remove_all(home_, ignored);
    }

    // Hosts a deathmatch on training_ground with the bots and runs step on
    // every watch once the game's logic is there, until it answers false.
    int hostAndWatch(unsigned bots, const std::function<bool(Game&)>& step, float period = 0.1f)
    {
        bool hosted = false;
        return runClientWatching({0.5f, period, std::chrono::seconds(150)}, [&] {
            auto* menu = dynamic_cast<MainMenu*>(SdlApp::instance().getCurrentTask());
            if (!menu)
                menu = menu_;
            if (!menu)
                return true;
            menu_ = menu;
            if (!hosted)
            {
                hostDeathmatch(*menu, "Camera test", port_, 4, bots);
                hosted = true;
                return true;
            }
            Game game = gameOf(*menu);
            return !game.logic || !game.local || step(game);
        });
    }

    // Hosts without bots as hostAndWatch, joins the first team and, once the
    // view is the tank's own and the tank has settled, runs step on every
    // watch until it answers false; settled tells whether it ran. Settled:
    // the spawn's glow has gone, four seconds of the game's time, which the
    // effects run on (a loaded machine's frames are capped, so the game's
    // clock runs slower than the wall's), and the tank stands still.
    int watchSettledInTank(float period, const std::function<bool(Game&)>& step, bool& settled)
    {
        bool joined = false;
        float in_tank = 0.0f;
        settled = false;
        return hostAndWatch(
            0,
            [&](Game& game) {
                if (!joined)
                {
                    joined = joinFirstTeam(game);
                    return true;
                }
                if (!settled)
                {
                    RigidBody* tank = tankInItsOwnView(game);
                    if (!tank)
                        return true;
                    in_tank += period;
                    settled = in_tank > 4.0f && tank->getLinearVel().length() < 0.05f;
                    if (!settled)
                        return true;
                }
                return step(game);
            },
            period);
    }

    std::string clientLog() const
    {
        const std::string log = readFile(home_ / "Brisvane/Tovix/log_client.txt");
        return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }

    std::filesystem::path home_;
    unsigned port_ = 0;
    MainMenu* menu_ = nullptr;
};

// In the tank, the camera key (v) gives the player the camera and the same
// key gives the tank back: the view is the tank's own again, with its HUD,
// as it was before the first press.
TEST_F(HostedCameraTest, TheCameraKeyTwiceReturnsToTheTanksViewWithItsHud)
{
    struct Seen
    {
        bool hud_hidden_with_the_camera = false;
        int camera_mode = -1;
        bool tracks_own_tank = false;
        bool hud = false;
        float off_the_tank = -1.0f;
        osg::ref_ptr<osg::Image> before;
        osg::ref_ptr<osg::Image> after;
    } seen;
    int stage = 1;
    bool settled = false;
    const int status = watchSettledInTank(
        0.1f,
        [&](Game& game) {
            GameLogicClientCommon& logic = *game.logic;
            auto* tank = dynamic_cast<RigidBody*>(game.local->getControllable());
            switch (stage)
            {
            case 1:
                seen.before = grabGameFrame(*game.app);
                pressKey(SDLK_v);
                stage = 2;
                break;
            case 2:
                if (logic.getControlMode() == GameLogicClientCommon::CM_CAMERA)
                {
                    seen.hud_hidden_with_the_camera = !hudShown(logic);
                    pressKey(SDLK_v);
                    stage = 3;
                }
                break;
            case 3:
                if (logic.getControlMode() == GameLogicClientCommon::CM_TANK)
                {
                    seen.camera_mode = logic.getCamera().getMode();
                    seen.tracks_own_tank = tank && logic.getCamera().getTrackedBody() == tank;
                    seen.hud = hudShown(logic);
                    Matrix own;
                    if (tanksView(tank, own))
                        seen.off_the_tank =
                            distance(logic.getCameraTransform().getTranslation(), own.getTranslation());
                    seen.after = grabGameFrame(*game.app);
                    return false;
                }
                break;
            }
            return true;
        },
        settled);

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(settled) << clientLog();
    ASSERT_EQ(stage, 3) << clientLog();
    EXPECT_TRUE(seen.hud_hidden_with_the_camera);
    EXPECT_EQ(seen.camera_mode, SpectatorCamera::SCM_FIRST_PERSON);
    EXPECT_TRUE(seen.tracks_own_tank);
    EXPECT_TRUE(seen.hud);
    EXPECT_GE(seen.off_the_tank, 0.0f);
    EXPECT_LT(seen.off_the_tank, 0.01f);
    ASSERT_TRUE(seen.before.valid() && seen.after.valid());
    // What the player sees: the picture before the first press, HUD and all;
    // only the clock may have moved on, and the messages about the camera
    // have come.
    const std::string before = (std::filesystem::current_path() / "hosted_camera_before.png").string();
    osgDB::writeImageFile(*seen.before, before);
    osgDB::writeImageFile(*seen.after, "hosted_camera_after.png");
    const int w = seen.after->s();
    EXPECT_EQ(compareRegionsWithReference(
                  *seen.after, before, ImageTolerance{40, 0.03, 4.0},
                  {{"the clock", w - 130, 0, 130, 60, ImageTolerance{255, 1.0, 255.0}},
                   {"the messages", w / 2 - 212, 80, 424, 110, ImageTolerance{255, 1.0, 255.0}}}),
              "");
}

// A spectator's camera keys each change the view at once: the following
// cameras take a player of the match to follow when they have none (and say
// whom), and the third-person camera looks at the tank from outside it.
TEST_F(HostedCameraTest, EachSpectatorCameraKeyMovesTheViewAtOnce)
{
    struct Key
    {
        SDLKey key;
        int mode;
    };
    const std::vector<Key> keys = {{SDLK_F6, SpectatorCamera::SCM_TRACKING},
                                   {SDLK_F5, SpectatorCamera::SCM_FREE},
                                   {SDLK_F7, SpectatorCamera::SCM_TV},
                                   {SDLK_F8, SpectatorCamera::SCM_FIRST_PERSON},
                                   {SDLK_F9, SpectatorCamera::SCM_THIRD_PERSON}};
    struct Seen
    {
        int mode = -1;
        float moved = 0.0f;
        float to_tracked = -1.0f;
        bool tracks = false;
    };
    std::map<int, Seen> seen;
    bool over_the_turret = false;
    osg::ref_ptr<osg::Image> third_person;
    std::size_t next = 0;
    int stage = 0;
    Vector view_before;
    int waited = 0;
    const int status = hostAndWatch(2, [&](Game& game) {
        GameLogicClientCommon& logic = *game.logic;
        SpectatorCamera& camera = logic.getCamera();
        switch (stage)
        {
        case 0:
            if (game.local->hasOwnedObject())
            {
                // No team: the player watches.
                pressKey(SDLK_3);
                stage = 1;
            }
            break;
        case 1:
        {
            // Both bots drive their tanks.
            std::size_t tanks = 0;
            for (const PlayerScore& score : logic.getScore().getPlayerScores())
                if (score.getPlayer() && score.getPlayer()->getControllable())
                    ++tanks;
            if (tanks >= 2 && terrainInScene() && logic.getControlMode() == GameLogicClientCommon::CM_CAMERA)
                stage = 2;
            break;
        }
        case 2:
            if (next == keys.size())
                return false;
            view_before = logic.getCameraTransform().getTranslation();
            pressKey(keys[next].key);
            waited = 0;
            stage = 3;
            break;
        case 3:
        {
            // A tenth of a second of the game's time has passed since the
            // key, which is two frames at least (each is capped at
            // 1/min_fps), so the camera has updated in its new mode.
            Seen& s = seen[keys[next].mode];
            s.mode = camera.getMode();
            const Matrix view_matrix = logic.getCameraTransform();
            const Vector view = view_matrix.getTranslation();
            s.moved = distance(view, view_before);
            RigidBody* tracked = camera.getTrackedBody();
            s.tracks = tracked != nullptr;
            // The tank as drawn, which the cameras follow. When frames come
            // slower than the game's clock may step (1/min_fps), the drawn
            // tank trails the position the server last gave by metres: up to
            // 13 m was seen with the program on a quarter of a core.
            if (tracked)
                s.to_tracked = distance(view, tracked->getTransform(true).getTranslation());
            auto* visual =
                tracked
                    ? dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(tracked->getUserData()))
                    : nullptr;
            if (keys[next].mode == SpectatorCamera::SCM_THIRD_PERSON && visual && visual->getModelNode())
            {
                over_the_turret = looksOverTurret(*visual->getModelNode(), view_matrix);
                third_person = grabGameFrame(*game.app);
            }
            // The free camera stays where the view was; a TV camera jumps
            // within its frame; wait a few watches for them all the same.
            if (s.mode == keys[next].mode || ++waited > 20)
            {
                ++next;
                stage = 2;
            }
            break;
        }
        }
        return true;
    });

    EXPECT_EQ(status, 0);
    ASSERT_EQ(next, keys.size()) << "stage " << stage << "\n" << clientLog();
    for (const Key& key : keys)
    {
        const Seen& s = seen[key.mode];
        EXPECT_EQ(s.mode, key.mode) << SpectatorCamera::getModeName(key.mode);
        if (key.mode == SpectatorCamera::SCM_FREE)
            continue;
        EXPECT_TRUE(s.tracks) << SpectatorCamera::getModeName(key.mode);
        // Close to the followed tank: behind it, filming it from the TV
        // distance, or in it.
        EXPECT_LT(s.to_tracked, 14.0f) << SpectatorCamera::getModeName(key.mode);
    }
    // The first key leaves the overview for the tank it follows.
    EXPECT_GT(seen[SpectatorCamera::SCM_TRACKING].moved, 1.0f);
    // Behind the tank, looking over its turret rather than into it.
    EXPECT_TRUE(over_the_turret);
    if (third_person)
        osgDB::writeImageFile(*third_person, "hosted_camera_third_person.png");
    const std::string log = readFile(home_ / "Brisvane/Tovix/log_client.txt");
    EXPECT_NE(log.find("MSG: Tracking "), std::string::npos) << clientLog();
}

// In the tank's own view the player fires the cannon: the shell starts at
// the barrel, where the view is, and flies along the line of sight. While it
// is near, the middle of the view (the crosshair) shows what it showed
// before the shot; the shell's tail once covered it as a dark square.
TEST_F(HostedCameraTest, TheOwnShellLeavesTheCrosshairClear)
{
    int stage = 1;
    int after = 0;
    osg::ref_ptr<osg::Image> before;
    std::vector<std::pair<float, osg::ref_ptr<osg::Image>>> near_frames;
    bool shell_seen = false;
    bool settled = false;
    const int status = watchSettledInTank(
        WATCH_EVERY_FRAME,
        [&](Game& game) {
            GameLogicClientCommon& logic = *game.logic;
            switch (stage)
            {
            case 1:
                before = grabGameFrame(*game.app);
                pushMouseButton(SDL_BUTTON_LEFT, true);
                stage = 2;
                break;
            case 2:
            {
                if (++after == 2)
                    pushMouseButton(SDL_BUTTON_LEFT, false);
                const Vector eye = logic.getCameraTransform().getTranslation();
                for (const auto& entry : game.app->getPuppetMaster()->getGameState()->getGameObjects())
                {
                    auto* shell = dynamic_cast<RigidBody*>(entry.second.get());
                    if (!shell || shell->getType() != "BallisticProjectile" ||
                        shell->getOwner() != game.local->getAddress())
                        continue;
                    shell_seen = true;
                    const float away = distance(shell->getTransform(true).getTranslation(), eye);
                    if (away < 6.0f)
                        near_frames.push_back({away, grabGameFrame(*game.app)});
                }
                // The shell flies 40 m/s: gone from near within a second.
                return after < 60;
            }
            }
            return true;
        },
        settled);

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(settled) << clientLog();
    ASSERT_EQ(stage, 2) << clientLog();
    ASSERT_TRUE(shell_seen) << "no shell of the player's was seen\n" << clientLog();
    ASSERT_FALSE(near_frames.empty());
    const std::string reference = (std::filesystem::current_path() / "hosted_own_shell_before.png").string();
    osgDB::writeImageFile(*before, reference);
    const int w = before->s();
    const int h = before->t();
    for (std::size_t i = 0; i < near_frames.size(); ++i)
    {
        const auto& [away, frame] = near_frames[i];
        SCOPED_TRACE(testing::Message() << "the shell " << away << " m from the view");
        osgDB::writeImageFile(*frame, "hosted_own_shell_" + std::to_string(i) + ".png");
        // Only the middle counts: the messages fade, the clock ticks. The
        // recoil tips the view a little (1.6 % of the middle differed); the
        // shell's tail 2 m off covered 12 %, its nose 0.7 m off 60 %.
        EXPECT_EQ(compareRegionsWithReference(*frame, reference, ImageTolerance{255, 1.0, 255.0},
                                              {{"the crosshair", w / 2 - 100, h / 2 - 100, 200, 200,
                                                ImageTolerance{40, 0.05, 10.0}}}),
                  "");
    }
}

} // namespace
