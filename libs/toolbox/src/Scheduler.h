#pragma once

#include "Observable.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <loki/Singleton.h>

class Exception;
class RegisteredFpGroup;

// The process-wide list of everything that runs in time: periodic tasks,
// frame tasks and one-shot events. The main loop calls update once per frame;
// all game, network and drawing work runs inside that call. Every add puts a
// TaskFp into the caller's group, so the caller's destructor ends its entries.
//
// An Exception thrown by an entry is logged with the entry's name and fired as
// event 0 (data: the Exception); it never ends the main loop.
//
// Entries run on one of two clocks: the game's frame time, which a slow frame
// may shorten, or the real elapsed time, for a server hosted inside a client
// whose players elsewhere expect it to keep time. An entry added inside a
// RealTimeScope, or by an entry that runs on real time, runs on real time.
class Scheduler : public Observable
{
public:
    // While one is alive, added entries run on real time.
    class RealTimeScope
    {
    public:
        RealTimeScope();
        ~RealTimeScope();
        RealTimeScope(const RealTimeScope&) = delete;
        RealTimeScope& operator=(const RealTimeScope&) = delete;

    private:
        bool previous_;
    };

    using TaskCallback = std::function<void(float)>;
    using EventCallback = std::function<void(void*)>;
    using RenderCallback = std::function<void()>;

    // Periods below this (seconds) count as "every update": such a task runs at
    // most once per update instead of forever.
    static constexpr float MIN_PERIOD = 0.0001f;

    Scheduler();
    ~Scheduler() override;

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Created on first use, destroyed at exit before the log; throws
    // std::logic_error "Dead Reference Detected" after that.
    static Scheduler& instance();

    // A periodic task, first run in the next update with a positive frame
    // time, then every period seconds; its callback receives the period.
    // Added while an update runs, it lets the entries still due run first.
    int addTask(TaskCallback callback, float period, const std::string& name, RegisteredFpGroup& group);
    // Runs once per update with the frame time, newest first.
    int addFrameTask(TaskCallback callback, const std::string& name, RegisteredFpGroup& group);
    // Runs once, delay seconds from now, with data. Its handle leaves the
    // group just before the callback runs.
    int addEvent(EventCallback callback, float delay, void* data, const std::string& name,
                 RegisteredFpGroup& group);

    // A task gets value as its new period, an event as its new delay.
    void rescheduleTask(int id, float value);
    // Seconds until the entry is due (the float maximum for a frame task); 0
    // with an error line for an unknown id.
    float getExecutionDelay(int id) const;
    // Ends the entry through the group; returns the data of an event that has
    // not run yet (so the caller can free it), else null. Id -1 does nothing.
    void* removeTask(int id, RegisteredFpGroup& group);
    // What a TaskFp does when deregistered: drops the entry, or, while its own
    // callback runs, marks it defunct for the update to drop.
    void removeTaskEntry(int id);
    std::string getTaskName(int id) const;

    // Game-time entries advance by dt, real-time ones by real_dt.
    void update(float dt) { update(dt, dt); }
    void update(float dt, float real_dt);

    // Seconds from the latest update until the next run of the periodic task
    // with the shortest period (the game's step, usually; of equal ones the
    // one due first); with no task that advances in time, until the earliest
    // event. An entry runs in the first update whose frame time, added up,
    // exceeds this. Frame tasks run in every update and do not count;
    // infinity when nothing else is scheduled.
    float getTimeToNextStep() const;

    float getLastFrameTime() const { return last_frame_time_; }
    void setRenderCallback(RenderCallback callback);

    // The text of the console function "listTasks".
    std::string listTasks(const std::vector<std::string>& args) const;

    // Due entries handled by the latest update (console variable "tasks_per_frame").
    static unsigned getTasksPerFrame();

private:
    struct Entry
    {
        int id;
        std::string name;
        bool is_task;
        float remaining;
        TaskCallback task_callback;
        EventCallback event_callback;
        RegisteredFpGroup* group;
        float period;
        void* data;
        bool real_time;
    };
    using Entries = std::list<Entry>;

    Entries::iterator find(int id);
    Entries::const_iterator find(int id) const;
    void placeSorted(Entries::iterator entry);
    void runDueEntry(unsigned& count);
    void runFrameTasks(float dt, float real_dt);
    void reportException(Exception& e);

    float last_frame_time_ = 0.0f;
    RenderCallback render_callback_;
    int next_id_ = 0;
    Entries entries_;
    // The entry whose callback runs now: the one entry a removal must leave
    // in the list, marked, since the update still holds it.
    const Entry* running_ = nullptr;
    std::unique_ptr<RegisteredFpGroup> own_group_;
    // Handles hold this weakly, so that they stay harmless after the scheduler is gone.
    std::shared_ptr<Scheduler*> self_;
};

inline unsigned int GetLongevity(Scheduler*) { return 7; }

using SchedulerSingleton =
    Loki::SingletonHolder<Scheduler, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
