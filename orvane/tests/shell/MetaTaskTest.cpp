/*
 * Checks how focus moves between tasks, what a task's destruction cleans up, and where input goes
 * when a task overrides nothing. The recording GUI and the recording tasks write to one ordered
 * log, so a wrong order shows as plainly as a missing call; clearing it separates set-up from the
 * step under test. SdlApp, Console and Scheduler are process-wide, so what a test leaves in them
 * can reach the next.
 */
#include <memory>
#include <string>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "Console.h"
#include "LogCapture.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"

namespace
{

class MetaTaskTest : public testing::Test
{
protected:
    WithRecordingGui shell;
    // Refers to the log inside shell, so shell must stay declared first: members are initialised
    // in declaration order.
    CallLog& calls = shell.calls;
    LogCapture log;
};

TEST_F(MetaTaskTest, TheFirstFocusShowsTheTaskAtTheWindowSize)
{
    RecordingTask menu("MainMenu", calls);
    calls.clear();

    menu.focus();

    EXPECT_EQ(SdlApp::instance().getCurrentTask(), &menu);
    const std::string size =
        std::to_string(SdlApp::instance().getWidth()) + " " + std::to_string(SdlApp::instance().getHeight());
    EXPECT_EQ(calls, (CallLog{"gui sheet MainMenu_root/", "MainMenu resize " + size, "MainMenu gained"}));
    EXPECT_TRUE(log.contains("Focusing initial task: MainMenu\n"));
}

TEST_F(MetaTaskTest, SwitchingTellsTheOldTaskFirst)
{
    RecordingTask menu("MainMenu", calls);
    RecordingTask game("TankApp", calls);
    menu.focus();
    calls.clear();

    game.focus();

    EXPECT_EQ(SdlApp::instance().getCurrentTask(), &game);
    // Stops the test here if the count is wrong, since the indexes below need four entries.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "MainMenu lost");
    EXPECT_EQ(calls[1], "gui sheet TankApp_root/");
    EXPECT_EQ(calls[3], "TankApp gained");
    EXPECT_TRUE(log.contains("Switching MetaTask: MainMenu -> TankApp\n"));
}

// Focusing the current task is no shortcut: it loses and regains the focus, with the same four
// calls as a switch between two tasks.
TEST_F(MetaTaskTest, RefocusingTheFocusedTaskRunsTheWholeSwitch)
{
    RecordingTask menu("MainMenu", calls);
    menu.focus();
    calls.clear();
    log.clear();

    menu.focus();

    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "MainMenu lost");
    EXPECT_EQ(calls[3], "MainMenu gained");
    EXPECT_TRUE(log.contains("Switching MetaTask: MainMenu -> MainMenu\n"));
}

// A task that was created or resized while another had the focus takes the
// window's size when it gets the focus.
TEST_F(MetaTaskTest, AFocusedTaskGetsTheCurrentWindowSize)
{
    RecordingTask menu("MainMenu", calls);
    menu.focus();
    SDL_Event resize{};
    resize.type = SDL_VIDEORESIZE;
    resize.resize.w = 1280;
    resize.resize.h = 720;
    SdlApp::instance().handleEvent(resize);

    // Created after the resize event, so the new size can reach this task only through focus().
    // The old task's loss and the new sheet come first, which puts the resize at index 2.
    RecordingTask game("TankApp", calls);
    calls.clear();
    game.focus();

    EXPECT_EQ(calls[2], "TankApp resize 1280 720");
}

TEST_F(MetaTaskTest, DestroyingATaskEndsItsWindowsAndRegistrations)
{
    auto task = std::make_unique<RecordingTask>("Server", calls);
    Console::instance().addFunctionWithoutArgs(
        "serverTaskTestFunction", [] {}, task->group());
    int runs = 0;
    Scheduler::instance().addFrameTask([&runs](float) { ++runs; }, "Server::frame", task->group());
    // Proves the function was registered, so that the negative result after the reset means
    // removal.
    ASSERT_GE(Console::instance().findFunction("serverTaskTestFunction"), 0);
    calls.clear();

    task.reset();

    EXPECT_EQ(calls, (CallLog{"gui destroy Server_root/"}));
    EXPECT_LT(Console::instance().findFunction("serverTaskTestFunction"), 0);
    // A frame task still registered would run in this update and raise runs to 1.
    Scheduler::instance().update(0.01f);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(log.contains("MetaTask \"Server\" destructor\n"));
}

// The owner should pass the focus on first; when it does not, the
// application must not go on calling a destroyed task.
TEST_F(MetaTaskTest, DestroyingTheFocusedTaskLeavesNoDanglingFocus)
{
    auto game = std::make_unique<RecordingTask>("TankApp", calls);
    game->focus();

    game.reset();

    EXPECT_EQ(SdlApp::instance().getCurrentTask(), nullptr);
    EXPECT_TRUE(log.contains("\tWarning : MetaTask \"TankApp\" destroyed while it has the focus.\n"));
    // Under the address sanitizer any call into the freed task fails here.
    SdlApp::instance().render();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_ESCAPE;
    SdlApp::instance().handleEvent(key);
}

TEST_F(MetaTaskTest, ATaskThatOverridesNothingHandsInputToTheGui)
{
    MetaTask plain("Plain");
    calls.clear();

    SDL_keysym key{};
    key.sym = SDLK_a;
    plain.keyDown(key);
    plain.keyUp(key);
    SDL_MouseMotionEvent motion{};
    motion.x = 10;
    motion.y = 20;
    plain.mouseMotion(motion);
    SDL_MouseButtonEvent button{};
    button.button = SDL_BUTTON_LEFT;
    plain.mouseButtonDown(button);
    plain.mouseButtonUp(button);
    plain.resize(640, 480);

    // 97 is SDLK_a, the letter's ASCII code, and 1 is SDL_BUTTON_LEFT.
    EXPECT_EQ(calls, (CallLog{"gui key down 97", "gui key up 97", "gui motion 10 20", "gui button down 1",
                              "gui button up 1", "gui size 640 480"}));
}

// A plain TEST, without the fixture's recording GUI: the task gets no root window but must still
// take the focus.
TEST(MetaTaskWithoutGuiTest, ATaskWorksWithoutAGui)
{
    CallLog calls;
    RecordingTask task("Lonely", calls);
    EXPECT_EQ(task.getRootWindow(), nullptr);
    task.focus();
    EXPECT_EQ(calls.back(), "Lonely gained");
    // Takes the focus away while the task still exists, because SdlApp outlives this local.
    SdlApp::instance().setCurrentTask(nullptr);
}

} // namespace
