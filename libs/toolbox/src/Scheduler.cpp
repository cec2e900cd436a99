#include "Scheduler.h"

#include "Console.h"
#include "Exception.h"
#include "Log.h"
#include "RegisteredFpGroup.h"
#include "TaskFp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

namespace
{
// Frame tasks hold this as their remaining time; the update never counts it down.
constexpr float FRAME_TASK_MARK = std::numeric_limits<float>::max();

// Where entries added now run: set by RealTimeScope and while an entry runs.
bool adding_real_time = false;

unsigned tasks_per_frame = 0;
bool tasks_per_frame_registered = false;

// The text a default stream gives the number, without building a stream:
// tasks come and go every step (a tank's healing), and the line is mostly
// a swallowed debug line.
std::string formatNumber(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

// Runs an entry's callback so that what it adds runs on the entry's clock.
template<typename Call>
void runOnClock(bool real_time, Call&& call)
{
    Scheduler::RealTimeScope keep;
    adding_real_time = real_time;
    call();
}

std::string describePeriod(float period)
{
    std::ostringstream text;
    if (std::fabs(period) < Scheduler::MIN_PERIOD)
        text << "with period " << period;
    else
        text << "with FPS " << 1.0f / period;
    return text.str();
}
} // namespace

Scheduler::Scheduler()
    : render_callback_([] {}), own_group_(std::make_unique<RegisteredFpGroup>()),
      self_(std::make_shared<Scheduler*>(this))
{
    s_log << Log::debugClass('i') << "Scheduler constructor\n";
    Console::instance().addFunction(
        "listTasks", [this](const std::vector<std::string>& args) { return listTasks(args); },
        emptyCompletionList, *own_group_);
}

Scheduler::~Scheduler()
{
    own_group_->deregisterAllOfType(TaskFp(-1));
    s_log << Log::debugClass('d') << "Scheduler destructor\n";
    for (const Entry& entry : entries_)
    {
        if (entry.id != -1 && entry.is_task)
            s_log << Log::warning << "Task " << entry.name << " is still registered.\n";
    }
    own_group_->deregisterAll();
    entries_.clear();
    // Handles left in groups that outlive the scheduler now do nothing.
    self_.reset();
}

Scheduler& Scheduler::instance() { return SchedulerSingleton::Instance(); }

Scheduler::RealTimeScope::RealTimeScope() : previous_(adding_real_time) { adding_real_time = true; }

Scheduler::RealTimeScope::~RealTimeScope() { adding_real_time = previous_; }

int Scheduler::addTask(TaskCallback callback, float period, const std::string& name, RegisteredFpGroup& group)
{
    const int id = next_id_++;
    // Tasks come and go every few steps in a match (a tank's healing):
    // the rate is formatted only for a line that is written.
    if (s_log.wantsDebugClass('t'))
    {
        s_log << Log::debugClass('t') << "Adding task " << name;
        if (std::fabs(period) < MIN_PERIOD)
            s_log << " with period 0.0\n";
        else
            s_log << " with FPS " << formatNumber(1.0f / period) << "\n";
    }

    // Behind the entries a running update has still to run, in front of the
    // rest: a task started by a running entry (a weapon firing, a tank
    // healing) must not end the due loop, or the frame's remaining work would
    // pile up from frame to frame and then run all at once.
    const auto position = std::find_if(entries_.begin(), entries_.end(),
                                       [](const Entry& entry) { return !(entry.remaining < 0.0f); });
    entries_.insert(position, Entry{id, name, true, 0.0f, std::move(callback), nullptr, nullptr, period,
                                    nullptr, adding_real_time});
    group.add(std::make_unique<TaskFp>(id, self_));
    return id;
}

int Scheduler::addFrameTask(TaskCallback callback, const std::string& name, RegisteredFpGroup& group)
{
    const int id = next_id_++;
    s_log << Log::debugClass('t') << "Adding frame task " << name << "\n";
    entries_.push_back(Entry{id, name, true, FRAME_TASK_MARK, std::move(callback), nullptr, nullptr, 0.0f,
                             nullptr, adding_real_time});
    group.add(std::make_unique<TaskFp>(id, self_));
    return id;
}

int Scheduler::addEvent(EventCallback callback, float delay, void* data, const std::string& name,
                        RegisteredFpGroup& group)
{
    const int id = next_id_++;
    s_log << Log::debugClass('t') << "Scheduling event " << name << " with delay " << delay << "\n";
    entries_.push_front(
        Entry{id, name, false, delay, nullptr, std::move(callback), &group, 0.0f, data, adding_real_time});
    placeSorted(entries_.begin());
    group.add(std::make_unique<TaskFp>(id, self_));
    return id;
}

void Scheduler::rescheduleTask(int id, float value)
{
    auto entry = find(id);
    if (entry == entries_.end())
    {
        s_log << Log::error << "Tried to reschedule non-existing task " << id << "\n";
        return;
    }
    s_log << Log::debugClass('t') << "Rescheduling task " << entry->name << "\n";
    if (entry->is_task)
    {
        entry->period = value;
    }
    else
    {
        entry->remaining = value;
        placeSorted(entry);
    }
}

float Scheduler::getExecutionDelay(int id) const
{
    auto entry = find(id);
    if (entry == entries_.end())
    {
        s_log << Log::error << "getExecutionDelay called fo nonexisting task " << id << "\n";
        return 0.0f;
    }
    return entry->remaining;
}

void* Scheduler::removeTask(int id, RegisteredFpGroup& group)
{
    if (id == -1)
        return nullptr;
    void* data = nullptr;
    auto entry = find(id);
    if (entry != entries_.end() && !entry->is_task)
        data = entry->data;
    group.deregister(TaskFp(id));
    return data;
}

void Scheduler::removeTaskEntry(int id)
{
    auto entry = find(id);
    if (entry == entries_.end())
    {
        s_log << Log::error << "Tried to remove non-existing task " << id << "\n";
        return;
    }
    s_log << Log::debugClass('t') << "Removing task " << entry->name << "\n";
    // A notice that puts off its event (remove, add again) comes many times a
    // frame from a busy server: a removed entry kept until its time would
    // pile up.
    if (&*entry == running_)
        entry->id = -1;
    else
        entries_.erase(entry);
}

std::string Scheduler::getTaskName(int id) const
{
    auto entry = find(id);
    return entry == entries_.end() ? std::string("Unknown task") : entry->name;
}

void Scheduler::update(float dt, float real_dt)
{
    last_frame_time_ = dt;
    unsigned count = 0;

    bool mixed = false;
    for (Entry& entry : entries_)
        if (entry.remaining != FRAME_TASK_MARK)
        {
            entry.remaining -= entry.real_time ? real_dt : dt;
            mixed = mixed || entry.real_time;
        }
    // The two clocks moved apart: put the entries back in the order they are
    // due in (a stable sort keeps the frame tasks' block and order at the end).
    if (mixed && dt != real_dt)
        entries_.sort([](const Entry& a, const Entry& b) {
            if (a.remaining == FRAME_TASK_MARK || b.remaining == FRAME_TASK_MARK)
                return b.remaining == FRAME_TASK_MARK && a.remaining != FRAME_TASK_MARK;
            return a.remaining < b.remaining || (a.remaining == b.remaining && a.name > b.name);
        });

    while (!entries_.empty() && entries_.front().remaining < 0.0f)
        runDueEntry(count);

    runFrameTasks(dt, real_dt);

    tasks_per_frame = count;
    if (!tasks_per_frame_registered)
    {
        tasks_per_frame_registered = true;
        Console::instance().addVariable<unsigned>("tasks_per_frame", &tasks_per_frame,
                                                  Console::instance().getGlobalFpGroup());
    }

    render_callback_();
}

float Scheduler::getTimeToNextStep() const
{
    const Entry* step = nullptr;
    float earliest = std::numeric_limits<float>::infinity();
    for (const Entry& entry : entries_)
    {
        if (entry.remaining == FRAME_TASK_MARK || entry.id == -1)
            continue;
        earliest = std::min(earliest, entry.remaining);
        if (!entry.is_task || !(entry.period >= MIN_PERIOD))
            continue;
        if (!step || entry.period < step->period ||
            (entry.period == step->period && entry.remaining < step->remaining))
            step = &entry;
    }
    return step ? step->remaining : earliest;
}

void Scheduler::runDueEntry(unsigned& count)
{
    ++count;
    auto front = entries_.begin();
    if (front->id == -1)
    {
        entries_.erase(front);
        return;
    }

    if (front->is_task)
    {
        front->remaining += front->period;
        // A period too small to advance the task would keep it due for ever;
        // such a task runs once per update instead.
        if (!(front->period >= MIN_PERIOD) && !(front->remaining >= 0.0f))
            front->remaining = 0.0f;
        placeSorted(front);
        // List nodes never move in memory, and a running entry is only marked
        // when removed, so the callback stays valid while it adds, moves or
        // removes entries.
        running_ = &*front;
        try
        {
            runOnClock(front->real_time, [&] { front->task_callback(front->period); });
        }
        catch (Exception& e)
        {
            e.addHistory(front->name);
            reportException(e);
        }
        running_ = nullptr;
        return;
    }

    s_log << Log::debugClass('t') << "Executing event " << front->name << "\n";
    EventCallback callback = std::move(front->event_callback);
    void* data = front->data;
    const int id = front->id;
    const bool real_time = front->real_time;
    RegisteredFpGroup* group = front->group;
    running_ = &*front;
    group->deregister(TaskFp(id));
    running_ = nullptr;
    // The deregistration above normally marked the record; erase it whether or
    // not the handle was still in the group, so an event never runs twice.
    entries_.erase(front);
    try
    {
        runOnClock(real_time, [&] { callback(data); });
    }
    catch (Exception& e)
    {
        reportException(e);
    }
}

void Scheduler::runFrameTasks(float dt, float real_dt)
{
    // Frame tasks form the block at the end of the list. Pass 1 drops the ones
    // removed since the last update.
    for (auto it = entries_.end(); it != entries_.begin();)
    {
        --it;
        if (it->remaining != FRAME_TASK_MARK)
            break;
        if (it->id == -1)
            it = entries_.erase(it);
    }

    // Pass 2: newest first. Frame tasks added meanwhile go behind the walk and
    // run from the next update on; removed ones are skipped when reached.
    for (auto it = entries_.end(); it != entries_.begin();)
    {
        --it;
        if (it->remaining != FRAME_TASK_MARK)
            break;
        if (it->id == -1)
            continue;
        running_ = &*it;
        try
        {
            runOnClock(it->real_time, [&] { it->task_callback(it->real_time ? real_dt : dt); });
        }
        catch (Exception& e)
        {
            e.addHistory(it->name);
            reportException(e);
        }
        running_ = nullptr;
    }
}

void Scheduler::reportException(Exception& e)
{
    // The log does not throw for a failed file write, but whatever goes wrong
    // while reporting must not end the main loop either.
    try
    {
        s_log << Log::error << e << "\n";
    }
    catch (const std::exception& log_error)
    {
        std::cerr << "Scheduler: could not log a task error (" << log_error.what() << "): " << e << "\n";
    }
    fireEvent(0, &e);
}

void Scheduler::setRenderCallback(RenderCallback callback)
{
    render_callback_ = callback ? std::move(callback) : RenderCallback([] {});
}

std::string Scheduler::listTasks(const std::vector<std::string>& args) const
{
    if (!args.empty())
        return "Function takes no arguments\n";
    std::ostringstream text;
    for (const Entry& entry : entries_)
    {
        if (entry.id == -1)
            text << "<defunct>";
        else
            text << entry.id;
        text << ": " << entry.name << " ";
        if (entry.is_task)
            text << describePeriod(entry.period) << " ";
        else
            text << "in " << entry.remaining << " seconds.";
        text << "\n";
    }
    return text.str();
}

unsigned Scheduler::getTasksPerFrame() { return tasks_per_frame; }

Scheduler::Entries::iterator Scheduler::find(int id)
{
    if (id < 0)
        return entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->id == id)
            return it;
    return entries_.end();
}

Scheduler::Entries::const_iterator Scheduler::find(int id) const
{
    if (id < 0)
        return entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->id == id)
            return it;
    return entries_.end();
}

// Before the first other record that is due later, or equally late with a name
// that compares less or equal: among equal times the greater name runs first.
void Scheduler::placeSorted(Entries::iterator entry)
{
    if (entries_.size() < 2)
        return;
    auto position = entries_.begin();
    for (; position != entries_.end(); ++position)
    {
        if (position == entry)
            continue;
        if (position->remaining > entry->remaining ||
            (position->remaining == entry->remaining && position->name <= entry->name))
            break;
    }
    if (position != entry)
        entries_.splice(position, entries_, entry);
}
