#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "Console.h"
#include "ConsoleApp.h"
#include "GlobalParameters.h"
#include "KeyDecoder.h"
#include "LogCapture.h"
#include "QuitSignals.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"

using shell_test::RecordedScreen;
using shell_test::ScriptedKeys;
using shell_test::SteppingClock;

namespace
{

class ConsoleAppTest : public ::testing::Test
{
protected:
    ConsoleAppTest()
    {
        QuitSignals::take();
        params().set<float>("server.app.min_fps", 10.0f);
        params().set<float>("server.app.target_fps", 100.0f);
        auto keys = std::make_unique<ScriptedKeys>();
        auto screen = std::make_unique<RecordedScreen>();
        keys_ = keys.get();
        screen_ = screen.get();
        ConsoleApp::Io io;
        io.keys = std::move(keys);
        io.screen = std::move(screen);
        io.clock = &clock_;
        io.sleep = [this](unsigned ms) {
            sleeps_.push_back(ms);
            clock_.advance(ms);
        };
        app_ = std::make_unique<ConsoleApp>(std::move(io));
    }
    ~ConsoleAppTest() override
    {
        app_.reset();
        tasks_.deregisterAll();
        QuitSignals::take();
    }

    static GlobalParameters& params() { return GlobalParameters::instance(); }

    // Applies every scripted key, as successive loop passes would.
    void typeAll()
    {
        while (!keys_->empty())
            app_->handleInput();
    }
    void type(const std::string& text)
    {
        keys_->type(text);
        typeAll();
    }
    void press(unsigned code)
    {
        keys_->press(code);
        typeAll();
    }
    void enter(const std::string& command) { type(command + "\r"); }

    // Records the frame time of every scheduler update; work_ms is how long
    // each update takes on the test clock.
    void recordFrames(std::uint64_t work_ms = 0)
    {
        Scheduler::instance().addFrameTask(
            [this, work_ms](float dt) {
                frames_.push_back(dt);
                clock_.advance(work_ms);
            },
            "ConsoleAppTest::frame", tasks_);
    }

    // Prepares a loop that runs four passes of work_ms each (a quit signal
    // comes in the third, taken at the start of the fourth) and returns
    // its Io with a recorded screen, the test clock and a recorded sleep.
    ConsoleApp::Io fourPasses(float min_fps, float target_fps, std::uint64_t work_ms)
    {
        params().set<float>("server.app.min_fps", min_fps);
        params().set<float>("server.app.target_fps", target_fps);
        frames_.clear();
        sleeps_.clear();
        tasks_.deregisterAll();
        recordFrames(work_ms);
        // Frame tasks run newest first: this one sees the third frame
        // coming and asks to quit as a signal would.
        Scheduler::instance().addFrameTask(
            [this](float) {
                if (frames_.size() == 2)
                    QuitSignals::request(SIGINT);
            },
            "ConsoleAppTest::quitAfterTwo", tasks_);
        app_.reset();
        ConsoleApp::Io io;
        io.screen = std::make_unique<RecordedScreen>();
        io.clock = &clock_;
        io.sleep = [this](unsigned ms) {
            sleeps_.push_back(ms);
            clock_.advance(ms);
        };
        return io;
    }
    static std::vector<unsigned> firstTwo(const std::vector<unsigned>& values)
    {
        return std::vector<unsigned>(values.begin(),
                                     values.begin() + std::min<std::size_t>(2, values.size()));
    }

    LogCapture log_;
    SteppingClock clock_;
    ScriptedKeys* keys_ = nullptr;
    RecordedScreen* screen_ = nullptr;
    std::vector<unsigned> sleeps_;
    std::vector<float> frames_;
    RegisteredFpGroup tasks_;
    std::unique_ptr<ConsoleApp> app_;
};

} // namespace

TEST_F(ConsoleAppTest, QuitAndExitAreEchoedExecutedAndRecorded)
{
    for (const std::string command : {"quit", "exit"})
    {
        SCOPED_TRACE(command);
        app_.reset();
        ConsoleApp::Io io;
        auto keys = std::make_unique<ScriptedKeys>();
        auto screen = std::make_unique<RecordedScreen>();
        keys_ = keys.get();
        screen_ = screen.get();
        io.keys = std::move(keys);
        io.screen = std::move(screen);
        io.clock = &clock_;
        app_ = std::make_unique<ConsoleApp>(std::move(io));

        type(command.substr(0, 3));
        EXPECT_EQ(command.substr(0, 3), screen_->row(0));
        EXPECT_FALSE(app_->isQuitting());
        type(command.substr(3) + "\r");
        EXPECT_TRUE(app_->isQuitting());
        // The echo, then a line break, the empty result and a line break.
        EXPECT_EQ(command, screen_->row(0));
        EXPECT_EQ("", screen_->row(1));
        EXPECT_EQ(2u, screen_->cursorRow());
        EXPECT_EQ(0u, screen_->cursorColumn());
        EXPECT_EQ(command, Console::instance().getHistory().back());
        EXPECT_EQ("", app_->getLine());
        EXPECT_EQ(0u, app_->getCursor());
    }
}

TEST_F(ConsoleAppTest, LineFeedAlsoExecutesAndTheResultIsShownBelow)
{
    enter("no_such_command");
    type("no_such_command_either\n");
    EXPECT_EQ("no_such_command: Unknown command. Use TAB for autocompletion.", screen_->row(1));
    EXPECT_EQ("no_such_command_either: Unknown command. Use TAB for autocompletion.", screen_->row(3));
    EXPECT_FALSE(app_->isQuitting());
}

TEST_F(ConsoleAppTest, CursorKeysAndBackspaceEditInsideTheLineWithinItsBounds)
{
    // At the start of an empty line Backspace and Left do nothing, nor does Right at its end.
    press(KeyDecoder::KEY_BACKSPACE);
    press(KeyDecoder::KEY_LEFT);
    press(KeyDecoder::KEY_RIGHT);
    EXPECT_EQ("", app_->getLine());
    EXPECT_EQ(0u, screen_->cursorColumn());

    type("sy");
    press(KeyDecoder::KEY_RIGHT);
    EXPECT_EQ(2u, app_->getCursor());
    press(KeyDecoder::KEY_LEFT);
    type("a");
    EXPECT_EQ("say", app_->getLine());
    EXPECT_EQ(2u, app_->getCursor());
    // Only the typed cell is written; the rest of the row is not redrawn.
    EXPECT_EQ("sa", screen_->row(0));

    press(KeyDecoder::KEY_BACKSPACE);
    EXPECT_EQ("sy", app_->getLine());
    EXPECT_EQ(1u, app_->getCursor());
    EXPECT_EQ(1u, screen_->cursorColumn());
    EXPECT_EQ("s", screen_->row(0));

    press(KeyDecoder::KEY_LEFT);
    press(KeyDecoder::KEY_LEFT);
    press(KeyDecoder::KEY_BACKSPACE);
    EXPECT_EQ("sy", app_->getLine());
    EXPECT_EQ(0u, app_->getCursor());
    EXPECT_EQ(0u, screen_->cursorColumn());
}

TEST_F(ConsoleAppTest, NumberAndDollarSignsCannotBeTyped)
{
    type("a#$b");
    EXPECT_EQ("ab", app_->getLine());
    EXPECT_EQ("ab", screen_->row(0));
}

TEST_F(ConsoleAppTest, UpStepsForwardFromTheNewestAndDownStepsBack)
{
    enter("a");
    enter("b");
    enter("c");
    const std::size_t row = screen_->cursorRow();

    type("long text");
    press(KeyDecoder::KEY_DOWN);
    EXPECT_EQ("c", app_->getLine());
    // The longer line before it is blanked; the cursor stands after the recalled line.
    EXPECT_EQ("c", screen_->row(row));
    EXPECT_EQ(1u, screen_->cursorColumn());
    EXPECT_EQ(1u, app_->getCursor());
    press(KeyDecoder::KEY_DOWN);
    EXPECT_EQ("b", app_->getLine());
    press(KeyDecoder::KEY_BACKSPACE);

    enter("a");
    enter("b");
    enter("c");
    press(KeyDecoder::KEY_UP);
    EXPECT_EQ("c", app_->getLine());
    // From the newest the position wraps to the oldest entry ("a" in a fresh process).
    press(KeyDecoder::KEY_UP);
    EXPECT_EQ(Console::instance().getHistory().front(), app_->getLine());
}

TEST_F(ConsoleAppTest, UpWithAnEmptyHistoryLeavesAnEmptyLine)
{
    // The console is process-wide: only a history that is empty here counts.
    if (!Console::instance().getHistory().empty())
        GTEST_SKIP() << "an earlier test in this process executed commands";
    type("xyz");
    press(KeyDecoder::KEY_UP);
    EXPECT_EQ("", app_->getLine());
    EXPECT_EQ("", screen_->row(0));
}

TEST_F(ConsoleAppTest, TabCompletesAndListsCandidatesAboveTheReprintedLine)
{
    RegisteredFpGroup functions;
    Console& console = Console::instance();
    for (const char* name : {"zzshell_alpha", "zzshell_beta", "zzsolo"})
        console.addFunction(
            name, [](const ConsoleArguments&) { return std::string(); }, emptyCompletionList, functions);

    // No candidates: the completed line is reprinted on its own row.
    type("zzso");
    press(KeyDecoder::KEY_TAB);
    EXPECT_EQ("zzsolo ", app_->getLine());
    EXPECT_EQ(7u, app_->getCursor());
    EXPECT_EQ("zzsolo", screen_->row(0));
    EXPECT_EQ(0u, screen_->cursorRow());

    // Nothing matches: the line stays as it is.
    enter("");
    const std::size_t first = screen_->cursorRow();
    type("qqq");
    press(KeyDecoder::KEY_TAB);
    EXPECT_EQ("qqq", app_->getLine());
    EXPECT_EQ(first, screen_->cursorRow());

    // Two candidates: listed one per row, then the common part below them.
    enter("");
    const std::size_t row = screen_->cursorRow();
    type("zzsh");
    press(KeyDecoder::KEY_TAB);
    EXPECT_EQ("zzshell_", app_->getLine());
    EXPECT_EQ(8u, app_->getCursor());
    EXPECT_EQ("zzsh", screen_->row(row));
    EXPECT_EQ("zzshell_alpha", screen_->row(row + 1));
    EXPECT_EQ("zzshell_beta", screen_->row(row + 2));
    EXPECT_EQ("zzshell_", screen_->row(row + 3));
    EXPECT_EQ(row + 3, screen_->cursorRow());
    EXPECT_EQ(8u, screen_->cursorColumn());
    functions.deregisterAll();
}

TEST_F(ConsoleAppTest, DeleteClearsTheScreenAndReprintsTheLine)
{
    enter("first");
    type("abc");
    press(KeyDecoder::KEY_LEFT);
    press(KeyDecoder::KEY_DELETE);
    EXPECT_EQ(1u, screen_->clears);
    EXPECT_EQ("abc", screen_->row(0));
    EXPECT_EQ("", screen_->row(1));
    EXPECT_EQ(3u, app_->getCursor());
    EXPECT_EQ(3u, screen_->cursorColumn());
}

TEST_F(ConsoleAppTest, TheLoopCapsTheFrameTimeAndSleepsTheRestOfTheFrame)
{
    struct Case
    {
        float min_fps;
        float target_fps;
        std::uint64_t work_ms;
        float second_frame;
        std::vector<unsigned> sleeps;
    };
    // Each pass reads the clock twice, one step of 1 ms each: a pass that
    // worked W ms sleeps 1000 / target - (W + 1) ms.
    const Case cases[] = {
        {10.0f, 100.0f, 4, 0.011f, {5, 5}},
        // A frame longer than 1/min_fps goes to the scheduler as exactly that.
        {10.0f, 100.0f, 500, 0.1f, {}},
        // 0 switches either limit off.
        {0.0f, 100.0f, 500, 0.502f, {}},
        {10.0f, 0.0f, 4, 0.005f, {}},
        // A frame that took the whole frame time sleeps not at all.
        {10.0f, 100.0f, 9, 0.011f, {}},
        {10.0f, 50.0f, 2, 0.021f, {17, 17}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.min_fps << " " << c.target_fps << " " << c.work_ms);
        app_ = std::make_unique<ConsoleApp>(fourPasses(c.min_fps, c.target_fps, c.work_ms));
        app_->run();

        // The request is taken at the start of the next pass, which still runs.
        ASSERT_EQ(4u, frames_.size());
        EXPECT_FLOAT_EQ(c.second_frame, frames_[1]);
        EXPECT_LE(frames_[0], c.min_fps > 0.0f ? 1.0f / c.min_fps : 1.0f);
        EXPECT_EQ(c.sleeps, firstTwo(sleeps_));
    }
}

TEST_F(ConsoleAppTest, WithNothingToServeTheLoopWaitsForWorkOrTheGamesNextStep)
{
    struct Case
    {
        const char* what;
        float min_fps;
        bool idle;
        bool unconnected;
        float period; // of a game task; 0: none
        float event;  // delay of a one-shot entry; 0: none
        const char* keys;
        std::vector<unsigned> sleeps;
        std::vector<unsigned> waits;
        float longest;   // frame handed to the scheduler
        float game_time; // all frames together
        int steps;       // run in that time; 0: not counted
        bool adds_tasks = false;
    };
    // Each update works 2 ms and each clock read takes 1 ms. A pass that
    // waits first sleeps the rest of its target frame and reads the clock
    // again: after one update it sleeps 10 - 3 ms and an idle one then waits
    // 500 - 11 ms; one after six pieces, past its target frame, sleeps
    // nothing and waits 50 - 13 ms. The quit
    // request comes in the second frame and ends the loop after the third
    // pass. A 60 Hz step runs at once and then each time 1/60 s has passed.
    const float step = 1.0f / 60.0f;
    const Case cases[] = {
        // The frame after a wait is passed whole: the game loses no time to
        // the cap; a busy frame is capped as ever.
        {"idle", 10.0f, true, true, step, 0.0f, "", {7, 7}, {489, 489}, 0.501f, 1.504f, 91},
        {"idle without cap", 0.0f, true, true, step, 0.0f, "", {7, 7}, {489, 489}, 0.501f, 1.504f, 91},
        // A connected player's input is taken at the target rate.
        {"busy", 10.0f, false, false, step, 0.0f, "", {7, 7}, {}, 0.011f, 0.034f, 3},
        // Keys are applied one per pass at the loop's own pace.
        {"typing", 10.0f, true, true, step, 0.0f, "abcd", {7, 7}, {}, 0.011f, 0.034f, 3},
        // Bots only: a wake-up a twentieth of a second, whose frame goes to
        // the scheduler in pieces of the target rate, uncapped; an entry due
        // between steps adds no wake-up.
        {"bots only", 10.0f, false, true, step, 0.0f, "", {7}, {39, 37}, 0.01f, 0.103f, 7},
        // A task added by a step (a tank that starts healing) ends an
        // update's due entries: a whole frame would have lost the steps
        // behind it.
        {"steps that add tasks", 10.0f, false, true, step, 0.0f, "", {7}, {39, 37}, 0.01f, 0.103f, 7, true},
        {"an entry between steps", 10.0f, false, true, step, 0.012f, "", {7}, {39, 37}, 0.01f, 0.103f, 7},
        {"under the cap", 30.0f, false, true, step, 0.0f, "", {7}, {39, 37}, 0.01f, 0.103f, 7},
        // A step longer than that is waited for, never more than idle.
        {"a long step", 10.0f, false, true, 0.2f, 0.0f, "", {7}, {189, 155}, 0.01f, 0.401f, 3},
        {"nothing scheduled", 10.0f, false, true, 0.0f, 0.0f, "", {7}, {489, 397}, 0.01f, 1.003f, 0},
        {"only an entry", 10.0f, false, true, 0.0f, 0.1f, "", {7}, {88, 477}, 0.01f, 0.602f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConsoleApp::Io io = fourPasses(c.min_fps, 100.0f, 2);
        int steps = 0;
        if (c.period > 0.0f)
            Scheduler::instance().addTask(
                [this, &steps, &c](float) {
                    ++steps;
                    if (c.adds_tasks)
                        Scheduler::instance().addTask([](float) {}, 1.0f, "ConsoleAppTest::heal", tasks_);
                },
                c.period, "ConsoleAppTest::step", tasks_);
        if (c.event > 0.0f)
            Scheduler::instance().addEvent([](void*) {}, c.event, nullptr, "ConsoleAppTest::once", tasks_);
        auto keys = std::make_unique<ScriptedKeys>();
        keys->type(c.keys);
        io.keys = std::move(keys);
        std::vector<unsigned> waits;
        io.idle = [&c] { return c.idle; };
        io.unconnected = [&c] { return c.unconnected; };
        io.wait = [this, &waits](unsigned ms) {
            waits.push_back(ms);
            clock_.advance(ms);
        };
        app_ = std::make_unique<ConsoleApp>(std::move(io));
        app_->run();

        EXPECT_EQ(c.sleeps, firstTwo(sleeps_));
        EXPECT_EQ(c.waits, firstTwo(waits));
        ASSERT_GE(frames_.size(), 3u);
        EXPECT_FLOAT_EQ(c.longest, *std::max_element(frames_.begin(), frames_.end()));
        float game_time = 0.0f;
        for (float frame : frames_)
            game_time += frame;
        EXPECT_NEAR(c.game_time, game_time, 1e-5f) << "the game loses time";
        if (c.steps > 0)
            EXPECT_EQ(c.steps, steps) << "the game loses or gains steps";
    }
}

// A socket that a stream of datagrams keeps readable ends every wait at
// once. The clock here moves only when the loop sleeps, and counts its
// reads: a loop that goes round on it waiting for the millisecond to turn
// reads it without end (cut short by a quit request, so that the test fails
// rather than hangs).
TEST_F(ConsoleAppTest, AWaitThatEndsAtOnceLeavesTheLoopAtTheTargetRateNotSpinning)
{
    struct CountingClock : Clock
    {
        std::uint64_t getMilliseconds() const override
        {
            if (++reads == 10000)
                QuitSignals::request(SIGINT);
            return now;
        }
        mutable unsigned reads = 0;
        std::uint64_t now = 1000;
    };
    struct Case
    {
        const char* what;
        bool idle;
    };
    const Case cases[] = {{"nobody connected", true}, {"bots only", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        app_.reset();
        tasks_.deregisterAll();
        CountingClock clock;
        std::vector<std::uint64_t> waits; // when each began
        ConsoleApp::Io io;
        io.screen = std::make_unique<RecordedScreen>();
        io.clock = &clock;
        io.sleep = [&clock](unsigned ms) { clock.now += ms; };
        io.wait = [&clock, &waits](unsigned) {
            waits.push_back(clock.now);
            if (waits.size() == 4)
                QuitSignals::request(SIGINT);
        };
        io.idle = [&c] { return c.idle; };
        io.unconnected = [] { return true; };
        app_ = std::make_unique<ConsoleApp>(std::move(io));
        app_->run();

        // A pass reads the clock a few times, the quit pass included.
        EXPECT_LE(clock.reads, 5u * 4u) << "the loop went round on the clock";
        EXPECT_EQ(5u, waits.size());
        ASSERT_GE(waits.size(), 4u);
        for (std::size_t i = 1; i < waits.size(); ++i)
            EXPECT_EQ(10u, waits[i] - waits[i - 1]) << "wake-up " << i;
    }
}

TEST_F(ConsoleAppTest, AQuitSignalIsLoggedAndEndsTheLoopLikeQuit)
{
    struct Case
    {
        int signal_number;
        const char* message;
    };
    const Case cases[] = {
        {SIGINT, "CTRL+C received!\n"},
        {SIGHUP, "Program being closed!\n"},
        {SIGTERM, "User is logging off!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        log_.clear();
        app_.reset();
        ConsoleApp::Io io;
        io.screen = std::make_unique<RecordedScreen>();
        io.clock = &clock_;
        app_ = std::make_unique<ConsoleApp>(std::move(io));
        // The handler the constructor installed takes the real signal.
        ASSERT_EQ(0, raise(c.signal_number));
        app_->run();
        EXPECT_TRUE(app_->isQuitting());
        EXPECT_EQ(1u, log_.count(c.message)) << log_.text();
        EXPECT_EQ("quit", Console::instance().getHistory().back());
        EXPECT_EQ(0, QuitSignals::take());
    }
}

TEST_F(ConsoleAppTest, TypedQuitEndsTheRunningLoop)
{
    recordFrames();
    keys_->type("quit\r");
    app_->run();
    EXPECT_TRUE(app_->isQuitting());
    // One key per pass: four letters and Enter.
    EXPECT_EQ(5u, frames_.size());
    EXPECT_EQ("quit", screen_->row(0));
}

TEST_F(ConsoleAppTest, TheQuitAndExitCommandsLeaveWithTheApplication)
{
    app_.reset();
    const std::string reply = Console::instance().executeCommand("quit");
    EXPECT_EQ("quit: Unknown command. Use TAB for autocompletion.", reply);
    EXPECT_LT(Console::instance().findFunction("exit"), 0);
}
