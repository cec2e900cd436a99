/*
 * Checks how key and mouse events turn into calls of named actions. The fixture owns a fresh
 * handler, and its add functions register actions whose callbacks append a line of text to one
 * shared list. A test binds names to keys, feeds events in and compares the list, which
 * takeCalls() empties in the same step. An action has to be registered before it can be bound, and
 * its bindings go when its registration does.
 */
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SDL/SDL_events.h>
#include <gtest/gtest.h>

#include "Console.h"
#include "Exception.h"
#include "LogCapture.h"
#include "RegisteredFpGroup.h"
#include "ThrownMessage.h"
#include "Vector2d.h"
#include "input/InputHandler.h"
#include "input/KeyNames.h"

using namespace input_handler;

namespace
{
// Members are destroyed in reverse order: calls_ first, then group_, handler_ and log_. A callback
// run while the group ends would therefore touch a dead list, and the log capture is still there
// when the handler goes.
class InputHandlerTest : public ::testing::Test
{
protected:
    // Records "name down", "name up", "name" (plain) and "name (x,y) (dx,dy)".
    void addButton(const std::string& name, RegisteredFpGroup* group = nullptr)
    {
        // The explicit wrapper picks the kind of action, as the three kinds differ in their
        // callback type. The name is captured by value because the callback outlives the caller's
        // string.
        handler_->registerAction(name, InputActions::KeyCallback([this, name](bool down) {
                                     calls_.push_back(name + (down ? " down" : " up"));
                                 }),
                                 group ? *group : group_);
    }
    void addPlain(const std::string& name)
    {
        handler_->registerAction(name, PlainCallback([this, name] { calls_.push_back(name); }), group_);
    }
    void addMouse(const std::string& name)
    {
        handler_->registerAction(
            name, InputActions::MotionCallback([this, name](const Vector2d& p, const Vector2d& m) {
                std::ostringstream text;
                text << name << " (" << p.x_ << "," << p.y_ << ") (" << m.x_ << "," << m.y_ << ")";
                calls_.push_back(text.str());
            }),
            group_);
    }
    // Swapping with an empty local hands over the calls and leaves calls_ empty, so a check sees
    // just what happened since the previous one.
    std::vector<std::string> takeCalls()
    {
        std::vector<std::string> calls;
        calls.swap(calls_);
        return calls;
    }

    using Calls = std::vector<std::string>;

    LogCapture log_;
    std::unique_ptr<InputHandler> handler_ = std::make_unique<InputHandler>();
    // Declared after the handler: actions end before it, as in the client.
    RegisteredFpGroup group_;
    Calls calls_;
};

TEST_F(InputHandlerTest, ButtonActionsFollowKeyAndMouseButtonDownAndUp)
{
    addButton("Fire Cannon");
    addButton("Accelerate");
    handler_->bindKey("Fire Cannon", "LeftButton", "NONE", "NONE");
    handler_->bindKey("Accelerate", "w", "NONE", "NONE");

    // What the client game task passes on: the key symbol of an SDL key event.
    SDL_Event press{};
    press.type = SDL_KEYDOWN;
    press.key.keysym.sym = SDLK_w;
    SDL_Event release = press;
    release.type = SDL_KEYUP;

    // True means that an action was bound to the key and took the press.
    EXPECT_TRUE(handler_->onKeyDown(press.key.keysym.sym));
    EXPECT_TRUE(handler_->onKeyDown(KEY_LEFT_BUTTON));
    handler_->onKeyUp(KEY_LEFT_BUTTON);
    handler_->onKeyUp(release.key.keysym.sym);
    EXPECT_EQ(takeCalls(), (Calls{"Accelerate down", "Fire Cannon down", "Fire Cannon up", "Accelerate up"}));

    // Unbound keys are the caller's (the game task leaves for the menu on Escape).
    EXPECT_FALSE(handler_->onKeyDown(SDLK_ESCAPE));
    handler_->onKeyUp(SDLK_ESCAPE);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(InputHandlerTest, PlainActionsRunOnKeyDownOnlyAndMouseActionsGetPositionAndMotion)
{
    addPlain("Talk");
    addMouse("view");
    addButton("Look");
    handler_->bindKey("Talk", "t", "NONE", "NONE");
    handler_->bindKey("view", "Mouse", "NONE", "NONE");

    // A plain callback gets no argument and could not tell down from up, so the release that
    // follows adds nothing to the list.
    EXPECT_TRUE(handler_->onKeyDown(SDLK_t));
    handler_->onKeyUp(SDLK_t);
    handler_->onMouseMotion(Vector2d(10, 20), Vector2d(3, -4));
    handler_->onMouseMotion(Vector2d(13, 16), Vector2d(0.5f, 0));
    EXPECT_EQ(takeCalls(), (Calls{"Talk", "view (10,20) (3,-4)", "view (13,16) (0.5,0)"}));

    // A button action on "Mouse" is pressed by every motion and never released.
    handler_->bindKey("Look", "Mouse", "NONE", "NONE");
    // Both actions ask for the combined code AA050000, so binding "Look" displaced "view" and the
    // motion yields one call, not two.
    handler_->onMouseMotion(Vector2d(1, 1), Vector2d(1, 1));
    EXPECT_EQ(takeCalls(), (Calls{"Look down"}));
}

TEST_F(InputHandlerTest, ModifiersPickTheExactBindingElseOneWhoseModifiersAreHeld)
{
    addButton("plain a");
    addButton("shift a");
    handler_->bindKey("shift a", "a", "LSHIFT", "NONE");
    // The combined code holds the key in the upper 16 bits and the modifier mask in the lower 16:
    // a is 0x61 and LSHIFT is 0x0001, hence 00610001.
    EXPECT_EQ(handler_->printKeymap(), "00610001 : shift a\n");
    EXPECT_EQ(handler_->getKeyName("shift a"), "a");

    // Nothing hands over the modifier state yet: only bindings without modifiers fire.
    EXPECT_FALSE(handler_->onKeyDown(SDLK_a));
    // Key up releases whatever the modifiers.
    handler_->onKeyUp(SDLK_a);
    // The release is reported although the press was refused, so a button action must cope with an
    // up that had no down before it.
    EXPECT_EQ(takeCalls(), (Calls{"shift a up"}));

    handler_->bindKey("plain a", "a", "NONE", "NONE");
    // With left shift and Num Lock the mask is 0x1001. Neither binding equals it, both 0x0001 and
    // 0x0000 are covered by it, and "plain a" was bound later, so it wins. Right shift is 0x0002,
    // which does not cover LSHIFT, so just the plain binding qualifies.
    const struct
    {
        std::uint16_t mask;
        const char* fired;
    } cases[] = {
        {KMOD_NONE, "plain a down"},
        {KMOD_LSHIFT, "shift a down"},
        {KMOD_RSHIFT, "plain a down"},
        // Without an exact match the binding bound last of those whose
        // modifiers are held fires, not the one with the most modifiers.
        {KMOD_LSHIFT | KMOD_NUM, "plain a down"},
        {KMOD_NUM | KMOD_CAPS, "plain a down"},
    };
    for (const auto& c : cases)
    {
        handler_->setModifierState(c.mask);
        // No release comes between these presses: a repeated key down fires again.
        EXPECT_TRUE(handler_->onKeyDown(SDLK_a));
        EXPECT_EQ(takeCalls(), Calls{c.fired}) << "mask " << c.mask;
    }

    // Both bindings of "a" are released together.
    handler_->onKeyUp(SDLK_a);
    // Releases come in binding order; in order of codes, 00610000 would have put "plain a" first.
    EXPECT_EQ(takeCalls(), (Calls{"shift a up", "plain a up"}));
}

TEST_F(InputHandlerTest, OfSeveralHeldCandidatesTheLastBoundFires)
{
    addButton("ctrl a");
    addButton("alt a");
    handler_->bindKey("ctrl a", "a", "LCONTROL", "NONE");
    handler_->bindKey("alt a", "a", "LALT", "NONE");
    // The held mask is 0x1140, while the bindings need 0x0040 and 0x0100. Neither is an exact
    // match and both are covered, so the binding order decides.
    handler_->setModifierState(KMOD_LCTRL | KMOD_LALT | KMOD_NUM);
    EXPECT_TRUE(handler_->onKeyDown(SDLK_a));
    EXPECT_EQ(takeCalls(), Calls{"alt a down"});
}

TEST_F(InputHandlerTest, RegistrationIsUniqueAndEndsWithTheOwnersGroup)
{
    addPlain("Talk");
    EXPECT_TRUE(log_.contains("Registered Talk.\n"));
    EXPECT_EQ(thrownMessage([&] { addButton("Talk"); }), "Input Action Talk was registered twice.");
    // The first registration stays as it was, and the failed one left no handle.
    EXPECT_EQ(group_.size(), 1u);
    handler_->bindKey("Talk", "t", "NONE", "NONE");
    handler_->onKeyDown(SDLK_t);
    EXPECT_EQ(takeCalls(), Calls{"Talk"});

    {
        RegisteredFpGroup owner;
        addButton("Show Score", &owner);
        addButton("Accelerate", &owner);
        // The list is sorted by name, not by registration: "Talk" was registered first and comes
        // last.
        EXPECT_EQ(handler_->printRegisteredInputHandlers(), "Accelerate\nShow Score\nTalk\n");
        handler_->bindKey("Show Score", "TAB", "NONE", "NONE");
        handler_->bindKey("Show Score", "TAB", "LSHIFT", "NONE");
        // Empties the capture so that the count below covers just the removal at the end of this
        // block.
        log_.clear();
    }
    EXPECT_EQ(handler_->printRegisteredInputHandlers(), "Talk\n");
    // There is one message per binding. The text names the key without its modifiers, so TAB and
    // LSHIFT with TAB give the same line twice.
    EXPECT_EQ(
        log_.count(
            "Removing input function 'Show Score', but key TAB is still registered for that function.\n"),
        2u);
    EXPECT_EQ(handler_->printKeymap(), "00740000 : Talk\n");
    EXPECT_FALSE(handler_->onKeyDown(SDLK_TAB));
    // Asking for the key of an action that is gone throws instead of returning some default name.
    EXPECT_EQ(thrownMessage<KeyNotRegisteredException>([&] { handler_->getKeyName("Show Score"); }),
              "Show Score was not registered.");

    // The name is free again.
    addButton("Show Score");
    // Registering the name anew does not bring back its old bindings, as the key map further down
    // shows.
    EXPECT_EQ(handler_->printRegisteredInputHandlers(), "Show Score\nTalk\n");

    // Removing what is not registered is reported and changes nothing.
    handler_->removeAction("Nobody");
    EXPECT_EQ(handler_->printRegisteredInputHandlers(), "Show Score\nTalk\n");
    EXPECT_EQ(handler_->printKeymap(), "00740000 : Talk\n");
}

TEST_F(InputHandlerTest, BindKeyReplacesTheBindingOfTheSameCombinedCode)
{
    addButton("Fire Cannon");
    addPlain("Talk");
    handler_->bindKey("Fire Cannon", "q", "NONE", "NONE");
    // The order of the two modifiers does not matter for the code: 0x0001 | 0x0040 gives 0x0041,
    // and e is 0x65, hence 00650041 below. The log line names the second modifier first.
    handler_->bindKey("Fire Cannon", "e", "LSHIFT", "LCONTROL");
    EXPECT_TRUE(log_.contains("q mapped to Fire Cannon.\n"));
    EXPECT_TRUE(log_.contains("LCONTROL+LSHIFT + e mapped to Fire Cannon.\n"));

    handler_->bindKey("Talk", "q", "NONE", "NONE");
    EXPECT_TRUE(log_.contains(
        "\tWarning : Key NONE+NONE+q was registered more than once. Old: Fire Cannon, new: Talk\n"));
    // The new binding of q goes to the end instead of taking the old one's place: e is listed
    // first although q was bound earlier.
    EXPECT_EQ(handler_->printKeymap(), "00650041 : Fire Cannon\n00710000 : Talk\n");
    // With q lost to "Talk", the remaining binding is the one that names the key.
    EXPECT_EQ(handler_->getKeyName("Fire Cannon"), "e");
    handler_->onKeyDown(SDLK_q);
    EXPECT_EQ(takeCalls(), Calls{"Talk"});
}

TEST_F(InputHandlerTest, BindingAnUnregisteredActionLogsAndBindsNothing)
{
    // The key name is not even read, so a wrong one does not throw here.
    handler_->bindKey("Flip Tank", "NOSUCHKEY", "NONE", "NONE");
    EXPECT_TRUE(
        log_.contains("\tWarning : Input handler 'Flip Tank' was not registered, but a key ('NOSUCHKEY') was "
                      "assigned to it.\n"));
    EXPECT_EQ(handler_->printKeymap(), "");

    // Registering later does not revive the refused binding; the key has to be bound again.
    addButton("Flip Tank");
    EXPECT_EQ(handler_->printKeymap(), "");
    // The names are resolved before anything is stored, so a bad modifier leaves the key map as it
    // was.
    EXPECT_EQ(thrownMessage([&] { handler_->bindKey("Flip Tank", "f", "CTRL", "NONE"); }),
              "Modifier \"CTRL\" unknown.");
    EXPECT_EQ(handler_->printKeymap(), "");
}

TEST_F(InputHandlerTest, CallbackExceptionsOnKeyDownAreLoggedAndCountAsHandled)
{
    handler_->registerAction("Take Screenshot",
                             PlainCallback([] { throw Exception("no folder screenshots/"); }), group_);
    handler_->bindKey("Take Screenshot", "F12", "NONE", "NONE");
    EXPECT_TRUE(handler_->onKeyDown(SDLK_F12));
    // The entry is put together from the method, the action name and the exception's own text,
    // joined by the separator.
    EXPECT_TRUE(log_.contains("\t\tERROR : InputHandler::onKeyDown()" + Exception::separator() +
                              "\"Take Screenshot\"" + Exception::separator() + "no folder screenshots/\n"));

    // On key up a button's exception is the caller's.
    handler_->registerAction("Handbrake", InputActions::KeyCallback([](bool down) {
                                 if (!down)
                                     throw Exception("released");
                             }),
                             group_);
    handler_->bindKey("Handbrake", "SPACE", "NONE", "NONE");
    EXPECT_TRUE(handler_->onKeyDown(SDLK_SPACE));
    EXPECT_EQ(thrownMessage([&] { handler_->onKeyUp(SDLK_SPACE); }), "released");
}

TEST_F(InputHandlerTest, ActionsMayEndThemselvesOrOthersWhileTheyRun)
{
    // A key that ends the game deletes the owner of the very action that runs.
    auto owner = std::make_unique<RegisteredFpGroup>();
    // The push after owner.reset() still reads the captures, so the handler has to keep the
    // callback alive until it returns, even though its registration is already gone.
    handler_->registerAction("Leave", PlainCallback([&] {
                                 owner.reset();
                                 calls_.push_back("left");
                             }),
                             *owner);
    handler_->bindKey("Leave", "l", "NONE", "NONE");
    EXPECT_TRUE(handler_->onKeyDown(SDLK_l));
    EXPECT_EQ(takeCalls(), Calls{"left"});
    EXPECT_EQ(handler_->printRegisteredInputHandlers(), "");
    EXPECT_FALSE(handler_->onKeyDown(SDLK_l));

    // A released action that removes a later one on the same key: that one is
    // not called any more.
    RegisteredFpGroup second;
    // "First" is bound first and so is released first. Its callback removes "Second" while
    // onKeyUp() is still working through the bindings of x, so the handler may not rely on a list
    // taken before the call without checking it again.
    handler_->registerAction("First", InputActions::KeyCallback([&](bool) {
                                 calls_.push_back("First up");
                                 second.deregisterAll();
                             }),
                             group_);
    addButton("Second", &second);
    handler_->bindKey("First", "x", "NONE", "NONE");
    handler_->bindKey("Second", "x", "LALT", "NONE");
    handler_->onKeyUp(SDLK_x);
    EXPECT_EQ(takeCalls(), Calls{"First up"});
}

TEST_F(InputHandlerTest, ConsoleListsActionsAndBindingsWhileTheHandlerLives)
{
    // The console is process-wide, but both commands belong to this fixture's handler: they answer
    // here with empty output and are unknown once it is reset.
    Console& console = Console::instance();
    EXPECT_EQ(console.executeCommand("printKeymap"), "");
    EXPECT_EQ(console.executeCommand("printRegisteredInputHandlers"), "");

    addButton("Fire Cannon");
    addMouse("view");
    handler_->bindKey("view", "Mouse", "NONE", "NONE");
    handler_->bindKey("Fire Cannon", "LeftButton", "NONE", "NONE");
    // Bindings are listed in the order they were made; by code, AA000000 would come first.
    EXPECT_EQ(console.executeCommand("printKeymap"), "AA050000 : view\nAA000000 : Fire Cannon\n");
    // Arguments are ignored.
    EXPECT_EQ(console.executeCommand("printRegisteredInputHandlers now"), "Fire Cannon\nview\n");

    // Ends the handler before the group, the reverse of the normal teardown.
    handler_.reset();
    EXPECT_TRUE(log_.contains("InputHandler destructor\n"));
    EXPECT_EQ(console.executeCommand("printKeymap"),
              "printKeymap: Unknown command. Use TAB for autocompletion.");
    // The handles still in group_ outlive the handler harmlessly.
    group_.deregisterAll();
}
} // namespace
