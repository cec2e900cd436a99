#include <cstdlib>
#include <string>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "LogCapture.h"
#include "ThrownMessage.h"
#include "app/SdlApp.h"

namespace
{

// Start-up that cannot get a window ends with an Exception that names the
// step and SDL's reason. SDL's "dummy" driver has no OpenGL, so every video
// mode it is asked for fails, and a driver that does not exist fails SDL
// itself: both run without a display.
TEST(SdlAppVideoFailureTest, StartUpWithoutAUsableDisplayFailsWithTheReason)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.app.initial_window_width", 1024);
    p.set<unsigned>("client.app.initial_window_height", 768);
    p.set<bool>("client.app.fullscreen", false);
    p.set<float>("client.app.min_fps", 20.0f);
    p.set<float>("client.app.target_fps", 0.0f);
    p.set<bool>("client.app.total_profile", false);
    p.set<unsigned>("client.graphics.fsaa_samples", 4);

    struct Case
    {
        const char* driver;
        const char* message;
        const char* logged;
    };
    const Case cases[] = {
        {"no_such_driver", "Could not initialize SDL : ", nullptr},
        {"dummy", "Unable to switch video mode : ", "\t\tERROR : \nFailed with FSAA disabled...\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.driver);
        ASSERT_EQ(setenv("SDL_VIDEODRIVER", c.driver, 1), 0);
        LogCapture log;
        int argc = 1;
        char name[] = "SdlAppVideoFailureTest";
        char* argv[] = {name, nullptr};

        const std::string message =
            thrownMessage([&] { SdlApp::instance().init(&argc, argv, "Tovix", "client"); });

        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_GT(message.size(), std::string(c.message).size()) << "SDL's reason is missing";
        if (c.logged)
        {
            EXPECT_TRUE(log.contains("Resolution not supported, falling back to 800x600.\n")) << log.text();
            EXPECT_TRUE(log.contains("\tWarning : Retrying with FSAA disabled...")) << log.text();
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        SDL_Quit();
    }
    // A failed fallback stores no window size.
    EXPECT_EQ(*p.get<unsigned>("client.app.initial_window_width"), 1024u);
}

} // namespace
