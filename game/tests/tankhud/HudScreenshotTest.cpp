/*
 * Stages one frame of a match, draws it and compares the pixels with a stored reference picture.
 * The test first fills the scene, the player's tank, the score and the upgrade costs, then the
 * text lines, then the tank HUD and its minimap, whose level image is made in code and written to
 * disk. One scheduler update with no time passing runs the HUD before the scene is rendered and
 * read back. The whole picture is compared, so changing a number below can change what the
 * reference has to show.
 */
#include <cmath>
#include <string>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "Color.h"
#include "ImageCompare.h"
#include "Scheduler.h"
#include "TankHudTestSupport.h"
#include "hud/GameHud.h"
#include "hud/GameHudTankVexa.h"
#include "hud/Minimap.h"
#include "weapons/WeaponSystem.h"

namespace
{

// The whole HUD of a match as the player sees it: the tank HUD with its
// bars, markers and attitude display, chat and message lines, the status
// line and the minimap with a level image, tank icons and the compass.
class HudScreenshotTest : public TankHudFixture
{
protected:
    // A level image: grass with a road crossing and a lake, so that the
    // minimap's turn and placement show.
    static void writeLevelImage(const std::string& path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        osg::ref_ptr<osg::Image> image = new osg::Image;
        const int size = 128;
        image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                osg::Vec4 c(0.25f, 0.5f, 0.2f, 1.0f);
                // Both strips are five texels wide (x 62 to 66, y 38 to 42) and cross off the
                // middle in y, so an upside-down image differs from an upright one.
                if (std::abs(x - 64) < 3 || std::abs(y - 40) < 3)
                    c.set(0.6f, 0.5f, 0.35f, 1.0f);
                // The radius is about 14 texels (14 * 14 = 196 is inside, 15 * 15 = 225 is not).
                // Lying in one quarter of the image, the lake gives away a turn or a mirroring.
                if ((x - 90) * (x - 90) + (y - 90) * (y - 90) < 200)
                    c.set(0.2f, 0.3f, 0.7f, 1.0f);
                image->setColor(c, x, y);
            }
        ASSERT_TRUE(osgDB::writeImageFile(*image, path));
    }
};

TEST_F(HudScreenshotTest, TheHudOfAMatchLooksAsBefore)
{
    SceneManager& scene = SceneManager::instance();
    scene.setWindowSize(HUD_TEST_WIDTH, HUD_TEST_HEIGHT);
    scene.setClearColor(Vector(0.35f, 0.45f, 0.55f),
                        GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    const udpeer::SystemAddress me(0x7F000001, 1234);
    Player& player = addTrackedPlayer(me);
    Tank* tank = makeTank(pose(300, 260, 0.4f));
    Tank* enemy = makeTank(pose(340, 200, 2.0f));
    player.setControllable(tank);
    tank->setMaxHitpoints(100);
    tank->setHitpoints(70, false);
    const Tank::WeaponSlots weapons = tank->getWeaponSystems();
    // Three different heats tell mixed-up slots apart in the picture; slot 1 is left as it was
    // made.
    weapons[0]->setHeat(0.3f);
    weapons[2]->setHeat(0.5f);
    weapons[3]->setHeat(0.1f);
    PlayerScore* score = data_.score_->getPlayerScore(me);
    score->setKills(4);
    // 15 points cover the cost of 10 set below but not 30 or 60, so the picture has upgrades on
    // both sides of the limit.
    score->setUpgradePoints(15);
    GlobalParameters::instance().set<unsigned>("upgrade.cost.weapon1", 10);
    GlobalParameters::instance().set<unsigned>("upgrade.cost.armor1", 30);
    GlobalParameters::instance().set<unsigned>("upgrade.cost.speed1", 60);
    data_.score_->setTimeLeft(249.5f);
    data_.camera_ = pose(300, 265, 0.4f);

    GameHud texts([](const std::string&) {});
    texts.addChatLine("Anna: [colour='FFFF0000']nice shot", Color(1, 1, 1, 1));
    texts.addChatLine("Bert: over here, by the lake", Color(0.5f, 0.8f, 1, 1));
    texts.addMessage("Bert has joined the game.", Color(0, 1, 0, 1));
    texts.addMessage("You killed Carl", Color(1, 1, 1, 1));
    texts.appendMessage(" (+3 UP)");
    texts.addStatusLine("Team Blue leads");
    texts.startChat();
    texts.handleChatKey(0, 'g', 0, 'g');
    texts.handleChatKey(0, 'g', 0, 'g');

    GameHudTankVexa hud(nullptr, data_, "hud_tank.xml");
    hud.setTankName("hornet");
    hud.setCrosshair("crosshair_primary_weapon0");
    writeLevelImage("data/levels/test/minimap.png");
    Minimap& minimap = *hud.getMinimap();
    minimap.setMapTexture("data/levels/test/minimap.png", 512.0f);
    minimap.addIcon(tank, "tank_hornet.dds");
    minimap.addIcon(enemy, "tank_brummbaer.dds");
    // At 100000 units the letters' bearings hardly depend on the camera's place: its 44 units off
    // the middle in x turn north by about 0.03 degrees.
    for (const auto& [name, offset] : {std::pair<const char*, Vector>{"north.dds", Vector(0, 0, -100000)},
                                       {"south.dds", Vector(0, 0, 100000)},
                                       {"east.dds", Vector(100000, 0, 0)},
                                       {"west.dds", Vector(-100000, 0, 0)}})
    {
        Matrix at;
        at.setTranslation(Vector(256, 0, 256) + offset);
        minimap.addFixedIcon(at, name);
    }
    // A hit from the right of the turret and the player's own hit.
    hud.showHitMarkers(Vector(310, 0, 260), Vector(300, 0, 260), pose(0, 0, 0), 0.0f);
    hud.showHitFeedback();
    hud.setVisible(true);

    // The update traversal runs the HUD with the scheduler's frame time.
    Scheduler::instance().update(0.0f);
    scene.render();
    // Waits until GL has finished drawing the frame whose pixels are read next.
    glFinish();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->readPixels(0, 0, HUD_TEST_WIDTH, HUD_TEST_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE);
    const std::string reference =
        std::string(std::getenv("OMBREL_SOURCE_DIR")) + "/game/tests/tankhud/reference/hud.png";
    // A match gives an empty string, so a failure prints the comparison's own text.
    EXPECT_EQ(compareWithReference(*image, reference), "");
    player.setControllable(nullptr);
}

} // namespace
