#include "Observable.h"

#include "ObserverFp.h"
#include "RegisteredFpGroup.h"

#include <algorithm>

Observable::Observable() = default;

// Every live entry's handle is deregistered through its subscriber's group, so
// that no subscriber keeps a handle pointing at this dead observable.
Observable::~Observable()
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
    {
        Entry& entry = *entries_[i];
        if (entry.event == REMOVED_EVENT)
            continue;
        entry.group->deregister(ObserverFp(entry.group, this, entry.event));
    }
}

void Observable::addObserver(Callback0 callback, std::uint32_t event, RegisteredFpGroup& group)
{
    addEntry([callback = std::move(callback)](Observable*, void*, std::uint32_t) { callback(); }, event,
             group);
}

void Observable::addObserver(Callback2 callback, std::uint32_t event, RegisteredFpGroup& group)
{
    addEntry([callback = std::move(callback)](Observable* observable, void*,
                                              std::uint32_t id) { callback(observable, id); },
             event, group);
}

void Observable::addObserver(CallbackUserData callback, std::uint32_t event, RegisteredFpGroup& group)
{
    addEntry(std::move(callback), event, group);
}

void Observable::addEntry(CallbackUserData callback, std::uint32_t event, RegisteredFpGroup& group)
{
    group.add(std::make_unique<ObserverFp>(&group, this, event));
    entries_.push_back(std::unique_ptr<Entry>(new Entry{&group, event, std::move(callback)}));
}

void Observable::fireEvent(std::uint32_t event, void* user_data)
{
    if (fire_depth_ == 0)
        purgeRemoved();

    // Walk a copy: callbacks may add and remove observers. Entries stay alive
    // until the outermost fire has ended (see purgeRemoved).
    std::vector<Entry*> snapshot;
    snapshot.reserve(entries_.size());
    for (const auto& entry : entries_)
        snapshot.push_back(entry.get());

    struct DepthGuard
    {
        unsigned& depth;
        explicit DepthGuard(unsigned& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(fire_depth_);

    for (Entry* entry : snapshot)
    {
        // Checked when reached: an observer removed earlier in this fire has
        // the removed mark by now and is skipped.
        if (entry->event != event)
            continue;
        entry->callback(this, user_data, event);
    }
}

void Observable::removeObserver(const RegisteredFpGroup* group, std::uint32_t event)
{
    for (auto& entry : entries_)
    {
        if (entry->group == group && entry->event == event)
        {
            entry->event = REMOVED_EVENT;
            return;
        }
    }
}

std::size_t Observable::getNumObservers() const
{
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const auto& e) { return e->event != REMOVED_EVENT; }));
}

void Observable::purgeRemoved()
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const auto& e) { return e->event == REMOVED_EVENT; }),
                   entries_.end());
}
