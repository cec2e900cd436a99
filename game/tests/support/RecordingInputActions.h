#pragma once

// Input actions for tests of client code without the input handler: each
// binding is kept by action name until its handle ends, actions are pressed
// and released by name, and key names are what the test puts in names.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "players/InputActions.h"
#include "RegisteredFp.h"
#include "RegisteredFpGroup.h"

class RecordingInputActions : public InputActions
{
public:
    class Handle : public RegisteredFp
    {
    public:
        Handle(RecordingInputActions* owner, std::string action) : owner_(owner), action_(std::move(action))
        {}
        std::string name() const override { return action_; }
        bool equals(const RegisteredFp& other) const override
        {
            auto* h = dynamic_cast<const Handle*>(&other);
            return h && h->action_ == action_;
        }
        void deregister() override { owner_->keys.erase(action_); }

    private:
        RecordingInputActions* owner_;
        std::string action_;
    };

    void registerAction(const std::string& action, KeyCallback callback, RegisteredFpGroup& group) override
    {
        keys[action] = std::move(callback);
        group.add(std::make_unique<Handle>(this, action));
    }
    void registerAction(const std::string&, MotionCallback, RegisteredFpGroup&) override {}
    std::string getKeyName(const std::string& action) const override
    {
        const auto it = names.find(action);
        if (it == names.end())
            return InputActions::getKeyName(action);
        return it->second;
    }
    void press(const std::string& action) { keys.at(action)(true); }
    void release(const std::string& action) { keys.at(action)(false); }

    std::map<std::string, KeyCallback> keys;
    std::map<std::string, std::string> names;
};
