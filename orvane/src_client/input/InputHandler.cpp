/*
 * Connects named input actions to keys and runs the bound callback when a key or mouse event comes
 * in. Registration fills registered_callbacks_; bindKey() then copies the action's callback into
 * key_bindings_, the list the event methods search, so an action has to be registered before a key
 * map that names it is loaded. Removing an action and unloading a key map both end in
 * eraseBindingsOf(), which drops those copies. A callback may call back into the handler, so the
 * event methods run it from a copy and use no list entry afterwards.
 */
#include "input/InputHandler.h"

#include <cstdio>
#include <memory>

#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "LocalParameters.h"
#include "Log.h"
#include "RegisteredFpGroup.h"
#include "input/InputHandlerFp.h"
#include "input/KeyNames.h"

namespace input_handler
{
namespace
{
// Has to be the name of a modifier_table row without bits: bindEntry() passes it for modifiers an
// entry leaves out, and parseKey() throws on a name the table lacks.
constexpr const char* NO_MODIFIER = "NONE";
// Key-map keys are a three-letter section, ".", and the action name.
constexpr std::size_t KEYMAP_KEY_PREFIX = 4;

// The "vector<string>" entries of a key map, or none when it has no entry of
// that type.
const std::map<std::string, std::vector<std::string>>* keymapEntries(const LocalParameters& parameters)
{
    // The returned pointer refers into parameters, so the caller has to keep that object alive
    // while it reads the entries.
    const auto it = parameters.getCaches().find(getTypeName<std::vector<std::string>>());
    if (it == parameters.getCaches().end())
        return nullptr;
    return &parameters.getCache<std::vector<std::string>>();
}
} // namespace

// Both console functions capture this, so their handles are kept in the handler's own group and
// leave the console with it.
InputHandler::InputHandler()
    : self_(this, [](InputHandler*) {}), fp_group_(std::make_unique<RegisteredFpGroup>())
{
    s_log << Log::debugClass('i') << "InputHandler constructor\n";
    Console& console = Console::instance();
    console.addFunction(
        "printRegisteredInputHandlers",
        [this](const ConsoleArguments&) { return printRegisteredInputHandlers(); }, emptyCompletionList,
        *fp_group_);
    console.addFunction(
        "printKeymap", [this](const ConsoleArguments&) { return printKeymap(); }, emptyCompletionList,
        *fp_group_);
}

InputHandler::~InputHandler()
{
    s_log << Log::debugClass('d') << "InputHandler destructor\n";
    // Comes first, while the members that the console functions print from still exist.
    fp_group_->deregisterAll();
    // Handles of actions still registered elsewhere now do nothing.
    self_.reset();
}

InputHandler& InputHandler::instance() { return InputHandlerSingleton::Instance(); }

// The three overloads differ in the slot they fill and the type they set. The two have to agree,
// because onKeyDown() picks the slot by type and calling an empty std::function throws.
void InputHandler::registerAction(const std::string& action, PlainCallback callback, RegisteredFpGroup& group)
{
    InputCallback entry;
    entry.name = action;
    entry.type = CT_PLAIN;
    entry.plain = std::move(callback);
    addAction(std::move(entry), group);
}

void InputHandler::registerAction(const std::string& action, KeyCallback callback, RegisteredFpGroup& group)
{
    InputCallback entry;
    entry.name = action;
    entry.type = CT_BUTTON;
    entry.button = std::move(callback);
    addAction(std::move(entry), group);
}

void InputHandler::registerAction(const std::string& action, MotionCallback callback,
                                  RegisteredFpGroup& group)
{
    InputCallback entry;
    entry.name = action;
    entry.type = CT_MOUSE;
    entry.mouse = std::move(callback);
    addAction(std::move(entry), group);
}

void InputHandler::addAction(InputCallback callback, RegisteredFpGroup& group)
{
    // Copied because the move below leaves callback.name unspecified, while the handle and the log
    // line still need the name.
    const std::string name = callback.name;
    if (registered_callbacks_.count(name) != 0)
        throw Exception("Input Action " + name + " was registered twice.");
    registered_callbacks_.emplace(name, std::move(callback));
    group.add(std::make_unique<InputHandlerFp>(name, self_));
    s_log << Log::debugClass('k') << "Registered " << name << ".\n";
}

// The action string is read again after the map entry is erased, so it must not refer to that
// entry's own strings; InputHandlerFp passes its own copy.
void InputHandler::removeAction(const std::string& action)
{
    const auto it = registered_callbacks_.find(action);
    OMBREL_ASSERT(it != registered_callbacks_.end());
    // If execution goes on past the assertion, this keeps erase() from being given end().
    if (it == registered_callbacks_.end())
        return;
    registered_callbacks_.erase(it);
    eraseBindingsOf(action, true);
}

void InputHandler::eraseBindingsOf(const std::string& action, bool log)
{
    // An action may be bound to several keys, so the loop runs to the end. erase() returns the
    // element after the removed one, which is why the iterator is advanced only where nothing was
    // erased.
    for (auto it = key_bindings_.begin(); it != key_bindings_.end();)
    {
        if (it->callback.name != action)
        {
            ++it;
            continue;
        }
        if (log)
            s_log << Log::debugClass('k') << "Removing input function '" << action << "', but key "
                  << keyCodeToName(keyCodeOf(it->code)) << " is still registered for that function.\n";
        it = key_bindings_.erase(it);
    }
}

void InputHandler::loadKeymap(const std::string& file, const std::string& superSection,
                              const std::string& fallbackFile)
{
    const auto keymap = std::make_pair(file, superSection);
    if (loaded_keymaps_.count(keymap) != 0)
    {
        unloadKeymap(file, superSection);
        s_log << Log::debugClass('k') << "REloading keymap ";
    }
    else
    {
        s_log << Log::debugClass('k') << "Loading keymap ";
    }
    s_log << superSection << " in file " << file << "\n";
    // Recorded before the entries are looked at, so a section without any still counts as loaded.
    loaded_keymaps_.insert(keymap);

    LocalParameters parameters;
    parameters.loadParameters(file, superSection);
    const auto* entries = keymapEntries(parameters);
    if (!entries)
        return;
    std::unique_ptr<LocalParameters> fallback;
    // The map yields its entries in name order, so of two entries with the same key and modifiers
    // the later name wins: with "key.Fire" and "key.Jump" both on "SPACE", bindKey() replaces Fire
    // by Jump if both are registered.
    for (const auto& [key, value] : *entries)
    {
        if (value.empty())
            continue;
        // A key of exactly four characters, such as "key.", leaves an empty action name and is
        // refused too.
        if (key.size() <= KEYMAP_KEY_PREFIX)
        {
            s_log << Log::warning << "Invalid keymap entry in supersection " << superSection << ", " << file
                  << ": " << key << "\n";
            continue;
        }
        try
        {
            // An entry for an unregistered action does not throw, even with a bad key name,
            // because bindKey() checks the action first. Such an entry therefore does not reach
            // the fallback.
            bindEntry(key, value);
        }
        catch (Exception& e)
        {
            // The player edits this file: one bad entry must not cost every
            // other key, nor the game. Say which entry of which file is wrong.
            std::string instead = " The action stays unbound.";
            if (!fallbackFile.empty())
                instead = bindFallback(fallbackFile, superSection, key, fallback);
            s_log << Log::warning << "Key map " << file << ", " << superSection << ": entry " << key
                  << " skipped: " << e.getOriginalMessage() << instead << "\n";
        }
    }
}

// The value must not be empty; callers check that. "key.Fire" with {"a", "LSHIFT"} becomes
// bindKey("Fire", "a", "LSHIFT", "NONE"), and values after the third are ignored.
void InputHandler::bindEntry(const std::string& key, const std::vector<std::string>& value)
{
    bindKey(key.substr(KEYMAP_KEY_PREFIX), value[0], value.size() > 1 ? value[1] : NO_MODIFIER,
            value.size() > 2 ? value[2] : NO_MODIFIER);
}

// The caller keeps fallback across its loop, so several bad entries share one read of the file. An
// Exception is turned into text for the warning, which lets loadKeymap() go on with the next
// entry.
std::string InputHandler::bindFallback(const std::string& fallbackFile, const std::string& superSection,
                                       const std::string& key, std::unique_ptr<LocalParameters>& fallback)
{
    try
    {
        if (!fallback)
        {
            fallback = std::make_unique<LocalParameters>();
            fallback->loadParameters(fallbackFile, superSection);
        }
        const auto* entries = keymapEntries(*fallback);
        if (entries)
        {
            const auto entry = entries->find(key);
            if (entry != entries->end() && !entry->second.empty())
            {
                // Goes through bindKey() like any other entry, so it also replaces a binding that
                // already holds the same code.
                bindEntry(key, entry->second);
                return " Using the binding of " + fallbackFile + ".";
            }
        }
        return " " + fallbackFile + " has no binding for it either.";
    }
    catch (Exception& e)
    {
        return " The binding of " + fallbackFile + " fails too: " + e.getOriginalMessage();
    }
}

void InputHandler::unloadKeymap(const std::string& file, const std::string& superSection)
{
    if (loaded_keymaps_.erase(std::make_pair(file, superSection)) == 0)
        return;
    s_log << Log::debugClass('k') << "Unloading keymap " << superSection << " in file " << file << "\n";

    LocalParameters parameters;
    parameters.loadParameters(file, superSection);
    const auto* entries = keymapEntries(parameters);
    if (!entries)
        return;
    // A binding does not record which key map made it, so the action names are taken from the file
    // again.
    for (const auto& entry : *entries)
        if (entry.first.size() > KEYMAP_KEY_PREFIX)
            eraseBindingsOf(entry.first.substr(KEYMAP_KEY_PREFIX), false);
}

std::vector<std::string> InputHandler::getRegisteredActions() const
{
    std::vector<std::string> names;
    for (const auto& entry : registered_callbacks_)
        names.push_back(entry.first);
    return names;
}

bool InputHandler::isKeymapLoaded(const std::string& file, const std::string& superSection) const
{
    return loaded_keymaps_.count(std::make_pair(file, superSection)) != 0;
}

void InputHandler::bindKey(const std::string& action, const std::string& key, const std::string& modifier1,
                           const std::string& modifier2)
{
    const auto registered = registered_callbacks_.find(action);
    if (registered == registered_callbacks_.end())
    {
        s_log << Log::debugClass('k') << Log::warning << "Input handler '" << action
              << "' was not registered, but a key ('" << key << "') was assigned to it.\n";
        return;
    }

    // Parsed before the list is touched: an unknown name throws here and the existing bindings
    // stay as they were.
    const std::uint32_t code = parseKey(key, modifier1, modifier2);
    // Removes the earlier holder of this code, whichever action it belongs to. This keeps codes
    // unique, which onKeyUp() relies on.
    for (auto it = key_bindings_.begin(); it != key_bindings_.end();)
    {
        if (it->code != code)
        {
            ++it;
            continue;
        }
        s_log << Log::debugClass('k') << Log::warning << "Key " << modifier1 << "+" << modifier2 << "+" << key
              << " was registered more than once. Old: " << it->callback.name << ", new: " << action << "\n";
        it = key_bindings_.erase(it);
    }
    // The position counts: getKeyName() reports the first binding of an action, and onKeyDown()
    // prefers the last of several partial matches. Binding a code again moves it to the end.
    key_bindings_.push_back(KeyBinding{code, registered->second});

    const std::string second = modifier2 == NO_MODIFIER ? std::string() : modifier2 + "+";
    const std::string first = modifier1 == NO_MODIFIER ? std::string() : modifier1 + " + ";
    s_log << Log::debugClass('k') << second << first << key << " mapped to " << action << ".\n";
}

bool InputHandler::onKeyDown(std::uint16_t key)
{
    const std::uint32_t code = (static_cast<std::uint32_t>(key) << 16) | modifier_state_;
    const KeyBinding* chosen = nullptr;
    // An exact match of key and modifiers ends the search. Otherwise the last binding of this key
    // whose modifiers are all held is taken. With LSHIFT and LCONTROL held (0x0041), a binding
    // with mask 0x0001 fits, since 0x0001 & ~0x0041 is 0, but one with 0x0100 (LALT) does not.
    for (const KeyBinding& binding : key_bindings_)
    {
        if (binding.code == code)
        {
            chosen = &binding;
            break;
        }
        if (keyCodeOf(binding.code) == key && (modifiersOf(binding.code) & ~modifier_state_) == 0)
            chosen = &binding;
    }
    if (!chosen)
        return false;

    // A callback may remove actions or reload key maps, which would destroy
    // the binding it runs from.
    const InputCallback callback = chosen->callback;
    // An Exception is logged with the action's name and stops here; exceptions of unrelated types
    // go on to the caller.
    try
    {
        switch (callback.type)
        {
        case CT_MOUSE:
            // A motion action bound to an ordinary key gets the position and motion stored by the
            // last onMouseMotion().
            callback.mouse(Vector2d(mouse_position_), Vector2d(mouse_delta_));
            break;
        case CT_BUTTON:
            callback.button(true);
            break;
        case CT_PLAIN:
            callback.plain();
            break;
        }
    }
    catch (Exception& e)
    {
        e.addHistory("\"" + callback.name + "\"");
        e.addHistory("InputHandler::onKeyDown()");
        s_log << Log::error << e << "\n";
    }
    return true;
}

// Modifiers are ignored because they may have changed since the key went down. A button action can
// therefore get false without a true before it, for example when another binding of the same key
// was the one chosen.
void InputHandler::onKeyUp(std::uint16_t key)
{
    // Collected first: a released action may change the bindings. Codes are
    // unique in the list, so code and name find the binding again if it is
    // still there.
    std::vector<std::pair<std::uint32_t, std::string>> released;
    for (const KeyBinding& binding : key_bindings_)
        if (binding.callback.type == CT_BUTTON && keyCodeOf(binding.code) == key)
            released.emplace_back(binding.code, binding.callback.name);

    for (const auto& [code, name] : released)
    {
        // Searched anew for each collected pair, since the callback before it may have removed or
        // replaced the binding.
        for (const KeyBinding& binding : key_bindings_)
        {
            if (binding.code != code)
                continue;
            if (binding.callback.name == name && binding.callback.type == CT_BUTTON)
            {
                // Copied so that the callback survives the removal of its own binding while it
                // runs.
                const ButtonCallback callback = binding.callback.button;
                callback(false);
            }
            // Leaves the loop before its iterator is used again, as the callback may have changed
            // the list.
            break;
        }
    }
}

void InputHandler::onMouseMotion(const Vector2d& position, const Vector2d& motion)
{
    // Both are stored before the dispatch, because onKeyDown() reads them from the members.
    mouse_position_ = position;
    mouse_delta_ = motion;
    onKeyDown(KEY_MOUSE_MOTION);
}

// With an action bound to "a" and then "b" the answer is "a"; binding "a" to it once more moves
// that entry behind "b", and the answer becomes "b".
std::string InputHandler::getKeyName(const std::string& action) const
{
    for (const KeyBinding& binding : key_bindings_)
        if (binding.callback.name == action)
            return keyCodeToName(keyCodeOf(binding.code));
    throw KeyNotRegisteredException(action);
}

std::uint32_t InputHandler::parseKey(const std::string& key, const std::string& modifier1,
                                     const std::string& modifier2)
{
    // The namespace has to be spelled out: a plain parseKey here would find this member and call
    // itself without end.
    return input_handler::parseKey(key, modifier1, modifier2);
}

std::string InputHandler::printRegisteredInputHandlers() const
{
    std::string text;
    for (const auto& entry : registered_callbacks_)
        text += entry.first + "\n";
    return text;
}

std::string InputHandler::printKeymap() const
{
    std::string text;
    for (const KeyBinding& binding : key_bindings_)
    {
        // Eight hexadecimal digits and the terminating zero. "a" with LSHIFT prints as 00610001:
        // key code 0x61 in the upper half, mask 0x0001 in the lower.
        char code[9];
        std::snprintf(code, sizeof(code), "%08X", static_cast<unsigned>(binding.code));
        text += std::string(code) + " : " + binding.callback.name + "\n";
    }
    return text;
}
} // namespace input_handler
