// The process-wide handler lives until the program ends and keeps its console
// functions, so this test has a program of its own.
#include <SDL/SDL_keysym.h>
#include <gtest/gtest.h>

#include "players/ClientInput.h"
#include "LogCapture.h"
#include "players/PlayerInput.h"
#include "RegisteredFpGroup.h"
#include "Vector2d.h"
#include "input/InputHandler.h"
#include "input/KeyNames.h"

using namespace input_handler;

namespace
{
// Drives one replication input through the shared handler: actions are registered, keys are bound,
// events are fed in and the resulting input state is read back. The inner block ends the
// registrations, after which the handler must hold neither actions nor bindings.
TEST(InputHandlerSingletonTest, TheProcessWideHandlerDrivesTheReplicationInput)
{
    LogCapture log;
    InputHandler& handler = InputHandler::instance();
    EXPECT_EQ(&handler, &InputHandler::instance());
    ClientInput input;
    {
        // Declared after input, so the registrations end before the object they act on is
        // destroyed.
        RegisteredFpGroup owner;
        input.registerActions(handler, owner);
        handler.bindKey("Accelerate", "UP", "NONE", "NONE");
        handler.bindKey("Fire Cannon", "LeftButton", "NONE", "NONE");
        handler.bindKey("view", "Mouse", "NONE", "NONE");

        handler.onKeyDown(SDLK_UP);
        handler.onKeyDown(KEY_LEFT_BUTTON);
        handler.onMouseMotion(Vector2d(5, 5), Vector2d(2, 3));
        EXPECT_TRUE(input.getInput().accelerate_);
        EXPECT_EQ(input.getInput().fire_cannon_, PlayerInput::KS_PRESSED);
        // The horizontal motion arrives negated: x 2 becomes axis1_ -2, while y 3 stays 3.
        EXPECT_FLOAT_EQ(input.getInput().axis1_, -2.0f);
        EXPECT_FLOAT_EQ(input.getInput().axis2_, 3.0f);
        handler.onKeyUp(SDLK_UP);
        EXPECT_FALSE(input.getInput().accelerate_);
        EXPECT_EQ(handler.getKeyName("Fire Cannon"), "LeftButton");
    }
    EXPECT_EQ(handler.printRegisteredInputHandlers(), "");
    EXPECT_EQ(handler.printKeymap(), "");
}
} // namespace
