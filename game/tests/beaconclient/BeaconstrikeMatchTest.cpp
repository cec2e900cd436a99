// The client program plays beaconstrike on the dedicated server: both as
// shipped, the server on "relay_ridge" on loopback, the client under the
// test run's X server. The client joins the attackers, respawns at the home
// base, picks up the beacon the dispenser hands out with the key bound to
// "Pickup/Drop Beacon", puts it down where it stands, and once the beacon
// has deployed its team's territory border is drawn around it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "UnusedPort.h"
#include "ClientProgramTestSupport.h"
#include "Console.h"
#include "objects/GameState.h"
#include "ImageCompare.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "beaconstrike/Beacon.h"
#include "visuals/BeaconBoundaryClient.h"
#include "modes/GameLogicClientBeaconstrike.h"
#include "scene/SceneManager.h"
#include "app/TankApp.h"
#include "tanks/Tank.h"

namespace
{

using namespace client_program_test;

Beacon* findBeacon(GameState* state, const std::function<bool(Beacon&)>& wanted)
{
    for (const auto& entry : state->getGameObjects())
        if (auto* beacon = dynamic_cast<Beacon*>(entry.second.get()); beacon && wanted(*beacon))
            return beacon;
    return nullptr;
}

// The attackers' wall pieces, held so that a rebuilt wall can never reuse
// the address of one it replaced.
using Walls = std::vector<osg::ref_ptr<const osg::Drawable>>;

Walls walls(GameLogicClientBeaconstrike& logic)
{
    Walls list;
    if (BeaconBoundaryClient* border = logic.getTeam(TEAM_ATTACKER).getBeaconBoundary())
        for (unsigned i = 0; i < border->getBoundaryNode()->getNumDrawables(); ++i)
            list.push_back(border->getBoundaryNode()->getDrawable(i));
    return list;
}

TEST(BeaconstrikeMatchTest, AnAttackerDeploysABeaconAndItsTerritoryBorderIsDrawn)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHomeFromTemplate("ombrel-bs-home");
    ASSERT_FALSE(home.empty());
    const std::filesystem::path artifacts = std::filesystem::current_path();
    const std::filesystem::path server_folder = freshFolder("ombreld-bs-run");

    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const pid_t server = startServer(OMBRELD_BINARY, port, server_folder,
                                     {"--server.settings.map_names=[[relay_ridge;Beaconstrike]]"});
    ASSERT_GT(server, 0);

    struct Seen
    {
        std::string level;
        bool joined = false;
        bool carried = false;
        bool deployed = false;
        Vector beacon_at;
        // The attackers' wall pieces before the drop and once the beacon
        // has deployed: the deploy rebuilds the beacon and its neighbours.
        Walls walls_before;
        Walls walls_after;
        bool in_border = false;
        osg::ref_ptr<osg::Image> frame;
    } seen;
    int stage = 1;
    std::uint16_t beacon_id = 0;
    auto since = std::chrono::steady_clock::now();
    auto seconds = [&since] {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - since).count();
    };
    const int status = runClientJoining(port, std::chrono::seconds(150), [&](const ProgramView& view) {
        TankApp* game = view.game;
        PuppetMasterClient* client = view.client;
        auto* logic = dynamic_cast<GameLogicClientBeaconstrike*>(view.logic);
        LocalPlayer* local = view.local;
        // A lost connection ends the game: nothing is left to watch, and the
        // stage reached says where it ended.
        if (stage > 1 && (!logic || !local || !client))
            return false;
        if (stage == 1 && logic && teamSelectionShown(view))
        {
            seen.level = logic->getLevelName();
            // Key 1 joins the attackers.
            pressKey(SDLK_1);
            stage = 10;
        }
        else if (stage == 10 && logic->getScore().getTeamId(local->getAddress()) == TEAM_ATTACKER)
        {
            // What a press of fire on the home base does.
            logic->sendRespawnRequest(0);
            stage = 2;
        }
        else if (stage == 2 && dynamic_cast<Tank*>(local->getControllable()))
        {
            seen.joined = true;
            since = std::chrono::steady_clock::now();
            stage = 3;
        }
        else if (stage == 3 && findBeacon(client->getGameState(), [](Beacon& b) {
                     return b.getState() == BS_DISPENSED && b.getTeamId() == TEAM_ATTACKER;
                 }))
        {
            pushKey(SDLK_f, true);
            stage = 4;
        }
        else if (stage == 4 && dynamic_cast<Tank*>(local->getControllable()) &&
                 static_cast<Tank*>(local->getControllable())->getCarriedObject())
        {
            seen.carried = true;
            beacon_id = static_cast<Tank*>(local->getControllable())->getCarriedObject()->getId();
            pushKey(SDLK_f, false);
            since = std::chrono::steady_clock::now();
            stage = 5;
        }
        else if (stage == 5 && seconds() > 1.0f)
        {
            seen.walls_before = walls(*logic);
            // Put it down where the tank stands, inside the home territory.
            pushKey(SDLK_f, true);
            stage = 6;
        }
        else if (stage == 6)
        {
            auto* beacon = dynamic_cast<Beacon*>(client->getGameState()->getGameObject(beacon_id));
            if (beacon && !static_cast<Tank*>(local->getControllable())->getCarriedObject())
                pushKey(SDLK_f, false);
            if (beacon && beacon->isStatic())
            {
                seen.deployed = true;
                seen.beacon_at = beacon->getPosition();
                since = std::chrono::steady_clock::now();
                stage = 7;
            }
        }
        else if (stage == 7 && seconds() > 1.0f && (walls(*logic) != seen.walls_before || seconds() > 20.0f))
        {
            // The border is rebuilt a few times a second; a loaded machine
            // may take longer, hence the wait on the change itself.
            auto* beacon = dynamic_cast<Beacon*>(client->getGameState()->getGameObject(beacon_id));
            BeaconBoundaryClient* border = logic->getTeam(TEAM_ATTACKER).getBeaconBoundary();
            seen.in_border = beacon && border && border->getBeaconInfo(beacon);
            seen.walls_after = walls(*logic);
            // The new beacon from outside its circle, a little above: its
            // wall in front, the home base's behind it.
            logic->setControlMode(GameLogicClientCommon::CM_CAMERA, false);
            logic->getCamera().setMode(SpectatorCamera::SCM_FREE, false);
            Matrix view;
            view.loadOrientation(Vector(0.0f, -30.0f, -110.0f), Vector(0.0f, 1.0f, 0.0f));
            view.setTranslation(seen.beacon_at + Vector(0.0f, 30.0f, 110.0f));
            logic->getCamera().setTransform(view);
            // No level draws a sky yet, so nothing else clears the colour
            // buffer: earlier frames would shine through where the walls
            // and the ground leave gaps.
            SceneManager::instance().setClearColor(
                Vector(0.45f, 0.6f, 0.8f), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            grabGameFrame(*game);
            seen.frame = grabGameFrame(*game);
            return false;
        }
        return true;
    });
    stopServer(server);

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    const std::string tail = log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(seen.level, "relay_ridge") << tail;
    ASSERT_TRUE(seen.joined) << "stage " << stage << "\n" << tail;
    ASSERT_TRUE(seen.carried) << "stage " << stage << "\n" << tail;
    ASSERT_TRUE(seen.deployed) << "stage " << stage << "\n" << tail;
    // Where the beacon lies inside the home territory its own circle may be
    // covered whole; its neighbours are rebuilt all the same.
    EXPECT_TRUE(seen.in_border);
    EXPECT_FALSE(seen.walls_after.empty());
    EXPECT_NE(seen.walls_after, seen.walls_before);
    ASSERT_TRUE(seen.frame.valid());
    osgDB::writeImageFile(*seen.frame, (artifacts / "beaconstrike_match_screenshot.png").string());
    // The tank's start position is drawn at random, and the beacon lies
    // where the tank stood: the walls move by a few pixels.
    osg::ref_ptr<osg::Image> small = new osg::Image(*seen.frame, osg::CopyOp::DEEP_COPY_ALL);
    small->scaleImage(256, 192, 1);
    EXPECT_EQ(compareWithReference(*small,
                                   std::string(OMBREL_REFERENCE_DIR) + "/beaconstrike_match_reference.png",
                                   40, 0.08, 10.0),
              "");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(server_folder, ignored);
}

} // namespace
