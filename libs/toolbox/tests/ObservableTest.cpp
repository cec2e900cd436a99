/*
 * Exercises observers that come and go, also while an event is being fired. Registering stores a
 * callback in the Observable under an event number and puts a matching handle into a
 * RegisteredFpGroup, and firing calls the callbacks stored for that number. Either side may be
 * destroyed first: a dying group ends its registrations, and a dying Observable takes its handles
 * out of the groups. Most tests append names to a vector and compare the whole call sequence.
 */
#include "Observable.h"
#include "ObserverFp.h"
#include "RegisteredFp.h"
#include "RegisteredFpGroup.h"
#include "TaskFp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// A subscriber as the program writes them: its handles in a group that its
// destructor deregisters.
struct Subscriber
{
    // Not owned. The vector must outlive the registrations, since the callbacks write to it.
    std::vector<std::string>* calls;
    std::string name;
    RegisteredFpGroup group;

    Subscriber(std::vector<std::string>* c, std::string n) : calls(c), name(std::move(n)) {}
    ~Subscriber() { group.deregisterAll(); }

    // The callback captures this, so a Subscriber must not move while it is registered. The tests
    // therefore keep it as a local or behind a unique_ptr.
    void observe(Observable& observable, std::uint32_t event)
    {
        observable.addObserver([this] { calls->push_back(name); }, event, group);
    }
};

// Counts its deregistrations; stands in for other kinds of handles.
class CountingFp : public RegisteredFp
{
public:
    CountingFp(std::string name, int* deregistered) : name_(std::move(name)), deregistered_(deregistered) {}
    std::string name() const override { return name_; }
    bool equals(const RegisteredFp& other) const override
    {
        // A group can hold several kinds of handles, so the other one may be of another class. The
        // cast then gives null and the two are unequal. The counter plays no part, so a temporary
        // with the same name works as a search key.
        const auto* fp = dynamic_cast<const CountingFp*>(&other);
        return fp && fp->name_ == name_;
    }
    void deregister() override { ++*deregistered_; }

private:
    std::string name_;
    int* deregistered_;
};
} // namespace

TEST(ObservableTest, FireCallsObserversOfThatEventInOrderOfRegistration)
{
    Observable observable;
    std::vector<std::string> calls;
    Subscriber a(&calls, "a"), b(&calls, "b"), c(&calls, "c");
    a.observe(observable, 3);
    b.observe(observable, 3);
    c.observe(observable, 4);

    observable.fireEvent(3);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    calls.clear();
    // No observer is registered for event 99, and firing it is simply a call without effect.
    observable.fireEvent(99);
    EXPECT_TRUE(calls.empty());
}

// Callbacks may take the observable, the user data and the event, leave out the user data, or take
// nothing as in the other tests. Both forms here are registered for the same event and one fire
// reaches both.
TEST(ObservableTest, CallbackFormsReceiveObservableUserDataAndEvent)
{
    Observable observable;
    RegisteredFpGroup group;
    Observable* seen_observable = nullptr;
    void* seen_data = nullptr;
    std::uint32_t seen_event = 0, seen_event2 = 0;
    observable.addObserver(
        [&](Observable* o, void* data, std::uint32_t event) {
            seen_observable = o;
            seen_data = data;
            seen_event = event;
        },
        7, group);
    observable.addObserver([&](Observable*, std::uint32_t event) { seen_event2 = event; }, 7, group);
    int payload = 0;
    observable.fireEvent(7, &payload);
    EXPECT_EQ(seen_observable, &observable);
    EXPECT_EQ(seen_data, &payload);
    EXPECT_EQ(seen_event, 7u);
    EXPECT_EQ(seen_event2, 7u);
    EXPECT_EQ(group.size(), 2u);
    group.deregisterAll();
}

TEST(ObservableTest, ChangesDuringAFireTakeEffectAsDocumented)
{
    Observable observable;
    std::vector<std::string> calls;
    RegisteredFpGroup group;
    // Held by pointer and registered after the first observer, so its turn would come later in the
    // same fire.
    auto later = std::make_unique<Subscriber>(&calls, "later");

    // First observer adds a new one and deregisters the one after it.
    bool added = false;
    observable.addObserver(
        [&] {
            calls.push_back("first");
            // Adds the new observer in the first fire only; otherwise the second fire would
            // register another one.
            if (!added)
            {
                added = true;
                observable.addObserver([&] { calls.push_back("new"); }, 1, group);
            }
            later->group.deregisterAll();
        },
        1, group);
    later->observe(observable, 1);

    observable.fireEvent(1);
    // The observer added during the fire has to wait for the next one, and the deregistered one is
    // skipped although its turn had not come yet.
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    calls.clear();
    observable.fireEvent(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "new"}));
    group.deregisterAll();
}

// The callback destroys the group that holds its own handle while it is still running. The
// Observable has to keep the callable alive until the call returns, go on to the next observer,
// and not call the removed one in the second fire.
TEST(ObservableTest, ObserverThatDeregistersAndDestroysItsSubscriberWhileCalled)
{
    Observable observable;
    std::vector<std::string> calls;
    auto self = std::make_unique<Subscriber>(&calls, "self");
    Subscriber after(&calls, "after");
    self->group.deregisterAll();
    observable.addObserver(
        [&] {
            calls.push_back("self");
            self.reset(); // destroys the group that holds this observer's handle
        },
        2, self->group);
    after.observe(observable, 2);

    observable.fireEvent(2);
    observable.fireEvent(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "after", "after"}));
}

// An inner fire must not delete entries that the outer fire still walks.
TEST(ObservableTest, NestedFireKeepsEntriesOfTheOuterFireAlive)
{
    Observable observable;
    std::vector<std::string> calls;
    RegisteredFpGroup group;
    auto victim = std::make_unique<Subscriber>(&calls, "victim");
    int depth = 0;
    observable.addObserver(
        [&] {
            calls.push_back("outer");
            // Only the first call fires again, which keeps the nesting at two levels.
            if (depth++ == 0)
            {
                victim->group.deregisterAll();
                observable.fireEvent(5); // purging here would free "victim"'s entry
            }
        },
        5, group);
    victim->observe(observable, 5);
    observable.addObserver([&] { calls.push_back("last"); }, 5, group);

    observable.fireEvent(5);
    // The inner fire runs "outer" and "last" to the end before the outer fire resumes with its own
    // "last". The victim is skipped in both, and afterwards it is no longer counted.
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "outer", "last", "last"}));
    EXPECT_EQ(observable.getNumObservers(), 2u);
    group.deregisterAll();
}

// The subscriber dies before the event is fired. A callback left behind would use its dangling
// this pointer.
TEST(ObservableTest, DestroyingTheSubscriberFirstStopsItsCallbacks)
{
    Observable observable;
    std::vector<std::string> calls;
    {
        Subscriber gone(&calls, "gone");
        gone.observe(observable, 1);
    }
    Subscriber stays(&calls, "stays");
    stays.observe(observable, 1);
    observable.fireEvent(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"stays"}));
}

TEST(ObservableTest, DestroyingTheObservableFirstTakesItsHandlesOutOfTheGroups)
{
    std::vector<std::string> calls;
    Subscriber subscriber(&calls, "s");
    int other_deregistered = 0;
    // A handle that has nothing to do with the Observable, to show that the Observable's
    // destructor removes only its own.
    subscriber.group.add(std::make_unique<CountingFp>("other", &other_deregistered));
    {
        Observable observable;
        subscriber.observe(observable, 1);
        subscriber.observe(observable, 2);
        EXPECT_EQ(subscriber.group.size(), 3u);
    }
    // Two of the three handles went with the Observable. The foreign one is still there and counts
    // its deregistration only when the group is cleared.
    EXPECT_EQ(subscriber.group.size(), 1u);
    subscriber.group.deregisterAll();
    EXPECT_EQ(other_deregistered, 1);
}

TEST(ObservableTest, TwoEqualRegistrationsAreRemovedOneAtATime)
{
    Observable observable;
    std::vector<std::string> calls;
    Subscriber s(&calls, "s");
    s.observe(observable, 1);
    s.observe(observable, 1);
    observable.fireEvent(1);
    EXPECT_EQ(calls.size(), 2u);

    // The key names the group, the observable and the event but no callback, so it equals both
    // registrations. One call removes a single one of them.
    s.group.deregister(ObserverFp(&s.group, &observable, 1));
    calls.clear();
    observable.fireEvent(1);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(s.group.size(), 1u);
}

TEST(RegisteredFpGroupTest, DeregisterFindsTheFirstEqualHandleAndIgnoresUnknownKeys)
{
    int deregistered = 0;
    RegisteredFpGroup group;
    group.add(std::make_unique<CountingFp>("a", &deregistered));
    group.add(std::make_unique<CountingFp>("b", &deregistered));

    // A key without a match leaves the group as it is, and deregister() is called neither on the
    // handles nor on the key itself.
    group.deregister(CountingFp("missing", &deregistered));
    EXPECT_EQ(deregistered, 0);
    EXPECT_EQ(group.size(), 2u);

    group.deregister(CountingFp("b", &deregistered));
    EXPECT_EQ(deregistered, 1);
    EXPECT_FALSE(group.contains(CountingFp("b", &deregistered)));
    EXPECT_TRUE(group.contains(CountingFp("a", &deregistered)));
}

TEST(RegisteredFpGroupTest, DeregisterAllOfTypeKeepsOtherKindsInOrder)
{
    int deregistered = 0;
    Observable observable;
    RegisteredFpGroup group;
    group.add(std::make_unique<CountingFp>("x", &deregistered));
    group.add(std::make_unique<TaskFp>(1));
    observable.addObserver([] {}, 1, group);
    group.add(std::make_unique<TaskFp>(2));
    group.add(std::make_unique<CountingFp>("y", &deregistered));

    // Only the class of the key matters: -1 equals neither stored number, yet both TaskFp handles
    // go. The two CountingFp handles and the observer's handle remain, which makes three.
    group.deregisterAllOfType(TaskFp(-1));
    EXPECT_EQ(group.size(), 3u);
    EXPECT_FALSE(group.contains(TaskFp(1)));
    EXPECT_FALSE(group.contains(TaskFp(2)));
    EXPECT_EQ(deregistered, 0);
    EXPECT_EQ(observable.getNumObservers(), 1u);

    group.deregisterAll();
    EXPECT_TRUE(group.empty());
    EXPECT_EQ(deregistered, 2);
    EXPECT_EQ(observable.getNumObservers(), 0u);
}

// Unlike Subscriber, this group is never cleared by hand. Its own destructor has to end the
// registration, or the event would still set the flag.
TEST(RegisteredFpGroupTest, DestroyedGroupEndsItsRegistrations)
{
    Observable observable;
    bool called = false;
    {
        RegisteredFpGroup group;
        observable.addObserver([&] { called = true; }, 1, group);
    }
    observable.fireEvent(1);
    EXPECT_FALSE(called);
}
