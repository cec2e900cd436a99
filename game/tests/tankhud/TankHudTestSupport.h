#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "GlobalParameters.h"
#include "HudTestFolder.h"
#include "Matrix.h"
#include "players/Player.h"
#include "TankTestSupport.h"
#include "hud/TankHudData.h"
#include "rules/PlayerScore.h"
#include "rules/Score.h"

// The game logic as the tank HUD sees it: a score with the tracked player
// and a camera the test moves.
class FakeHudData : public TankHudData
{
public:
    Score* getScore() override { return score_.get(); }
    udpeer::SystemAddress getTrackedPlayerAddress() override { return tracked_; }
    Matrix getCameraTransform() override { return camera_; }

    std::unique_ptr<Score> score_ = std::make_unique<Score>();
    udpeer::SystemAddress tracked_;
    Matrix camera_;
};

// A tank test folder with the HUD test scene and the project's own HUD
// definitions, textures and fonts, which the tests read from the source
// tree.
class TankHudFixture : public tank_test::TankFixture, protected HudTestScene
{
protected:
    void SetUp() override
    {
        TankFixture::SetUp();
        if (!prepare())
            GTEST_SKIP() << "no display: run under xvfb-run";
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        const std::filesystem::path data = std::filesystem::path(source) / "data";
        ASSERT_TRUE(std::filesystem::exists(data / "textures/hud/minimap/north.dds"))
            << "build the generated_data target";
        std::filesystem::create_directories("data/textures");
        std::filesystem::create_directory_symlink(data / "textures/hud", "data/textures/hud");
        for (const char* font : {"DejaVuSans-Bold.ttf", "FreeMono.ttf"})
            std::filesystem::copy_file(data / "fonts" / font, std::string("data/fonts/") + font);
        for (const char* file : {"hud.xml", "hud_tank.xml", "hud_tank_soccer.xml"})
            std::filesystem::copy_file(data / "config" / file, std::string("data/config/") + file);
        GlobalParameters::instance().loadParameters("data/config/hud.xml");
    }

    void TearDown() override
    {
        forgetCachedFiles();
        TankFixture::TearDown();
    }

    // The tracked player, with a score in the fake game logic.
    Player& addTrackedPlayer(const udpeer::SystemAddress& address)
    {
        players_.push_back(std::make_unique<Player>(address));
        data_.score_->addPlayer(*players_.back());
        data_.tracked_ = address;
        return *players_.back();
    }

    // A pose at (x, z) whose z axis is turned by heading from world z
    // toward world x.
    static Matrix pose(float x, float z, float heading = 0.0f)
    {
        Matrix m;
        m.setX(Vector(std::cos(heading), 0.0f, -std::sin(heading)));
        m.setY(Vector(0.0f, 1.0f, 0.0f));
        m.setZ(Vector(std::sin(heading), 0.0f, std::cos(heading)));
        m.setTranslation(Vector(x, 0.0f, z));
        return m;
    }

    FakeHudData data_;
    std::vector<std::unique_ptr<Player>> players_;
};
