#include "Scheduler.h"

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "RegisteredFpGroup.h"
#include "TaskFp.h"

#include <gtest/gtest.h>

#include "SavedGlobalParameters.h"

#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string SEP = " ->\n\t\t\t";

// Frame times are passed to update by hand, so the scheduler's clock is the
// test itself; nothing here waits.
class SchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override { Log::instance().setStandardOutput(log_); }
    void TearDown() override
    {
        group_.deregisterAll();
        scheduler_.reset();
        Log::instance().setStandardOutput(std::cout);
    }

    // Puts the task at exactly `delay` from now by running it once in a
    // frame too short to change its remaining time.
    void runOnceSoItIsDueInItsPeriod() { scheduler_->update(1e-30f); }

    std::ostringstream log_;
    std::unique_ptr<Scheduler> scheduler_ = std::make_unique<Scheduler>();
    RegisteredFpGroup group_;
    std::vector<std::string> calls_;
};
} // namespace

TEST_F(SchedulerTest, PeriodicTaskDueSeveralTimesRunsSeveralTimesWithItsPeriod)
{
    std::vector<float> args;
    const int id =
        scheduler_->addTask([&](float period) { args.push_back(period); }, 0.1f, "Test::task", group_);
    runOnceSoItIsDueInItsPeriod();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_FLOAT_EQ(scheduler_->getExecutionDelay(id), 0.1f);

    args.clear();
    scheduler_->update(0.35f);
    EXPECT_EQ(args, (std::vector<float>{0.1f, 0.1f, 0.1f}));
    EXPECT_NEAR(scheduler_->getExecutionDelay(id), 0.05f, 1e-5f);
    EXPECT_FLOAT_EQ(scheduler_->getLastFrameTime(), 0.35f);
    EXPECT_EQ(Scheduler::getTasksPerFrame(), 3u);
    EXPECT_GE(Console::instance().findVariable("tasks_per_frame"), 0);
}

TEST_F(SchedulerTest, ZeroFrameTimeRunsOnlyFrameTasksAndRender)
{
    scheduler_->addTask([&](float) { calls_.push_back("task"); }, 0.1f, "task", group_);
    scheduler_->addEvent([&](void*) { calls_.push_back("event"); }, 0.0f, nullptr, "event", group_);
    scheduler_->addFrameTask([&](float dt) { calls_.push_back("frame " + std::to_string(dt)); }, "frame",
                             group_);
    scheduler_->setRenderCallback([&] { calls_.push_back("render"); });

    scheduler_->update(0.0f);
    EXPECT_EQ(calls_, (std::vector<std::string>{"frame 0.000000", "render"}));
}

TEST_F(SchedulerTest, DueEntriesRunEarliestFirstAndEqualDelaysGreaterNameFirst)
{
    auto record = [&](const char* name) { return [this, name](void*) { calls_.push_back(name); }; };
    scheduler_->addEvent(record("late"), 0.3f, nullptr, "late", group_);
    scheduler_->addEvent(record("a"), 0.2f, nullptr, "a", group_);
    scheduler_->addEvent(record("b"), 0.2f, nullptr, "b", group_);
    scheduler_->addEvent(record("early"), 0.1f, nullptr, "early", group_);
    scheduler_->addEvent(record("not yet"), 5.0f, nullptr, "not yet", group_);

    scheduler_->update(1.0f);
    EXPECT_EQ(calls_, (std::vector<std::string>{"early", "b", "a", "late"}));
    // Events that ran are gone, with their handles.
    EXPECT_EQ(group_.size(), 1u);
    calls_.clear();
    scheduler_->update(1.0f);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SchedulerTest, EventReceivesItsDataAndRescheduleMovesIt)
{
    int payload = 0;
    void* seen = nullptr;
    const int id = scheduler_->addEvent([&](void* data) { seen = data; }, 10.0f, &payload, "event", group_);
    scheduler_->rescheduleTask(id, 0.5f);
    EXPECT_FLOAT_EQ(scheduler_->getExecutionDelay(id), 0.5f);
    scheduler_->update(0.6f);
    EXPECT_EQ(seen, &payload);
    EXPECT_EQ(scheduler_->getTaskName(id), "Unknown task");
}

TEST_F(SchedulerTest, FrameTasksRunNewestFirstWithTheFrameTime)
{
    for (const char* name : {"A", "B", "C"})
        scheduler_->addFrameTask([this, name](float) { calls_.push_back(name); }, name, group_);
    scheduler_->update(0.02f);
    EXPECT_EQ(calls_, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(SchedulerTest, ThrowingEntriesFireEventZeroAndTheUpdateGoesOn)
{
    std::vector<std::string> reported;
    RegisteredFpGroup observer;
    scheduler_->addObserver(
        [&](Observable*, void* data, std::uint32_t) {
            reported.push_back(static_cast<Exception*>(data)->getMessage());
        },
        0, observer);

    const int task =
        scheduler_->addTask([](float) { throw Exception("task failed"); }, 1.0f, "Thrower::task", group_);
    scheduler_->addEvent([](void*) { throw Exception("event failed"); }, 0.5f, nullptr, "Thrower::event",
                         group_);
    scheduler_->addFrameTask([](float) { throw Exception("frame failed"); }, "Thrower::frame", group_);
    scheduler_->addFrameTask([&](float) { calls_.push_back("frame ran"); }, "Good::frame", group_);
    scheduler_->setRenderCallback([&] { calls_.push_back("render"); });

    scheduler_->update(0.6f);
    EXPECT_EQ(reported, (std::vector<std::string>{"Thrower::task" + SEP + "task failed", "event failed",
                                                  "Thrower::frame" + SEP + "frame failed"}));
    EXPECT_EQ(calls_, (std::vector<std::string>{"frame ran", "render"}));
    EXPECT_NE(log_.str().find("\t\tERROR : Thrower::task" + SEP + "task failed\n"), std::string::npos);

    // The task that threw stays scheduled.
    EXPECT_FLOAT_EQ(scheduler_->getExecutionDelay(task), 0.4f);
    observer.deregisterAll();
}

TEST_F(SchedulerTest, RemovedEntriesNeverRunAfterTheirRemoval)
{
    int data = 0;
    int frame_b = -1, event_id = -1;
    // A frame task removes another one not yet run in this update.
    frame_b = scheduler_->addFrameTask([&](float) { calls_.push_back("B"); }, "B", group_);
    scheduler_->addFrameTask(
        [&](float) {
            calls_.push_back("C");
            scheduler_->removeTask(frame_b, group_);
        },
        "C", group_);
    // A task removes an event due later in the same update.
    scheduler_->addTask([&](float) { scheduler_->removeTask(event_id, group_); }, 10.0f, "remover", group_);
    event_id = scheduler_->addEvent([&](void*) { calls_.push_back("event"); }, 0.5f, &data, "event", group_);

    scheduler_->update(1.0f);
    scheduler_->update(1.0f);
    EXPECT_EQ(calls_, (std::vector<std::string>{"C", "C"}));

    EXPECT_EQ(scheduler_->removeTask(-1, group_), nullptr);
    const int pending =
        scheduler_->addEvent([&](void*) { calls_.push_back("pending"); }, 9.0f, &data, "p", group_);
    EXPECT_EQ(scheduler_->removeTask(pending, group_), &data);
    scheduler_->update(10.0f);
    EXPECT_EQ(calls_.back(), "C");
}

TEST_F(SchedulerTest, EventOfADestroyedSubscriberNeverRuns)
{
    {
        RegisteredFpGroup subscriber;
        scheduler_->addEvent([&](void*) { calls_.push_back("event"); }, 0.1f, nullptr, "event", subscriber);
        scheduler_->addFrameTask([&](float) { calls_.push_back("frame"); }, "frame", subscriber);
        subscriber.deregisterAll();
    }
    scheduler_->update(1.0f);
    EXPECT_TRUE(calls_.empty());
    // Both records are gone: the event when it came due, the frame task in pass 1.
    EXPECT_EQ(scheduler_->listTasks({}), "");
}

// A task added by a running entry first runs in the next update; the
// entries still due in this one run as they would have without it.
TEST_F(SchedulerTest, TaskAddedDuringTheDueLoopRunsFromTheNextUpdateAndHoldsNothingUp)
{
    bool added = false;
    scheduler_->addEvent(
        [&](void*) {
            calls_.push_back("first");
            if (!added)
            {
                added = true;
                scheduler_->addTask([&](float) { calls_.push_back("new task"); }, 1.0f, "new", group_);
            }
        },
        0.1f, nullptr, "first", group_);
    scheduler_->addEvent([&](void*) { calls_.push_back("second"); }, 0.2f, nullptr, "second", group_);

    scheduler_->update(0.5f);
    EXPECT_EQ(calls_, (std::vector<std::string>{"first", "second"}));
    scheduler_->update(0.01f);
    EXPECT_EQ(calls_, (std::vector<std::string>{"first", "second", "new task"}));
}

// A 60 Hz step that starts a short task at every run and stops the last one
// (a weapon that fires, a tank that heals) keeps its pace, on either clock,
// and so does the work beside it: in a slow frame neither is left waiting
// for a later frame that would then have to run all of it at once.
TEST_F(SchedulerTest, AStepThatStartsATaskEveryRunKeepsItsPaceAndHoldsNothingUp)
{
    for (const bool real_time : {false, true})
    {
        SCOPED_TRACE(real_time ? "real time" : "game time");
        RegisteredFpGroup group;
        unsigned steps = 0;
        unsigned beside = 0;
        int shot = -1;
        auto step = [&](float) {
            ++steps;
            scheduler_->removeTask(shot, group);
            shot = scheduler_->addTask([](float) {}, 0.1f, "Weapon::fire", group);
        };
        {
            std::unique_ptr<Scheduler::RealTimeScope> scope;
            if (real_time)
                scope = std::make_unique<Scheduler::RealTimeScope>();
            scheduler_->addTask(step, 1.0f / 60.0f, "Server::step", group);
        }
        scheduler_->addTask([&](float) { ++beside; }, 1.0f / 60.0f, "Game::step", group);
        runOnceSoItIsDueInItsPeriod();
        steps = beside = 0;

        // An eighth of a second a frame; the game gets it all as well.
        for (int frame = 0; frame < 8; ++frame)
            scheduler_->update(0.125f, 0.125f);
        EXPECT_NEAR(steps, 60u, 1u);
        EXPECT_NEAR(beside, 60u, 1u);
        group.deregisterAll();
    }
}

// A period that cannot advance the task would otherwise keep the update in
// its due loop for ever.
TEST_F(SchedulerTest, PeriodTooSmallToAdvanceRunsOncePerUpdate)
{
    for (float period : {0.0f, -1.0f, 1e-9f, std::numeric_limits<float>::quiet_NaN()})
    {
        RegisteredFpGroup group;
        int runs = 0;
        scheduler_->addTask([&](float) { ++runs; }, period, "tiny", group);
        scheduler_->update(0.016f);
        scheduler_->update(0.016f);
        scheduler_->update(0.0f);
        EXPECT_EQ(runs, 2) << period;
        group.deregisterAll();
    }
}

// The main loop sleeps until this time when nothing else needs it in time, so
// a wrong answer either wakes it for nothing or runs the game late.
TEST_F(SchedulerTest, TimeToNextStepFollowsTheShortestTaskElseTheEarliestEvent)
{
    const float none = std::numeric_limits<float>::infinity();
    EXPECT_EQ(scheduler_->getTimeToNextStep(), none);
    scheduler_->addFrameTask([](float) {}, "frame", group_);
    EXPECT_EQ(scheduler_->getTimeToNextStep(), none);

    // Without a task that advances in time: the earliest event, wherever it
    // stands in the list, and not one that was removed.
    RegisteredFpGroup removed;
    scheduler_->addEvent([](void*) {}, 0.01f, nullptr, "removed", removed);
    removed.deregisterAll();
    scheduler_->addEvent([](void*) {}, 0.5f, nullptr, "later", group_);
    scheduler_->addEvent([](void*) {}, 0.2f, nullptr, "sooner", group_);
    EXPECT_FLOAT_EQ(scheduler_->getTimeToNextStep(), 0.2f);

    // A task is due in the next update with any frame time; then the step is
    // the shortest task, even when an event or a longer task comes first.
    int steps = 0;
    scheduler_->addTask([](float) {}, 0.3f, "logic", group_);
    EXPECT_EQ(scheduler_->getTimeToNextStep(), 0.0f);
    runOnceSoItIsDueInItsPeriod();
    EXPECT_FLOAT_EQ(scheduler_->getTimeToNextStep(), 0.3f);
    scheduler_->update(0.29f);
    scheduler_->addTask([&](float) { ++steps; }, 0.04f, "step", group_);
    runOnceSoItIsDueInItsPeriod();
    EXPECT_FLOAT_EQ(scheduler_->getTimeToNextStep(), 0.04f);
    scheduler_->update(0.03f);
    EXPECT_NEAR(scheduler_->getTimeToNextStep(), 0.01f, 1e-6f);

    // Due means exceeded: a frame of exactly the time left runs nothing.
    steps = 0;
    scheduler_->update(scheduler_->getTimeToNextStep());
    EXPECT_EQ(steps, 0);
    scheduler_->update(1e-6f);
    EXPECT_EQ(steps, 1);
    EXPECT_NEAR(scheduler_->getTimeToNextStep(), 0.04f, 1e-5f);

    // A task of no period runs in every update: it is always due.
    scheduler_->addTask([](float) {}, 0.0f, "every update", group_);
    runOnceSoItIsDueInItsPeriod();
    EXPECT_NEAR(scheduler_->getTimeToNextStep(), 0.04f, 1e-5f);
}

TEST_F(SchedulerTest, UnknownIdsAreReportedAndChangeNothing)
{
    const int frame = scheduler_->addFrameTask([](float) {}, "frame", group_);
    EXPECT_EQ(scheduler_->getExecutionDelay(frame), std::numeric_limits<float>::max());
    EXPECT_EQ(scheduler_->getExecutionDelay(1234), 0.0f);
    scheduler_->rescheduleTask(1234, 1.0f);
    scheduler_->removeTaskEntry(1234);
    EXPECT_EQ(scheduler_->getTaskName(1234), "Unknown task");
    EXPECT_EQ(scheduler_->getTaskName(frame), "frame");
    const std::string log = log_.str();
    EXPECT_NE(log.find("\t\tERROR : getExecutionDelay called fo nonexisting task 1234\n"), std::string::npos);
    EXPECT_NE(log.find("\t\tERROR : Tried to reschedule non-existing task 1234\n"), std::string::npos);
    EXPECT_NE(log.find("\t\tERROR : Tried to remove non-existing task 1234\n"), std::string::npos);
}

TEST_F(SchedulerTest, ListTasksShowsEveryRecordInListOrder)
{
    std::string listed;
    int removed = -1;
    const int first = scheduler_->addTask([](float) {}, 0.25f, "Game::frameMove", group_);
    // A task that ends itself stays listed, marked, while its callback runs.
    removed = scheduler_->addTask(
        [&](float) {
            scheduler_->removeTask(removed, group_);
            listed = scheduler_->listTasks({});
        },
        0.5f, "Gone::task", group_);
    scheduler_->addEvent([](void*) {}, 2.5f, nullptr, "Menu::event", group_);
    scheduler_->addFrameTask([](float) {}, "Hud::frame", group_);
    scheduler_->update(1e-30f);

    EXPECT_EQ(listed, std::to_string(first) + ": Game::frameMove with FPS 4 \n" +
                          "<defunct>: Gone::task with FPS 2 \n" + std::to_string(first + 2) +
                          ": Menu::event in 2.5 seconds.\n" + std::to_string(first + 3) +
                          ": Hud::frame with period 0 \n");
    EXPECT_EQ(scheduler_->listTasks({"x"}), "Function takes no arguments\n");
}

// A notice that puts off its event (remove it, add it again) may come
// hundreds of times a frame; each removal must take its record with it.
TEST_F(SchedulerTest, RemovedEntriesLeaveTheListAtOnceUnlessTheyAreRunning)
{
    int put_off = -1;
    for (int notice = 0; notice < 500; ++notice)
    {
        scheduler_->removeTask(put_off, group_);
        put_off =
            scheduler_->addEvent([&](void*) { calls_.push_back("event"); }, 5.0f, nullptr, "event", group_);
    }
    const int task = scheduler_->addTask([](float) {}, 5.0f, "task", group_);
    const int frame = scheduler_->addFrameTask([](float) {}, "frame", group_);
    scheduler_->removeTask(task, group_);
    scheduler_->removeTask(frame, group_);
    EXPECT_EQ(scheduler_->listTasks({}), std::to_string(put_off) + ": event in 5 seconds.\n");
    EXPECT_EQ(group_.size(), 1u);

    // The same while an update runs: a task puts off the event every run.
    scheduler_->addTask(
        [&](float) {
            for (int notice = 0; notice < 100; ++notice)
            {
                scheduler_->removeTask(put_off, group_);
                put_off = scheduler_->addEvent([&](void*) { calls_.push_back("event"); }, 5.0f, nullptr,
                                               "event", group_);
            }
        },
        1.0f, "notices", group_);
    for (int frame_number = 0; frame_number < 3; ++frame_number)
        scheduler_->update(1.0f);
    std::istringstream listed(scheduler_->listTasks({}));
    unsigned lines = 0;
    for (std::string line; std::getline(listed, line);)
        ++lines;
    EXPECT_EQ(lines, 2u) << scheduler_->listTasks({});
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SchedulerTest, DestructionWarnsAboutTasksStillRegistered)
{
    scheduler_->addTask([](float) {}, 1.0f, "Left::task", group_);
    scheduler_->addEvent([](void*) {}, 1.0f, nullptr, "Left::event", group_);
    scheduler_.reset();
    EXPECT_NE(log_.str().find("\tWarning : Task Left::task is still registered.\n"), std::string::npos);
    EXPECT_EQ(log_.str().find("Left::event is still"), std::string::npos);
    // The handles outlive the scheduler and are harmless now.
    EXPECT_EQ(group_.size(), 2u);
    group_.deregisterAll();
}

// A full disk must not turn a task's error into the end of the main loop:
// the scheduler logs the error from inside its own error handling.
TEST_F(SchedulerTest, TaskErrorIsHandledWhenTheLogFileCannotBeWritten)
{
    const SavedGlobalParameters saved;
    GlobalParameters& params = GlobalParameters::instance();
    params.set<std::string>("full.log.filename", "full");
    params.set<bool>("full.log.append", true);
    params.set<std::string>("full.log.debug_classes", "");
    params.set<bool>("full.log.always_flush", true);
    // The process's log, opened here, is closed again whatever happens below.
    const std::unique_ptr<Log, void (*)(Log*)> opened(&Log::instance(), [](Log* log) { log->close(); });
    testing::internal::CaptureStderr();
    Log::instance().open("/dev/", "full");
    const bool onFullDevice = Log::instance().getFileName() == "/dev/full";

    int reported = 0;
    RegisteredFpGroup observer;
    scheduler_->addObserver([&] { ++reported; }, 0, observer);
    scheduler_->addFrameTask([](float) { throw Exception("boom"); }, "frame", group_);
    scheduler_->addFrameTask([&](float) { calls_.push_back("after"); }, "after", group_);
    EXPECT_NO_THROW(scheduler_->update(0.1f));
    EXPECT_EQ(calls_, (std::vector<std::string>{"after"}));
    EXPECT_EQ(reported, 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(onFullDevice) << Log::instance().getFileName();
    EXPECT_NE(errors.find("Logging failed for"), std::string::npos);
    EXPECT_NE(log_.str().find("\t\tERROR : frame" + SEP + "boom\n"), std::string::npos);
    observer.deregisterAll();
}

// A slow frame hands the game a shortened frame time but the real-time
// entries the whole of it: a 60 Hz task added in a RealTimeScope runs eight
// times in an eighth of a second while the game's runs three times in its
// capped 0.05 s, and each frame task gets its own clock's time.
TEST_F(SchedulerTest, RealTimeEntriesAdvanceByTheRealFrameTime)
{
    unsigned game_steps = 0;
    unsigned real_steps = 0;
    std::vector<float> frame_times;
    scheduler_->addTask([&](float) { ++game_steps; }, 1.0f / 60.0f, "Game::step", group_);
    scheduler_->addFrameTask([&](float dt) { frame_times.push_back(dt); }, "Game::frame", group_);
    {
        Scheduler::RealTimeScope real_time;
        scheduler_->addTask([&](float) { ++real_steps; }, 1.0f / 60.0f, "Server::step", group_);
        scheduler_->addFrameTask([&](float dt) { frame_times.push_back(dt); }, "Server::frame", group_);
    }
    runOnceSoItIsDueInItsPeriod();
    game_steps = real_steps = 0;
    frame_times.clear();

    for (int frame = 0; frame < 8; ++frame)
        scheduler_->update(0.05f, 0.125f);
    EXPECT_NEAR(game_steps, 24u, 1u);
    EXPECT_NEAR(real_steps, 60u, 1u);
    ASSERT_EQ(frame_times.size(), 16u);
    EXPECT_FLOAT_EQ(frame_times[0], 0.125f) << "the newest frame task first";
    EXPECT_FLOAT_EQ(frame_times[1], 0.05f);
    EXPECT_FLOAT_EQ(scheduler_->getLastFrameTime(), 0.05f);
}

// What a real-time entry adds runs on real time too (a server's own events
// and the tasks of the levels it loads), whatever the adding code's caller;
// what a game entry adds stays on game time, also after a RealTimeScope ended.
TEST_F(SchedulerTest, EntriesAddedByAnEntryRunOnItsClock)
{
    std::vector<std::string> order;
    auto addChild = [&](const std::string& name) {
        scheduler_->addEvent([&order, name](void*) { order.push_back(name); }, 0.5f, nullptr, name, group_);
    };
    {
        Scheduler::RealTimeScope real_time;
        {
            Scheduler::RealTimeScope nested;
        }
        scheduler_->addEvent([&](void*) { addChild("Server::child"); }, 0.0f, nullptr, "Server::parent",
                             group_);
    }
    scheduler_->addEvent([&](void*) { addChild("Game::child"); }, 0.0f, nullptr, "Game::parent", group_);
    scheduler_->update(0.01f, 0.01f);
    ASSERT_TRUE(order.empty());

    // Real time passes, game time hardly: only the server's child is due.
    scheduler_->update(0.01f, 0.6f);
    EXPECT_EQ(order, (std::vector<std::string>{"Server::child"}));
    scheduler_->update(0.6f, 0.01f);
    EXPECT_EQ(order, (std::vector<std::string>{"Server::child", "Game::child"}));
}

// Entries of both clocks run in the order they fell due within the frame,
// and the frame tasks stay behind them.
TEST_F(SchedulerTest, EntriesOfBothClocksRunInTheOrderTheyFellDue)
{
    std::vector<std::string> order;
    auto record = [&order](const std::string& name) {
        return [&order, name](void*) { order.push_back(name); };
    };
    scheduler_->addFrameTask([&](float) { order.push_back("frame"); }, "Game::frame", group_);
    scheduler_->addEvent(record("game 0.04"), 0.04f, nullptr, "A", group_);
    scheduler_->addEvent(record("game 0.01"), 0.01f, nullptr, "B", group_);
    {
        Scheduler::RealTimeScope real_time;
        scheduler_->addEvent(record("real 0.3"), 0.3f, nullptr, "C", group_);
        scheduler_->addEvent(record("real 0.1"), 0.1f, nullptr, "D", group_);
        scheduler_->addEvent(record("real 0.5"), 0.5f, nullptr, "E", group_);
    }
    // Game time 0.05 (both game events 0.01 and 0.04 overdue), real 0.4.
    scheduler_->update(0.05f, 0.4f);
    EXPECT_EQ(order, (std::vector<std::string>{"real 0.1", "real 0.3", "game 0.01", "game 0.04", "frame"}));
}
