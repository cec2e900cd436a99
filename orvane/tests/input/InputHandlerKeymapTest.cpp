/*
 * Checks how InputHandler loads, reloads and unloads key maps from XML files and which action a
 * key press then reaches. A test registers named actions, writes a parameter file into a temporary
 * folder, loads a key map from it and presses keys; the callbacks record what they received.
 * Actions normally have to be registered before the load, since an entry for an unknown action is
 * dropped with a warning. The log is checked too, because skipped entries are reported there and
 * not by an exception.
 */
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
// Relative to the temporary folder. The expected log lines repeat this name, so changing it means
// changing them too.
const char* const FILE_NAME = "config.xml";

// One key-map entry: the variable name and its list text, e.g. {"Talk", "[t]"}.
struct Entry
{
    std::string name;
    std::string value;
};

// The variables sit in a section called "key", so the handler sees them as "key.Talk" and the
// like. The type is written with &lt; because a bare < isn't allowed in an XML attribute; names
// and values are inserted as they are and must not need escaping.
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
    // Replaces the whole file. The text in extra goes in as further super sections, for key maps
    // that superSection can't express.
    void writeKeymaps(const std::vector<Entry>& defaults, const std::vector<Entry>& configurable,
                      const std::string& extra = std::string())
    {
        writeText(FILE_NAME,
                  "<?xml version=\"1.0\" ?>\n<parameters>\n" + superSection("default_keymap", defaults) +
                      superSection("configurable_keymap", configurable) + extra + "</parameters>\n");
    }
    // The callback appends "Talk down" or "Talk up" to calls_, so it keeps a pointer to this
    // fixture.
    void addButton(const std::string& name)
    {
        handler_->registerAction(name, InputActions::KeyCallback([this, name](bool down) {
                                     calls_.push_back(name + (down ? " down" : " up"));
                                 }),
                                 group_);
    }
    // Forgets earlier calls first, so the result belongs to this press alone, and an empty one
    // means that nothing reacted. It sends only the key down, never the key up.
    std::vector<std::string> press(std::uint16_t key)
    {
        calls_.clear();
        handler_->onKeyDown(key);
        return calls_;
    }

    using Calls = std::vector<std::string>;

    LogCapture log_;
    // Members are destroyed in reverse order: group_ goes before the handler its actions were
    // registered with, and log_ goes last.
    std::unique_ptr<InputHandler> handler_ = std::make_unique<InputHandler>();
    RegisteredFpGroup group_;
    Calls calls_;
};

TEST_F(InputHandlerKeymapTest, EntriesBindKeysWithUpToTwoModifiers)
{
    for (const char* action : {"Accelerate", "Fire Cannon", "Handbrake", "Flip Tank"})
        addButton(action);
    // The first list item is the key, the next two are modifiers, and a fourth is ignored without
    // a warning.
    writeKeymaps({{"Accelerate", "[UP]"},
                  {"Fire Cannon", "[LeftButton]"},
                  {"Handbrake", "[SPACE;LSHIFT]"},
                  {"Flip Tank", "[f;LCONTROL;LALT;ignored]"}},
                 {});

    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_TRUE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));
    EXPECT_FALSE(handler_->isKeymapLoaded(FILE_NAME, "configurable_keymap"));
    // In the listing the upper four hex digits are the key and the lower four the combined
    // modifiers. For Flip Tank, f is 0x66, and left control 0x40 with left alt 0x100 gives 0x0140,
    // so 00660140. The lines follow the action names and not the codes, which is why AA000000
    // stands before 00660140.
    EXPECT_TRUE(log_.contains("Loading keymap default_keymap in file config.xml\n"));
    // Key order: the entries are bound sorted by their keys.
    EXPECT_EQ(handler_->printKeymap(),
              "01110000 : Accelerate\nAA000000 : Fire Cannon\n00660140 : Flip Tank\n00200001 : Handbrake\n");
    EXPECT_EQ(press(SDLK_UP), Calls{"Accelerate down"});
    EXPECT_EQ(press(KEY_LEFT_BUTTON), Calls{"Fire Cannon down"});
    // Only the key is named; the LSHIFT of the binding is left out.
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
    // A first load adds to what is there, so Talk answers to the keys of both key maps.
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});
    EXPECT_EQ(press(SDLK_y), Calls{"Talk down"});

    // Loading a key map again first removes all bindings of the actions it names, including those
    // from other key maps. Talk therefore loses t as well and gets only y back, while Show Score
    // isn't named there and keeps TAB.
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
    // Beta stands before Alpha in the file, yet Beta wins q: the entries are bound in the order
    // key.Alpha, key.Beta, and the later one takes the key.
    writeKeymaps({{"Talk", "[F12]"}, {"Beta", "[q]"}, {"Alpha", "[q]"}}, {{"Take Screenshot", "[F12]"}});
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    // Within one key map the entry whose key sorts last keeps the key.
    EXPECT_TRUE(
        log_.contains("\tWarning : Key NONE+NONE+q was registered more than once. Old: Alpha, new: Beta\n"));
    EXPECT_EQ(press(SDLK_q), Calls{"Beta down"});

    // Here the later load takes the key without regard to names. Talk loses F12, its only key, so
    // asking for its key name throws.
    handler_->loadKeymap(FILE_NAME, "configurable_keymap");
    EXPECT_EQ(press(SDLK_F12), Calls{"Take Screenshot down"});
    EXPECT_EQ(thrownMessage<KeyNotRegisteredException>([&] { handler_->getKeyName("Talk"); }),
              "Talk was not registered.");
}

TEST_F(InputHandlerKeymapTest, OddEntriesAreSkipped)
{
    addButton("Talk");
    // The handler takes only list variables and cuts four characters, the length of "key.", off
    // their names. The extra key maps test both rules: one has a name too short for the cut, and
    // both hold a plain string variable.
    writeKeymaps({{"Talk", "[]"}}, {{"Talk", "[t]"}},
                 "  <super_section name=\"short_keys\">\n    <section name=\"k\">\n"
                 "      <variable name=\"ab\" value=\"[a]\" type=\"vector&lt;string&gt;\" />\n"
                 "      <variable name=\"Talk\" value=\"t\" type=\"string\" />\n"
                 "    </section>\n  </super_section>\n"
                 "  <super_section name=\"no_lists\">\n    <section name=\"key\">\n"
                 "      <variable name=\"Talk\" value=\"t\" type=\"string\" />\n"
                 "    </section>\n  </super_section>\n");

    // The check below is for the absence of a name, so earlier log lines must not count.
    log_.clear();
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    // An empty list is a legal way to leave an action unbound and gives no warning.
    EXPECT_EQ(handler_->printKeymap(), "");
    EXPECT_FALSE(log_.contains("Talk"));

    // "k.ab" is four characters: no action name is left.
    handler_->loadKeymap(FILE_NAME, "short_keys");
    EXPECT_TRUE(
        log_.contains("\tWarning : Invalid keymap entry in supersection short_keys, config.xml: k.ab\n"));
    EXPECT_EQ(handler_->printKeymap(), "");

    // A key map without a single list entry is an empty key map, also to unload.
    handler_->loadKeymap(FILE_NAME, "configurable_keymap");
    // The string entry for Talk in this key map is not a list and so doesn't count as naming the
    // action. Neither loading nor unloading it touches the t binding, 0x74 in the listing.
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

    // Registering an action doesn't look back at entries that were dropped earlier; only another
    // load reads them again.
    addButton("Talk");
    EXPECT_EQ(press(SDLK_t), Calls{});
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});
}

// The player edits the file: an entry that names no key costs that entry
// only, with one warning naming file and entry; the template it was made from
// gives its binding instead.
TEST_F(InputHandlerKeymapTest, AnUnknownKeyOrModifierSkipsTheEntryWithOneWarningAndTakesTheTemplates)
{
    for (const char* action : {"Accelerate", "Decelerate", "Turn left", "Fire Cannon", "Talk"})
        addButton(action);
    // Key names are case sensitive: "s" is a key and "S" is not. In the second map the keys w and
    // x are valid and only the modifiers are wrong, which must still cost the whole entry.
    writeKeymaps({{"Decelerate", "[S]"}, {"Turn left", "[a]"}, {"Talk", "[NoSuchKey]"}},
                 {{"Accelerate", "[w;SHFT]"}, {"Fire Cannon", "[x;LCTRL;NOPE]"}});
    writeText(
        "template.xml",
        "<?xml version=\"1.0\" ?>\n<parameters>\n" +
            superSection("default_keymap", {{"Decelerate", "[s]"}, {"Turn left", "[q]"}}) +
            superSection("configurable_keymap", {{"Accelerate", "[UP]"}, {"Fire Cannon", "[NoSuchKey]"}}) +
            "</parameters>\n");

    // The template is consulted per entry, and only in the key map of the same name.
    handler_->loadKeymap(FILE_NAME, "default_keymap", "template.xml");
    handler_->loadKeymap(FILE_NAME, "configurable_keymap", "template.xml");

    EXPECT_TRUE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));
    EXPECT_TRUE(handler_->isKeymapLoaded(FILE_NAME, "configurable_keymap"));
    EXPECT_EQ(press(SDLK_s), Calls{"Decelerate down"}) << "the template's key";
    EXPECT_EQ(press(SDLK_a), Calls{"Turn left down"}) << "the player's valid entry stays";
    EXPECT_EQ(press(SDLK_q), Calls{}) << "the template does not replace valid entries";
    EXPECT_EQ(press(SDLK_UP), Calls{"Accelerate down"});
    // The entry isn't bound without its unknown modifier, which would make plain w act although
    // the player asked for a combination.
    EXPECT_EQ(press(SDLK_w), Calls{});
    EXPECT_EQ(press(SDLK_x), Calls{}) << "nothing valid to bind";
    EXPECT_EQ(press(SDLK_t), Calls{});

    const struct
    {
        const char* entry;
        const char* line;
    } warnings[] = {
        {"key.Decelerate",
         "Key map config.xml, default_keymap: entry key.Decelerate skipped: Key \"S\" is unknown. Using the "
         "binding of template.xml.\n"},
        {"key.Talk",
         "Key map config.xml, default_keymap: entry key.Talk skipped: Key \"NoSuchKey\" is unknown. "
         "template.xml has no binding for it either.\n"},
        {"key.Accelerate", "Key map config.xml, configurable_keymap: entry key.Accelerate skipped: Modifier "
                           "\"SHFT\" unknown. Using the binding of template.xml.\n"},
        {"key.Fire Cannon",
         "Key map config.xml, configurable_keymap: entry key.Fire Cannon skipped: Modifier "
         "\"LCTRL\", \"NOPE\" unknown. The binding of template.xml fails too: Key \"NoSuchKey\" is "
         "unknown.\n"},
    };
    for (const auto& w : warnings)
    {
        // The short text is counted apart from the full line, so a second warning for the same
        // entry in other words would be noticed too.
        EXPECT_EQ(log_.count(std::string("entry ") + w.entry + " skipped"), 1u) << w.entry << "\n"
                                                                                << log_.text();
        EXPECT_EQ(log_.count(w.line), 1u) << log_.text();
    }

    // Without a template the entry is skipped all the same.
    handler_->loadKeymap(FILE_NAME, "default_keymap");
    EXPECT_EQ(press(SDLK_s), Calls{});
    EXPECT_EQ(press(SDLK_a), Calls{"Turn left down"});
    // The entry has been warned about twice by now, but only the load without a template ends the
    // line this way, so the count is 1.
    EXPECT_EQ(log_.count("entry key.Decelerate skipped: Key \"S\" is unknown. The action stays unbound.\n"),
              1u)
        << log_.text();
}

TEST_F(InputHandlerKeymapTest, AnUnreadableFileThrowsAndLeavesTheBindings)
{
    addButton("Talk");
    writeKeymaps({{"Talk", "[t]"}}, {});
    handler_->loadKeymap(FILE_NAME, "default_keymap");

    // Cut off inside a tag, so the parser has to fail.
    writeText(FILE_NAME, "<parameters><super_section");
    // Unloading forgets the key map before it reads the file, and keeps the bindings.
    EXPECT_THROW(handler_->unloadKeymap(FILE_NAME, "default_keymap"), Exception);
    EXPECT_FALSE(handler_->isKeymapLoaded(FILE_NAME, "default_keymap"));
    // The file tells which actions to unbind, so without it the old binding stays active although
    // the key map no longer counts as loaded.
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});

    // The failed load still leaves the key map counted as loaded, and the bindings made before are
    // untouched.
    EXPECT_THROW(handler_->loadKeymap("missing.xml", "default_keymap"), Exception);
    EXPECT_TRUE(handler_->isKeymapLoaded("missing.xml", "default_keymap"));
    EXPECT_EQ(press(SDLK_t), Calls{"Talk down"});
}
} // namespace
