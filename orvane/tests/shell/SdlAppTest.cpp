/*
 * Drives the main loop pass by pass without a window and checks frame timing, pacing, profiling,
 * quitting and window events. A test advances a manual millisecond clock, calls frame() and
 * compares what frame tasks, the focused task and the GUI wrote to one ordered log. The app,
 * scheduler and parameters are process-wide, so SetUp installs the test's clock and callbacks and
 * TearDown replaces them. The event tests hand events straight to handleEvent, with a focused task
 * already in place.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "Console.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"
#include "profiler/Profiler.h"

namespace
{

// The main loop without a window: time from a manual clock, sleeps recorded
// (and passing time, as a real sleep does), the scheduler's render step wired
// as init wires it.
class SdlAppTest : public testing::Test
{
protected:
    // Parameters and clock are in place before configure runs. A min_fps of 20 caps the game's
    // step at 1/20 = 0.05 s; a target_fps of 0 turns pacing off, so a test that wants sleeps sets
    // its own rate.
    void SetUp() override
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<unsigned>("client.app.initial_window_width", 640);
        p.set<unsigned>("client.app.initial_window_height", 480);
        p.set<float>("client.app.min_fps", 20.0f);
        p.set<float>("client.app.target_fps", 0.0f);
        p.set<bool>("client.app.total_profile", false);

        app.setClock(clock);
        app.setSleepFunction([this](unsigned ms) {
            sleeps.push_back(ms);
            clock.advance(ms);
        });
        app.configure("client");
        Scheduler::instance().setRenderCallback([this] { app.render(); });
    }

    // The callbacks capture the fixture and the clock is its member, while the app and scheduler
    // live on; left installed, they would refer to a destroyed object.
    void TearDown() override
    {
        Scheduler::instance().setRenderCallback(Scheduler::RenderCallback());
        app.setSleepFunction([](unsigned) {});
        app.setClock(Clock::steady());
    }

    // Records the frame time every update hands to frame tasks.
    void recordFrameTimes()
    {
        Scheduler::instance().addFrameTask([this](float dt) { calls.push_back("dt " + std::to_string(dt)); },
                                           "SdlAppTest::frame", group);
    }

    static std::string console(const std::string& line) { return Console::instance().executeCommand(line); }

    SdlApp& app = SdlApp::instance();
    ManualClock clock{1000};
    std::vector<unsigned> sleeps;
    WithRecordingGui shell;
    CallLog& calls = shell.calls;
    LogCapture log;
    // Declared last and so destroyed first, while the clock, sleeps and log that the frame tasks
    // refer to still exist.
    RegisteredFpGroup group;
};

TEST_F(SdlAppTest, APassRunsTheSchedulerThenRendersThenPulsesTheGui)
{
    RecordingTask menu("MainMenu", calls);
    menu.focus();
    recordFrameTimes();
    calls.clear();

    clock.advance(10);
    app.frame();

    EXPECT_EQ(calls, (CallLog{"dt 0.010000", "MainMenu render", "gui pulse 0.010000"}));
}

TEST_F(SdlAppTest, TwoPassesInOneMillisecondDoNothingTheSecondTime)
{
    // With a target rate, a pass that ran would ask for a sleep, so the empty list below shows
    // that the second pass was skipped, not just quick.
    GlobalParameters::instance().set<float>("client.app.target_fps", 60.0f);
    // Sleeping takes no time here, so the second pass falls in the same millisecond.
    app.setSleepFunction([this](unsigned ms) { sleeps.push_back(ms); });
    recordFrameTimes();
    clock.advance(5);
    app.frame();
    calls.clear();
    sleeps.clear();

    app.frame();

    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(SdlAppTest, AStallAdvancesTheGameByNoMoreThanTheMinimumFrameRateAllows)
{
    recordFrameTimes();
    clock.advance(500);
    app.frame();

    EXPECT_EQ(calls.front(), "dt 0.050000");
    EXPECT_EQ(console("show capping_dt"), "1");
    // The rate comes from the uncapped time: 1 / 0.5 s = 2.
    EXPECT_EQ(console("show fps"), "2");

    clock.advance(20);
    app.frame();
    // With no focused task a pass logs two entries, the step and the GUI pulse, so the second pass
    // starts at index 2.
    EXPECT_EQ(calls[2], "dt 0.020000");
    EXPECT_EQ(console("show capping_dt"), "0");
}

// A server hosted in the client runs on real time: its entries get the
// whole frame, capped or not, up to a stall of three seconds, while the game
// gets 1/min_fps.
TEST_F(SdlAppTest, RealTimeEntriesGetTheWholeFrameUpToThreeSeconds)
{
    std::vector<float> real;
    {
        // Entries added while this scope lives get real time. The block closes before
        // recordFrameTimes, which therefore registers an ordinary game entry.
        Scheduler::RealTimeScope real_time;
        Scheduler::instance().addFrameTask([&](float dt) { real.push_back(dt); }, "SdlAppTest::server",
                                           group);
    }
    recordFrameTimes();
    for (unsigned ms : {125u, 20u, 2500u, 10000u})
    {
        clock.advance(ms);
        app.frame();
    }
    const std::vector<float> expected{0.125f, 0.02f, 2.5f, 3.0f};
    ASSERT_EQ(real.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(real[i], expected[i]) << "frame " << i;
    EXPECT_EQ(calls[0], "dt 0.050000");
    EXPECT_EQ(calls[2], "dt 0.020000");
    EXPECT_EQ(calls[4], "dt 0.050000");
}

// Frame pacing: target rate, work done inside the pass (ms), the sleep
// expected and whether the overrun is reported.
TEST_F(SdlAppTest, PassesSleepTowardsTheTargetFrameRate)
{
    struct Case
    {
        float target_fps;
        unsigned work_ms;
        std::vector<unsigned> sleeps;
        const char* overrun;
    };
    // At 60 fps a pass has 16.67 ms. Work of 5 ms leaves 11.67, slept as 11 whole ms; work of 25
    // ms overruns by 8.33 and leaves no sleep. A target of 0 gives neither sleep nor report.
    const Case cases[] = {
        {60.0f, 5, {11}, nullptr},
        {60.0f, 25, {}, "Frame time exceeded by 8.33"},
        {0.0f, 25, {}, nullptr},
    };
    // Captured by reference, so the one task registered below does the current case's amount of
    // work.
    unsigned work_ms = 0;
    Scheduler::instance().addFrameTask([&](float) { clock.advance(work_ms); }, "SdlAppTest::work", group);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.target_fps) + " fps, " + std::to_string(c.work_ms) + " ms of work");
        GlobalParameters::instance().set<float>("client.app.target_fps", c.target_fps);
        work_ms = c.work_ms;
        sleeps.clear();
        log.clear();
        clock.advance(16);

        app.frame();

        EXPECT_EQ(sleeps, c.sleeps);
        if (c.overrun)
            EXPECT_TRUE(log.contains(c.overrun)) << log.text();
        else
            EXPECT_FALSE(log.contains("Frame time exceeded by")) << log.text();
    }
}

TEST_F(SdlAppTest, TotalProfilingReportsOnlyTheSlowFrames)
{
    GlobalParameters::instance().set<bool>("client.app.total_profile", true);
    Scheduler::instance().addFrameTask([](float) { profiler::ProfileScope scope("SdlAppTest::profiled"); },
                                       "SdlAppTest::profiled", group);

    const struct
    {
        unsigned pass_ms;
        bool reported;
    } cases[] = {{20, false}, {500, true}, {30, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pass_ms);
        // The frame whose profile a pass reports is the one its scheduler
        // update measured before it, so each case runs two passes.
        clock.advance(c.pass_ms);
        app.frame();
        // Drops the first pass's output, which belongs to the case before: the first 30 ms pass
        // still reports the 500 ms frame.
        log.clear();
        clock.advance(c.pass_ms);
        app.frame();
        EXPECT_EQ(log.contains("Total Profile"), c.reported) << log.text();
    }
}

TEST_F(SdlAppTest, RunFocusesTheFirstTaskAndEndsOnQuit)
{
    // The sleep is what moves the clock inside run: at 100 fps a pass without work sleeps 10 ms.
    // Without pacing, time would stand still and the third update would never come.
    GlobalParameters::instance().set<float>("client.app.target_fps", 100.0f);
    RecordingTask menu("MainMenu", calls);
    int updates = 0;
    Scheduler::instance().addFrameTask(
        [&](float) {
            if (++updates == 3)
                console("quit");
        },
        "SdlAppTest::quitter", group);
    calls.clear();
    clock.advance(10);

    app.run(&menu);

    EXPECT_EQ(updates, 3);
    EXPECT_TRUE(app.isQuitting());
    EXPECT_EQ(calls.front(), "gui sheet MainMenu_root/");
    // The quit arrives during the third update, yet that pass still renders.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MainMenu render"), 3);
    EXPECT_TRUE(log.contains("After main loop\n"));
}

// Window events as the loop hands them on.
class SdlAppEventTest : public SdlAppTest
{
protected:
    // The app keeps its mouse state between tests, so the mouse is released here. The final clear
    // drops what that and the focus change logged.
    void SetUp() override
    {
        SdlAppTest::SetUp();
        app.setMouseCaptureAllowed(true);
        app.captureMouse(false, true);
        game.focus();
        calls.clear();
    }

    RecordingTask game{"TankApp", calls};
};

TEST_F(SdlAppEventTest, InputEventsReachTheFocusedTask)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_ESCAPE;
    app.handleEvent(event);
    event.type = SDL_KEYUP;
    app.handleEvent(event);
    // SDL_Event is a union, so it is zeroed before a different kind of event is filled in; the
    // key-up above can reuse the key fields.
    event = SDL_Event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.xrel = 3;
    event.motion.yrel = -2;
    app.handleEvent(event);
    event = SDL_Event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_RIGHT;
    app.handleEvent(event);
    event.type = SDL_MOUSEBUTTONUP;
    app.handleEvent(event);

    // 27 is SDLK_ESCAPE and 3 is SDL_BUTTON_RIGHT.
    EXPECT_EQ(calls, (CallLog{"TankApp key down 27", "TankApp key up 27", "TankApp motion 3 -2",
                              "TankApp button down 3", "TankApp button up 3"}));
}

TEST_F(SdlAppEventTest, AResizeGoesToTheGuiThenToTheTask)
{
    SDL_Event event{};
    event.type = SDL_VIDEORESIZE;
    event.resize.w = 1024;
    event.resize.h = 600;
    app.handleEvent(event);

    EXPECT_EQ(calls, (CallLog{"gui size 1024 600", "TankApp resize 1024 600"}));
    EXPECT_EQ(app.getWidth(), 1024u);
    EXPECT_EQ(app.getHeight(), 600u);
}

// One zero side drops the whole event: neither GUI nor task hears of it, and the height stays at
// the 480 from SetUp.
TEST_F(SdlAppEventTest, AResizeToNothingIsIgnored)
{
    SDL_Event event{};
    event.type = SDL_VIDEORESIZE;
    event.resize.w = 1024;
    event.resize.h = 0;
    app.handleEvent(event);

    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(app.getHeight(), 480u);
}

TEST_F(SdlAppEventTest, LosingTheWindowFocusReleasesTheMouseWithoutTellingTheTask)
{
    app.setMouseCaptureAllowed(true);
    app.captureMouse(true, false);
    ASSERT_TRUE(app.isMouseCaptured());
    calls.clear();

    SDL_Event event{};
    event.type = SDL_ACTIVEEVENT;
    event.active.gain = 0;
    event.active.state = SDL_APPINPUTFOCUS;
    app.handleEvent(event);

    EXPECT_FALSE(app.isMouseCaptured());
    EXPECT_EQ(calls, (CallLog{"gui cursor shown"}));
    EXPECT_TRUE(log.contains("App lost focus -> decapturing mouse.\n"));
    // The number is the event's state, here SDL_APPINPUTFOCUS, which is 2.
    EXPECT_TRUE(log.contains("state is 2\n"));

    // Gaining the focus, or losing only the mouse, changes nothing.
    app.captureMouse(true, false);
    calls.clear();
    event.active.gain = 1;
    app.handleEvent(event);
    event.active.gain = 0;
    // Mouse focus is a separate bit, so the pointer leaving the window does not end the capture.
    event.active.state = SDL_APPMOUSEFOCUS;
    app.handleEvent(event);
    EXPECT_TRUE(app.isMouseCaptured());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SdlAppEventTest, CaptureThatIsNotAllowedChangesNothing)
{
    app.setMouseCaptureAllowed(false);
    app.captureMouse(true, false);
    EXPECT_FALSE(app.isMouseCaptured());
    // A refused capture must not hide the cursor either, so the GUI gets no call.
    EXPECT_TRUE(calls.empty());

    app.setMouseCaptureAllowed(true);
    app.captureMouse(true, false);
    EXPECT_TRUE(app.isMouseCaptured());
    EXPECT_EQ(calls, (CallLog{"gui cursor hidden"}));

    // A cursor off the window moves the pointer to the nearest edge.
    shell.gui.cursor_x = -5.0f;
    shell.gui.cursor_y = 1e9f;
    app.captureMouse(false, false);
    EXPECT_FALSE(app.isMouseCaptured());
}

TEST_F(SdlAppEventTest, TheQuitEventEndsTheLoopAfterThePass)
{
    // Kept last in the executable: the quit request is never undone.
    SDL_Event event{};
    event.type = SDL_QUIT;
    // Handling the event requests the quit without any call to the focused task or the GUI.
    app.handleEvent(event);
    EXPECT_TRUE(app.isQuitting());
    EXPECT_TRUE(calls.empty());
}

} // namespace
