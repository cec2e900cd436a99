#include <memory>
#include <string>
#include <vector>

#include <SDL/SDL_keysym.h>
#include <gtest/gtest.h>

#include "Exception.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "RegisteredFpGroup.h"
#include "ThrownMessage.h"
#include "input/InputHandler.h"
#include "input/KeyNames.h"

using namespace input_handler;

namespace
{
const char* const FILE_NAME = "config.xml";

// One key-map entry: the variable name and its list text, e.g. {"Talk", "[t]"}.
struct Entry
{
    std::string name;
    std::string value;
};

std::string superSection(const std::string& name, const std::vector<Entry>& entries)
{
    std::string text = "  <super_section name=\"" + name + "\">\n    <section name=\"key\">\n";
    for (const Entry& e : entries)
        text += "      <variable name=\"" + e.name + "\" value=\"" + e.value +
                "\" type=\"vector&lt;string&gt;\" />\n";
    return text + "    </section>\n  </super_section>\n";
}

class InputHandlerKeymapTest : public InTemporaryFolder
{
protected:
    void writeKeymaps(const std::vector<Entry>& defaults, const std::vector<Entry>& configurable,
                      const std::string& extra = std::string())
    {
        writeText(FILE_NAME,
                  "<?xml version=\"1.0\" ?>\n<parameters>\n" + superSection("default_keymap", defaults) +
                      superSection("configurable_keymap", configurable) + extra + "</parameters>\n");
    }
    void addButton(const std::string& name)
    {
        handler_->registerAction(name, InputActions::KeyCallback([this, name](bool down) {
                                     calls_.push_back(name + (down ? " down" : " up"));
                                 }),
                                 group_);
    }
    std::vector<std::string> press(std::uint16_t key)
    {
        calls_.clear();
        handler_->onKeyDown(key);
        return calls_;
    }

    using Calls = std::vector<std::string>;

    LogCapture log_;
    std::unique_ptr<InputHandler> handler_ = std::make_unique<InputHandler>();
    RegisteredFpGroup group_;
    Calls calls_;
};

TEST_F(InputHandlerKeymapTest, EntriesBindKeysWithUpToTwoModifiers)
{
    for (const char* action : {"Accelerate", "Fire Cannon", "Handbrake", "Flip Tank"})
        addButton(action);
    writeKeymaps({{"Accelerate", "[UP]"},
                  {"Fire Cannon", "[LeftButton]"},
                  {"Handbrake", "[SPACE;LSHIFT]"},
                  {"Flip Tank", "[f;LCONTROL;LALT;ignored]"}},
                 {});

    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_TRUE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));
    EXPECT_FALSE(handler_->isKeymapLoaded(FILE_NAME, "configurable_keymap"));
    EXPECT_TRUE(log_.contains("Loading keymap default_keymap in file config.xml\n"));
    // Key order: the entries are bound sorted by their keys.
    EXPECT_EQ(handler_->printKeymap(),
              "01110000 : Accelerate\nAA000000 : Fire Cannon\n00660140 : Flip Tank\n00200001 : Handbrake\n");
    EXPECT_EQ(press(SDLK_UP), Calls{"Accelerate down"});
    EXPECT_EQ(press(KEY_LEFT_BUTTON), Calls{"Fire Cannon down"});
    EXPECT_EQ(handler_->getKeyName("Handbrake"), "SPACE");

    handler_->unloadKeymap(FILE_NAME, "default_keymap");
    EXPECT_FALSE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));
    EXPECT_TRUE(log_.contains("Unloading keymap default_keymap in file config.xml\n"));
    EXPECT_EQ(handler_->printKeymap(), "");
    EXPECT_EQ(press(SDLK_UP), Calls{});
}

TEST_F(InputHandlerKeymapTest, ReloadingAKeymapDropsEveryBindingOfTheActionsItNames)
{
    addButton("Talk");
    addButton("Show Score");
    writeKeymaps({{"Talk", "[t]"}, {"Show Score", "[TAB]"}}, {{"Talk", "[y]"}});
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    handler_->loadKeymap(FILE_NAME, "configurable_keymap");
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});
    EXPECT_EQ(press(SDLK_y), Calls{"Talk down"});

    handler_->loadKeymap(FILE_NAME, "configurable_keymap");
    EXPECT_TRUE(log_.contains("REloading keymap configurable_keymap in file config.xml\n"));
    EXPECT_EQ(press(SDLK_t), Calls{});
    EXPECT_EQ(press(SDLK_y), Calls{"Talk down"});
    EXPECT_EQ(press(SDLK_TAB), Calls{"Show Score down"});

    // A key map that is not loaded unloads nothing.
    handler_->unloadKeymap(FILE_NAME, "no_keymap");
    EXPECT_EQ(handler_->printKeymap(), "00090000 : Show Score\n00790000 : Talk\n");
}

TEST_F(InputHandlerKeymapTest, AConfigurableBindingReplacesADefaultOneOnTheSameKey)
{
    addButton("Talk");
    addButton("Take Screenshot");
    addButton("Alpha");
    addButton("Beta");
    writeKeymaps({{"Talk", "[F12]"}, {"Beta", "[q]"}, {"Alpha", "[q]"}}, {{"Take Screenshot", "[F12]"}});
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    // Within one key map the entry whose key sorts last keeps the key.
    EXPECT_TRUE(
        log_.contains("\tWarning : Key NONE+NONE+q was registered more than once. Old: Alpha, new: Beta\n"));
    EXPECT_EQ(press(SDLK_q), Calls{"Beta down"});

    handler_->loadKeymap(FILE_NAME, "configurable_keymap");
    EXPECT_EQ(press(SDLK_F12), Calls{"Take Screenshot down"});
    EXPECT_EQ(thrownMessage<KeyNotRegisteredException>([&] { handler_->getKeyName("Talk"); }),
              "Talk was not registered.");
}

TEST_F(InputHandlerKeymapTest, OddEntriesAreSkipped)
{
    addButton("Talk");
    writeKeymaps({{"Talk", "[]"}}, {{"Talk", "[t]"}},
                 "  <super_section name=\"short_keys\">\n    <section name=\"k\">\n"
                 "      <variable name=\"ab\" value=\"[a]\" type=\"vector&lt;string&gt;\" />\n"
                 "      <variable name=\"Talk\" value=\"t\" type=\"string\" />\n"
                 "    </section>\n  </super_section>\n"
                 "  <super_section name=\"no_lists\">\n    <section name=\"key\">\n"
                 "      <variable name=\"Talk\" value=\"t\" type=\"string\" />\n"
                 "    </section>\n  </super_section>\n");

    log_.clear();
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_EQ(handler_->printKeymap(), "");
    EXPECT_FALSE(log_.contains("Talk"));

    // "k.ab" is four characters: no action name is left.
    handler_->loadKeymap(FILE_NAME, "short_keys");
    EXPECT_TRUE(
        log_.contains("\tWarning : Invalid keymap entry in supersection short_keys, config.xml: k.ab\n"));
    EXPECT_EQ(handler_->printKeymap(), "");

    // A key map without a single list entry is an empty key map, also to unload.
    handler_->loadKeymap(FILE_NAME, "configurable_keymap");
    handler_->loadKeymap(FILE_NAME, "no_lists");
    EXPECT_TRUE(handler_->isKeymapLoaded(FILE_NAME, "no_lists"));
    handler_->unloadKeymap(FILE_NAME, "no_lists");
    EXPECT_EQ(handler_->printKeymap(), "00740000 : Talk\n");
}

TEST_F(InputHandlerKeymapTest, EntriesForActionsNotYetRegisteredBindOnlyOnTheNextLoad)
{
    writeKeymaps({{"Talk", "[t]"}}, {});
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_TRUE(log_.contains(
        "\tWarning : Input handler 'Talk' was not registered, but a key ('t') was assigned to it.\n"));

    addButton("Talk");
    EXPECT_EQ(press(SDLK_t), Calls{});
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});
}

TEST_F(InputHandlerKeymapTest, AnUnknownKeyNameEndsTheLoadNamingFileAndEntry)
{
    addButton("Accelerate");
    addButton("Decelerate");
    addButton("Turn left");
    writeKeymaps({{"Accelerate", "[w]"}, {"Decelerate", "[S]"}, {"Turn left", "[a]"}},
                 {{"Accelerate", "[w;SHFT]"}});

    try
    {
        handler_->loadKeymap(FILE_NAME, "default_keymap");
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getOriginalMessage(), "Key \"S\" is unknown.");
        EXPECT_NE(
            e.getMessage().find("InputHandler::loadKeymap(config.xml, default_keymap), entry key.Decelerate"),
            std::string::npos)
            << e.getMessage();
    }
    // What came before the bad entry stays bound, and the key map counts as loaded.
    EXPECT_EQ(handler_->printKeymap(), "00770000 : Accelerate\n");
    EXPECT_TRUE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));

    try
    {
        handler_->loadKeymap(FILE_NAME, "configurable_keymap");
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getOriginalMessage(), "Modifier \"SHFT\" unknown.");
    }
    EXPECT_EQ(handler_->printKeymap(), "00770000 : Accelerate\n");
}

TEST_F(InputHandlerKeymapTest, AnUnreadableFileThrowsAndLeavesTheBindings)
{
    addButton("Talk");
    writeKeymaps({{"Talk", "[t]"}}, {});
    handler_->loadKeymap(FILE_NAME, "default_keymap");

    writeText(FILE_NAME, "<parameters><super_section");
    // Unloading forgets the key map before it reads the file, and keeps the bindings.
    EXPECT_THROW(handler_->unloadKeymap(FILE_NAME, "default_keymap"), Exception);
    EXPECT_FALSE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});

    EXPECT_THROW(handler_->loadKeymap("missing.xml", "default_keymap"), Exception);
    EXPECT_TRUE(handler_->isKeymapLoaded("missing.xml", "default_keymap"));
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});
}
} // namespace
