#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class RegisteredFpGroup;

// Base of every class that announces numbered events. Observers register a
// callback for one event id; the handle lands in the subscriber's group, whose
// deregistration removes the callback again. Owns its observer entries.
class Observable
{
public:
    using Callback0 = std::function<void()>;
    using Callback2 = std::function<void(Observable*, std::uint32_t)>;
    using CallbackUserData = std::function<void(Observable*, void*, std::uint32_t)>;

    // Marks a removed entry; not available as an event id.
    static constexpr std::uint32_t REMOVED_EVENT = 0xFFFFFFFEu;

    Observable();
    virtual ~Observable();

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // Each form puts an ObserverFp(group, this, event) into the group, then
    // appends the observer. An observer added during a fire is first called by
    // the next fire.
    void addObserver(Callback0 callback, std::uint32_t event, RegisteredFpGroup& group);
    void addObserver(Callback2 callback, std::uint32_t event, RegisteredFpGroup& group);
    void addObserver(CallbackUserData callback, std::uint32_t event, RegisteredFpGroup& group);

    // Calls, in order of registration, the observers of the event that are
    // still registered when their turn comes. An exception from a callback
    // ends the fire and propagates to the caller.
    void fireEvent(std::uint32_t event, void* user_data = nullptr);

    // What an ObserverFp does when deregistered: marks the first live entry of
    // that group and event removed; it is deleted by a later fire.
    void removeObserver(const RegisteredFpGroup* group, std::uint32_t event);

    // Observers not yet removed, of any event.
    std::size_t getNumObservers() const;

private:
    struct Entry
    {
        RegisteredFpGroup* group;
        std::uint32_t event;
        CallbackUserData callback;
    };

    void addEntry(CallbackUserData callback, std::uint32_t event, RegisteredFpGroup& group);
    void purgeRemoved();

    std::vector<std::unique_ptr<Entry>> entries_;
    // Fires in progress on this observable. Removed entries are only deleted
    // when none is running, because an outer fire may still reach them.
    unsigned fire_depth_ = 0;
};
