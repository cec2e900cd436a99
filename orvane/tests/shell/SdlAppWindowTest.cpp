#include <algorithm>
#include <cstdlib>
#include <string>

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "GlobalParameters.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ShellTestSupport.h"

namespace
{

// Draws as a task that overrides nothing does, and records it.
class DrawingTask : public RecordingTask
{
public:
    using RecordingTask::RecordingTask;
    void render() override
    {
        RecordingTask::render();
        MetaTask::render();
    }
};

bool contains(const CallLog& calls, const std::string& entry)
{
    return std::find(calls.begin(), calls.end(), entry) != calls.end();
}

// One real window under the X server of the test run: opened, drawn a few
// frames, resized and closed.
TEST(SdlAppWindowTest, OpensDrawsResizesAndCloses)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    // Without it SDL may pick a text-mode driver and fail.
    setenv("SDL_VIDEODRIVER", "x11", 0);

    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.app.initial_window_width", 320);
    p.set<unsigned>("client.app.initial_window_height", 240);
    p.set<bool>("client.app.fullscreen", false);
    p.set<float>("client.app.min_fps", 20.0f);
    p.set<float>("client.app.target_fps", 0.0f);
    p.set<bool>("client.app.total_profile", false);
    // Multisampling the display may refuse: the retry without it decides.
    p.set<unsigned>("client.graphics.fsaa_samples", 4);

    LogCapture log;
    WithRecordingGui shell;
    ManualClock clock(5000);
    SdlApp& app = SdlApp::instance();
    app.setClock(clock);
    // The capability check lowers multisampling, as it does for a software
    // renderer: the window is opened again without it.
    SdlApp::SceneHooks hooks;
    hooks.check_gl_capabilities = [&p] { p.set<unsigned>("client.graphics.fsaa_samples", 0); };
    app.setSceneHooks(hooks);
    {
#if defined(__SANITIZE_ADDRESS__)
        // The X and GL libraries keep what they allocate for the display and
        // the context until the process ends.
        __lsan::ScopedDisabler driverAllocations;
#endif
        int argc = 1;
        char name[] = "SdlAppWindowTest";
        char* argv[] = {name, nullptr};
        app.init(&argc, argv, "Tovix", "client");
    }

    SDL_Surface* screen = SDL_GetVideoSurface();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, 320);
    EXPECT_EQ(screen->h, 240);
    EXPECT_GE(screen->format->BitsPerPixel, 32);
    EXPECT_TRUE(contains(shell.calls, "gui init 320 240"));
    app.setSceneHooks(SdlApp::SceneHooks());
    // The driver is described once, however often the window was opened.
    const std::string text = log.text();
    const std::size_t vendor = text.find("Vendor: ");
    ASSERT_NE(vendor, std::string::npos) << text;
    EXPECT_EQ(text.find("Vendor: ", vendor + 1), std::string::npos) << text;
    int samples = -1;
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
    EXPECT_EQ(samples, 0);

    DrawingTask task("MainMenu", shell.calls);
    task.focus();
    shell.calls.clear();
    for (int i = 0; i < 3; ++i)
    {
        clock.advance(16);
        app.frame();
    }
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "MainMenu render"), 3);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "gui render"), 3);

    SDL_Event event{};
    event.type = SDL_VIDEORESIZE;
    event.resize.w = 400;
    event.resize.h = 300;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
    clock.advance(16);
    app.frame();
    EXPECT_TRUE(contains(shell.calls, "MainMenu resize 400 300"));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 400);
    EXPECT_EQ(viewport[3], 300);
    EXPECT_EQ(SDL_GetVideoSurface()->w, 400);

    // Closing the window is the quit event: the loop ends after its pass.
    event = SDL_Event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
    clock.advance(16);
    app.run(&task);
    EXPECT_TRUE(app.isQuitting());

    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(SDL_GetVideoSurface(), nullptr);
}

} // namespace
