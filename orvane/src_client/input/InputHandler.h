#pragma once

// The client's process-wide registry of named input actions and of the key
// maps that bind keys to them. Game code registers an action with a callback
// (the handle lands in its handle group); key maps from the user settings bind
// key descriptions to action names; the client game task feeds key, mouse
// button and mouse motion events in, and the bound callback runs. Actions and
// key maps are independent: either may come first, removing an action drops
// its bindings, reloading a key map replaces its bindings.
// Owned by its singleton holder (longevity 6); main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <loki/Singleton.h>

#include "players/InputActions.h"
#include "Vector2d.h"
#include "input/InputCallback.h"

class LocalParameters;
class RegisteredFpGroup;

namespace input_handler
{
class InputHandler : public InputActions
{
public:
    InputHandler();
    ~InputHandler() override;

    InputHandler(const InputHandler&) = delete;
    InputHandler& operator=(const InputHandler&) = delete;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static InputHandler& instance();

    // Throws Exception when the name is registered already; nothing changes then.
    void registerAction(const std::string& action, PlainCallback callback, RegisteredFpGroup& group);
    void registerAction(const std::string& action, KeyCallback callback, RegisteredFpGroup& group) override;
    void registerAction(const std::string& action, MotionCallback callback,
                        RegisteredFpGroup& group) override;

    // Reached through the action's handle.
    void removeAction(const std::string& action);

    // Binds every "vector<string>" entry of the file's super section: the key
    // without its first four characters names the action, the value holds the
    // key name and up to two modifier names. A key map loaded already is
    // unloaded first. An entry with an unknown key or modifier name is
    // skipped with one warning; the same entry of fallbackFile (the template
    // the player's file was made from), when it has one, is bound instead.
    // A file that cannot be read throws Exception.
    void loadKeymap(const std::string& file, const std::string& superSection,
                    const std::string& fallbackFile = std::string());
    // Drops every binding to an action the key map (as the file reads now)
    // names, whichever key map made it.
    void unloadKeymap(const std::string& file, const std::string& superSection);
    bool isKeymapLoaded(const std::string& file, const std::string& superSection) const;

    // An action that is not registered is logged and nothing is bound. A
    // binding under the same combined code is replaced.
    void bindKey(const std::string& action, const std::string& key, const std::string& modifier1,
                 const std::string& modifier2);

    // True when a binding was found and its callback called (also when the
    // callback threw an Exception, which is logged).
    bool onKeyDown(std::uint16_t key);
    // Releases every button action bound to the key, whatever its modifiers.
    void onKeyUp(std::uint16_t key);
    // Stores both, then dispatches "Mouse".
    void onMouseMotion(const Vector2d& position, const Vector2d& motion);

    // The name of the first key bound to the action, without modifiers. Throws
    // KeyNotRegisteredException when no key is bound to it.
    std::string getKeyName(const std::string& action) const override;

    static std::uint32_t parseKey(const std::string& key, const std::string& modifier1,
                                  const std::string& modifier2);

    // The SDL modifier mask held now, combined with every key down. Starts at
    // 0, so that only bindings without modifiers fire until the client hands
    // over the keyboard's modifier state.
    void setModifierState(std::uint16_t mask) { modifier_state_ = mask; }
    std::uint16_t getModifierState() const { return modifier_state_; }

    // The names of the registered actions, in name order.
    std::vector<std::string> getRegisteredActions() const;

    // The console functions "printRegisteredInputHandlers" and "printKeymap".
    std::string printRegisteredInputHandlers() const;
    std::string printKeymap() const;

private:
    void addAction(InputCallback callback, RegisteredFpGroup& group);
    // Erases the bindings to the action; with log, each is logged as left over.
    void eraseBindingsOf(const std::string& action, bool log);
    // Binds one key-map entry ("key.<action>" -> key and modifier names).
    void bindEntry(const std::string& key, const std::vector<std::string>& value);
    // Binds the fallback file's entry of that name, read into fallback on
    // first use; the end of the warning that tells what became of it.
    std::string bindFallback(const std::string& fallbackFile, const std::string& superSection,
                             const std::string& key, std::unique_ptr<LocalParameters>& fallback);

    // Lets handles outlive the handler without reaching freed memory; the
    // deleter does nothing because the singleton holder owns the handler.
    std::shared_ptr<InputHandler> self_;
    std::map<std::string, InputCallback> registered_callbacks_;
    // Insertion order; no two entries share a combined code.
    std::vector<KeyBinding> key_bindings_;
    Vector2d mouse_position_;
    Vector2d mouse_delta_;
    std::uint16_t modifier_state_ = 0;
    // (file, super section)
    std::set<std::pair<std::string, std::string>> loaded_keymaps_;
    std::unique_ptr<RegisteredFpGroup> fp_group_;
};

inline unsigned int GetLongevity(InputHandler*) { return 6; }

using InputHandlerSingleton =
    Loki::SingletonHolder<InputHandler, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
} // namespace input_handler
