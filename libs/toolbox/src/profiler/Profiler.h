#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include <loki/Singleton.h>

class Clock;
class RegisteredFpGroup;

namespace profiler
{

// Measures where the frame time goes. Code brackets work with named scopes
// (begin/end, or a ProfileScope); the profiler keeps a tree of scope names
// under a root that spans one frame, and turns call counts and times into
// per-frame averages for two text reports: a navigable view of one node and
// the full tree of one frame.
//
// Scope names must be string constants that live for the whole run: nodes
// are told apart by the address of their name, which keeps scopes cheap.
class Profiler
{
public:
    // The "profiler.hide_threshold" setting: a missing share (percent) above
    // it is shown as its own line. May throw Exception when the setting is
    // absent; the reports then show every missing share.
    using ThresholdSource = std::function<float()>;

    // The process-wide profiler: the program's timer, the global parameters
    // and a scheduler task that requests a reset every 4.9 seconds.
    Profiler();
    // A profiler of its own, without a reset task, for tests. The clock must
    // outlive the profiler.
    Profiler(const Clock& clock, ThresholdSource threshold);
    virtual ~Profiler();

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    static Profiler& instance();

    void begin(const char* name);
    void end();

    // Called by the main loop once per frame.
    void frameEnd();
    // Forgets the frame's tree; the main loop's alternative to frameEnd for
    // frames it does not want in the total profile.
    void restartFrame();
    // The full tree of the frame just measured; empty when no scope ran.
    // Restarts the frame.
    std::string getTotalProfile();

    // The argument is the task period and is not used.
    void requestReport(float dt = 0.0f);
    void requestReset(float dt = 0.0f);
    const std::string& getReport() const { return report_; }

    // Navigation of the view report: n counts from 0 in list order.
    void enterChild(unsigned n);
    void leaveChild();

private:
    struct Node;

    std::uint32_t now() const;
    void closeRoot();
    void openRoot();
    void resetCounters(Node* node);
    void deleteBelowRoot();
    void computeAverages(Node* node, float k);
    void buildViewReport();
    void printStatistics(std::ostream& out, const Node* node) const;
    void printTree(std::ostream& out, const Node* parent, unsigned depth, float threshold) const;
    float hideThreshold() const;

    const Clock* clock_;
    ThresholdSource threshold_;
    std::unique_ptr<Node> root_;
    Node* current_;
    Node* view_;
    Node* view_child_ = nullptr;
    bool reset_requested_ = false;
    bool report_requested_ = true;
    // Frames the root's totals cover, the open one included: the root is open
    // from construction on, so the first frame already counts.
    unsigned frames_ = 1;
    std::string report_;
    bool unbalanced_end_logged_ = false;
    mutable bool threshold_error_logged_ = false;
    std::unique_ptr<RegisteredFpGroup> own_group_;
};

unsigned GetLongevity(Profiler*);

using ProfilerSingleton = Loki::SingletonHolder<Profiler, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;

// Times the enclosing block under name in the process-wide profiler.
class ProfileScope
{
public:
    explicit ProfileScope(const char* name) : active_(enabled_)
    {
        if (active_)
            Profiler::instance().begin(name);
    }
    ~ProfileScope()
    {
        if (active_)
            Profiler::instance().end();
    }

    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

    // On by default. A program that never reads its profiles (the dedicated
    // server has neither a profiler window nor a total-profile mode) turns
    // scopes off: each then costs a test instead of two clock reads and a
    // walk of the profiler's tree, and the process-wide profiler is not even
    // created. A scope open while the switch changes still closes what it
    // opened.
    static void setEnabled(bool enabled) { enabled_ = enabled; }
    static bool isEnabled() { return enabled_; }

private:
    static inline bool enabled_ = true;
    const bool active_;
};

// Turns scopes off while it lives and puts the switch back as it found it:
// for a program that never reads its profiles, run by a caller that runs on
// (the tests).
class ProfilingOff
{
public:
    ProfilingOff() { ProfileScope::setEnabled(false); }
    ~ProfilingOff() { ProfileScope::setEnabled(was_); }

    ProfilingOff(const ProfilingOff&) = delete;
    ProfilingOff& operator=(const ProfilingOff&) = delete;

private:
    const bool was_ = ProfileScope::isEnabled();
};

} // namespace profiler
