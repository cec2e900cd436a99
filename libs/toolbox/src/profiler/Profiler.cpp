/*
 * Builds a tree from nested begin and end calls, adds up calls and time in its nodes, and renders
 * them as text. current_ moves down on begin and up on end, while view_ marks the node the
 * navigable report shows. The root is opened by the constructor, then closed and reopened by
 * frameEnd, restartFrame and getTotalProfile, so it also covers time outside any scope. Requests
 * for a report or reset only set flags; frameEnd acts on them while the root is closed.
 */
#include "profiler/Profiler.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "Clock.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"

namespace profiler
{

// One scope at one place in the tree; the same name under two parents gives two nodes. A node owns
// its first child and its next sibling, so dropping firstChild frees the whole subtree.
struct Profiler::Node
{
    explicit Node(const char* n, Node* p) : name(n), parent(p) {}

    const char* name;
    unsigned calls = 0;
    float totalTime = 0.0f; // seconds since the last reset
    // Both averages are filled by computeAverages just before a report is printed and are stale at
    // other times.
    float averageCalls = 0.0f;
    float averageTime = 0.0f; // seconds per frame
    std::uint32_t startTime = 0;
    unsigned depth = 0; // open begins, more than one when recursive
    // Plain back pointer, null only for the root.
    Node* parent;
    std::unique_ptr<Node> firstChild;
    std::unique_ptr<Node> nextSibling;
};

namespace
{
const char* const ROOT_NAME = "Root";
const char* const HIDE_THRESHOLD_KEY = "profiler.hide_threshold";
const float RESET_PERIOD = 4.9f; // seconds
const float MIN_BASE = 0.0001f;

// Percentage of base that sum does not cover: base 0.020 and sum 0.015 give 25. A base near zero
// gives 0 instead of a division.
float missingShare(float base, float sum)
{
    return std::fabs(base) < MIN_BASE ? 0.0f : (base - sum) * 100.0f / base;
}

std::string repeat(const char* s, unsigned n)
{
    std::string result;
    for (unsigned i = 0; i < n; ++i)
    {
        result += s;
    }
    return result;
}
} // namespace

unsigned GetLongevity(Profiler*) { return 1; }

Profiler& Profiler::instance() { return ProfilerSingleton::Instance(); }

Profiler::Profiler()
    : Profiler(Clock::steady(), []() { return *GlobalParameters::instance().get<float>(HIDE_THRESHOLD_KEY); })
{
    // The task captures this, so it is registered in own_group_ and the destructor can take it out
    // again.
    Scheduler::instance().addTask([this](float dt) { requestReset(dt); }, RESET_PERIOD, "Profile::reset",
                                  *own_group_);
}

// root_ is declared before current_ and view_, so it already exists when they copy its pointer.
Profiler::Profiler(const Clock& clock, ThresholdSource threshold)
    : clock_(&clock), threshold_(std::move(threshold)), root_(std::make_unique<Node>(ROOT_NAME, nullptr)),
      current_(root_.get()), view_(root_.get()), own_group_(std::make_unique<RegisteredFpGroup>())
{
    openRoot();
}

Profiler::~Profiler() { own_group_->deregisterAll(); }

std::uint32_t Profiler::now() const
{
    // The timer is a wrapping 32-bit millisecond count; differences are taken
    // as signed 32-bit numbers.
    return static_cast<std::uint32_t>(clock_->getMilliseconds());
}

void Profiler::begin(const char* name)
{
    // Compares addresses, not text. A scope that directly re-enters itself stays on its node: two
    // nested begins of one name give one node with depth 2 and calls 2.
    if (name != current_->name)
    {
        Node* child = current_->firstChild.get();
        while (child && child->name != name)
        {
            child = child->nextSibling.get();
        }
        if (!child)
        {
            auto node = std::make_unique<Node>(name, current_);
            // The old list must move into the new node first; assigning firstChild directly would
            // destroy it. New nodes go to the front, so reports list the latest one first.
            node->nextSibling = std::move(current_->firstChild);
            current_->firstChild = std::move(node);
            child = current_->firstChild.get();
        }
        current_ = child;
    }
    ++current_->calls;
    // Only the outermost begin starts the clock, otherwise recursive time would be counted more
    // than once.
    if (current_->depth++ == 0)
    {
        current_->startTime = now();
    }
}

void Profiler::end()
{
    // The root belongs to frameEnd; an end without its begin must not close it
    // and leave no current node.
    if (current_ == root_.get())
    {
        if (!unbalanced_end_logged_)
        {
            unbalanced_end_logged_ = true;
            s_log << Log::error << "Profiler::end called without a matching begin; ignored.\n";
        }
        return;
    }
    Node* node = current_;
    if (--node->depth == 0)
    {
        // Zero calls means that a reset came while the scope was open; its time reaches back
        // before the reset and is dropped.
        if (node->calls > 0)
        {
            // The unsigned subtraction survives a wrap of the timer: start 4294967290 and now 10
            // give 16 ms, added as 0.016 s.
            node->totalTime +=
                static_cast<float>(static_cast<std::int32_t>(now() - node->startTime)) * 0.001f;
        }
        current_ = node->parent;
    }
}

void Profiler::closeRoot()
{
    // Keeps the unsigned depth from wrapping below zero.
    if (root_->depth == 0)
    {
        return;
    }
    if (--root_->depth == 0 && root_->calls > 0)
    {
        root_->totalTime += static_cast<float>(static_cast<std::int32_t>(now() - root_->startTime)) * 0.001f;
    }
}

void Profiler::openRoot()
{
    ++root_->calls;
    if (root_->depth++ == 0)
    {
        root_->startTime = now();
    }
}

void Profiler::frameEnd()
{
    closeRoot();
    // A reset wins over a report; the report request stays set and is served by a later frame end
    // without a reset.
    if (reset_requested_)
    {
        reset_requested_ = false;
        resetCounters(root_.get());
        // The increment below makes this 1, counting the frame that is about to open.
        frames_ = 0;
    }
    else if (report_requested_)
    {
        report_requested_ = false;
        buildViewReport();
    }
    ++frames_;
    openRoot();
}

// Call it with no scope open: current_ returns to the root, so the end of a scope begun earlier
// would be rejected as unbalanced.
void Profiler::restartFrame()
{
    closeRoot();
    deleteBelowRoot();
    root_->calls = 0;
    root_->totalTime = 0.0f;
    openRoot();
}

void Profiler::requestReport(float) { report_requested_ = true; }

void Profiler::requestReset(float) { reset_requested_ = true; }

// Loops over siblings and recurses into children. Nodes, depth and start times stay, so open
// scopes still close properly and view_ remains valid.
void Profiler::resetCounters(Node* node)
{
    for (; node; node = node->nextSibling.get())
    {
        node->calls = 0;
        node->totalTime = 0.0f;
        resetCounters(node->firstChild.get());
    }
}

void Profiler::deleteBelowRoot()
{
    root_->firstChild.reset();
    // These pointers may refer to nodes just freed, so they go back to the root, which is never
    // deleted here.
    current_ = root_.get();
    view_ = root_.get();
    view_child_ = nullptr;
}

// k is one over the frame count: 120 calls in 60 frames average 2. getTotalProfile passes 1 and so
// shows plain totals.
void Profiler::computeAverages(Node* node, float k)
{
    for (; node; node = node->nextSibling.get())
    {
        node->averageCalls = static_cast<float>(node->calls) * k;
        node->averageTime = node->totalTime * k;
        computeAverages(node->firstChild.get(), k);
    }
}

float Profiler::hideThreshold() const
{
    // A missing setting must not throw out of the frame end, which runs
    // outside every task's error handling: report it once and hide nothing.
    try
    {
        return threshold_();
    }
    catch (Exception& e)
    {
        if (!threshold_error_logged_)
        {
            threshold_error_logged_ = true;
            s_log << Log::error << "Profiler: cannot read " << HIDE_THRESHOLD_KEY
                  << ", showing every missing share: " << e << "\n";
        }
        return 0.0f;
    }
}

void Profiler::printStatistics(std::ostream& out, const Node* node) const
{
    // Percentages are relative to the parent: 0.002 s under a parent of 0.008 s prints 2 msecs and
    // 25 %. The root, or a node whose parent has no time yet, is measured against itself.
    float base = node->parent ? node->parent->averageTime : 0.0f;
    if (base == 0.0f)
    {
        base = node->averageTime;
    }
    out << " calls: " << std::setw(10) << node->averageCalls << " msecs: " << std::setw(10)
        << node->averageTime * 1000.0f << " %: " << std::setw(10);
    if (std::fabs(base) < MIN_BASE)
    {
        out << "n.a.";
    }
    else
    {
        out << node->averageTime * 100.0f / base;
    }
    out << "\n";
}

void Profiler::buildViewReport()
{
    if (frames_ == 0)
    {
        return;
    }
    computeAverages(root_.get(), 1.0f / static_cast<float>(frames_));

    std::ostringstream out;
    out << std::left << std::setprecision(3);
    out << 1.0f / root_->averageTime << " fps\n\n";

    if (view_->firstChild)
    {
        if (view_ != root_.get())
        {
            out << "0  " << std::setw(40) << view_->name;
            printStatistics(out, view_);
        }
        else
        {
            out << "\n";
        }
        out << std::string(80, '-') << "\n";

        float sum = 0.0f;
        unsigned i = 1;
        for (const Node* child = view_->firstChild.get(); child; child = child->nextSibling.get(), ++i)
        {
            // The star marks a child that has children itself and can therefore be entered.
            out << i << (child->firstChild ? "* " : "  ") << std::setw(40) << child->name;
            printStatistics(out, child);
            sum += child->averageTime;
        }

        // Without a time of its own the node is taken to last as long as its children, which makes
        // the missing share 0.
        const float base = view_->averageTime != 0.0f ? view_->averageTime : sum;
        const float missing = missingShare(base, sum);
        if (hideThreshold() < missing)
        {
            out << std::setw(43) << "   missing   "
                << " calls: " << std::setw(10) << "n.a."
                << " msecs: " << std::setw(10) << (base - sum) * 1000.0f << " %: " << std::setw(10) << missing
                << "\n";
        }
    }
    report_ = out.str();
}

void Profiler::printTree(std::ostream& out, const Node* parent, unsigned depth, float threshold) const
{
    // Depth 0 has no prefix, depth 1 gives "|->" and depth 3 gives "| | |->".
    const std::string prefix = depth == 0 ? std::string() : repeat("| ", depth - 1) + "|->";
    float sum = 0.0f;
    for (const Node* child = parent->firstChild.get(); child; child = child->nextSibling.get())
    {
        out << prefix << std::setw(55) << child->name;
        printStatistics(out, child);
        if (child->firstChild)
        {
            printTree(out, child, depth + 1, threshold);
        }
        sum += child->averageTime;
    }

    const float base = parent->averageTime != 0.0f ? parent->averageTime : sum;
    const float missing = missingShare(base, sum);
    if (threshold < missing)
    {
        const std::string prefix2 = depth == 0 ? std::string() : repeat("| ", depth - 1) + "+--";
        out << prefix2 << std::setw(74) << "missing"
            << "msecs: " << std::setw(11) << (base - sum) * 1000.0f << "%: " << std::setw(6) << missing
            << "\n";
    }
}

std::string Profiler::getTotalProfile()
{
    // Returns before the root is touched, so the running frame simply goes on.
    if (!root_->firstChild)
    {
        return std::string();
    }
    closeRoot();
    computeAverages(root_.get(), 1.0f);

    std::ostringstream out;
    out << std::left << std::setprecision(4);
    out << "\n----------------------------- Total Profile ------------------------------------\n";
    out << "Total Frame time: " << root_->averageTime * 1000.0f << " msecs (" << 1.0f / root_->averageTime
        << " FPS)\n";
    printTree(out, root_.get(), 0, hideThreshold());
    out << std::string(80, '-') << "\n\n";
    report_ = out.str();

    // Must come after printing, which still walks these nodes.
    deleteBelowRoot();
    root_->calls = 0;
    root_->totalTime = 0.0f;
    // The frame opened now is the first of the new measurement, as after a reset.
    frames_ = 1;
    openRoot();
    return report_;
}

// Descends one level if the chosen child has children. A leaf is only remembered in view_child_,
// and an n past the end of the list makes that null; view_ stays in both cases.
void Profiler::enterChild(unsigned n)
{
    Node* child = view_->firstChild.get();
    for (unsigned i = 0; child && i < n; ++i)
    {
        child = child->nextSibling.get();
    }
    view_child_ = child;
    if (view_child_ && view_child_->firstChild)
    {
        view_ = view_child_;
        view_child_ = view_->firstChild.get();
    }
    report_requested_ = true;
}

// At the root there is no parent, so only a new report is requested.
void Profiler::leaveChild()
{
    if (view_->parent)
    {
        view_child_ = view_;
        view_ = view_->parent;
    }
    report_requested_ = true;
}

} // namespace profiler
