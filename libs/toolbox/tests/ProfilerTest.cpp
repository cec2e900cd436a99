/*
 * Checks a profiler that gathers named scopes, opened by begin and closed by end, into a tree and
 * reports calls, times and shares. Time comes from a ManualClock that the tests advance
 * themselves, so the expected figures are exact. Requests for a report or a reset take effect at
 * the next frameEnd, and getReport then returns the text for the node in view. getTotalProfile
 * gives its text at once and discards the tree. The singleton tests use the process-wide profiler
 * and its reset task in the Scheduler, so state from one can reach the next.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Exception.h"
#include "Log.h"
#include "ManualClock.h"
#include "Scheduler.h"
#include "profiler/Profiler.h"

using profiler::Profiler;

namespace
{
const char* const OUTER = "Outer::run";
const char* const INNER = "Inner::step";
const char* const OTHER = "Other::work";

class ProfilerTest : public ::testing::Test
{
protected:
    // The profiler reads the clock from its construction on.
    ManualClock clock_{1000};
    // A share in percent, read through the lambda below, so a test can change it between frames.
    // It is declared before the profiler because members are initialized in order of declaration.
    float threshold_ = 0.0f;
    Profiler profiler_{clock_, [this]() { return threshold_; }};

    void scope(const char* name, unsigned ms)
    {
        profiler_.begin(name);
        clock_.advance(ms);
        profiler_.end();
    }

    // A frame of 10 ms: Outer 8 ms holding Inner 3 x 2 ms.
    void typicalFrame()
    {
        // Inner takes 3 x 2 = 6 ms, the next 2 ms belong to Outer alone and the last 2 ms lie in
        // no scope. The frame is not closed here; the test decides what ends it.
        profiler_.begin(OUTER);
        for (int i = 0; i < 3; ++i)
        {
            scope(INNER, 2);
        }
        clock_.advance(2);
        profiler_.end();
        clock_.advance(2);
    }

    // A newline at the very end of the text adds no further entry, which the exact line counts in
    // the tests depend on.
    std::vector<std::string> lines(const std::string& text) const
    {
        std::vector<std::string> result;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
        {
            result.push_back(line);
        }
        return result;
    }
};

// Sends the log into a string for as long as the object lives. The destructor body runs before
// text_ is destroyed, so the log never refers to a dead stream. It sets std::cout rather than the
// previous target, so captures should not be nested.
class LogCapture
{
public:
    LogCapture() { s_log.setStandardOutput(text_); }
    ~LogCapture() { s_log.setStandardOutput(std::cout); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
};

// Counts matches that do not overlap, as each search starts behind the last match. The word must
// not be empty, or the search would not move on.
size_t count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + word.size()))
    {
        ++n;
    }
    return n;
}
} // namespace

TEST_F(ProfilerTest, FirstReportCoversExactlyTheFirstFrame)
{
    // The root opens at construction, so the first frame counts like any other.
    typicalFrame();
    profiler_.frameEnd();
    EXPECT_EQ(lines(profiler_.getReport()).at(0), "100 fps") << profiler_.getReport();

    // Likewise after a total profile has restarted the measurement.
    typicalFrame();
    // Drops the 10 ms just recorded. Only the 5 ms scope is then in the frame, giving 1000 / 5 =
    // 200 fps; without the restart it would be 15 ms and about 67 fps.
    profiler_.getTotalProfile();
    scope(OUTER, 5);
    profiler_.requestReport();
    profiler_.frameEnd();
    EXPECT_EQ(lines(profiler_.getReport()).at(0), "200 fps") << profiler_.getReport();
}

TEST_F(ProfilerTest, ViewReportAveragesPerFrame)
{
    threshold_ = 50.0f;
    typicalFrame();
    profiler_.frameEnd();
    typicalFrame();
    profiler_.frameEnd();
    typicalFrame();
    // The report is requested in the third frame but covers all three. It must show Outer with 8
    // ms per frame, not the sum of 24.
    profiler_.requestReport();
    profiler_.frameEnd();

    // Outer covers 80 % of the frame: the missing 20 % are under the threshold.
    const std::vector<std::string> report = lines(profiler_.getReport());
    ASSERT_EQ(report.size(), 5u) << profiler_.getReport();
    EXPECT_EQ(report[0], "100 fps");
    EXPECT_EQ(report[1], "");
    EXPECT_EQ(report[2], "");
    EXPECT_EQ(report[3], std::string(80, '-'));
    std::ostringstream expected;
    expected << "1* " << std::left;
    // A width applies to the next output only, so it pads just the name and the later columns
    // carry their blanks in the text. The star in "1* " marks an entry that has children of its
    // own.
    expected.width(40);
    expected << OUTER << " calls: "
             << "1         "
             << " msecs: "
             << "8         "
             << " %: "
             << "80        ";
    EXPECT_EQ(report[4], expected.str());

    // Into Outer: its own line as 0, Inner with 3 calls per frame.
    threshold_ = 0.0f;
    // Children are passed by index from 0 although the report numbers them from 1. Changing the
    // view is enough to get a new report at the next frame end, without requestReport.
    profiler_.enterChild(0);
    typicalFrame();
    profiler_.frameEnd();
    const std::vector<std::string> inner = lines(profiler_.getReport());
    ASSERT_EQ(inner.size(), 6u) << profiler_.getReport();
    EXPECT_EQ(inner[2].substr(0, 3 + 40),
              std::string("0  ") + OUTER + std::string(40 - std::string(OUTER).size(), ' '));
    EXPECT_NE(inner[4].find("1  Inner::step"), std::string::npos) << inner[4];
    EXPECT_NE(inner[4].find(" calls: 3 "), std::string::npos) << inner[4];
    EXPECT_NE(inner[4].find(" msecs: 6 "), std::string::npos) << inner[4];
    // Shares now refer to the entered scope: 6 of Outer's 8 ms are 75 %.
    EXPECT_NE(inner[4].find(" %: 75 "), std::string::npos) << inner[4];
    // 2 of Outer's 8 ms are in no child.
    EXPECT_EQ(inner[5].substr(0, 43), "   missing                                 ");
    EXPECT_NE(inner[5].find(" calls: n.a.       msecs: 2          %: 25"), std::string::npos) << inner[5];

    profiler_.leaveChild();
    typicalFrame();
    profiler_.frameEnd();
    EXPECT_EQ(lines(profiler_.getReport())[4].substr(0, 3), "1* ");
}

TEST_F(ProfilerTest, MissingLineFollowsTheThreshold)
{
    struct Case
    {
        float threshold;
        bool fullChildren;
        bool missingShown;
    };
    // With full children Inner fills all 4 ms and 0 % is missing; otherwise 1 of 5 ms is, or 20 %.
    // The line appears only if the share is above the threshold: 0 is not above 0 but is above -1,
    // and 20 is above 0 but not above 30.
    for (const Case& c : {Case{0.0f, true, false}, Case{5.0f, true, false}, Case{-1.0f, true, true},
                          Case{0.0f, false, true}, Case{30.0f, false, false}})
    {
        Profiler profiler(clock_, [&c]() { return c.threshold; });
        for (int frame = 0; frame < 2; ++frame)
        {
            profiler.begin(OUTER);
            profiler.begin(INNER);
            clock_.advance(4);
            profiler.end();
            clock_.advance(c.fullChildren ? 0 : 1);
            profiler.end();
            profiler.requestReport();
            profiler.frameEnd();
        }
        // The frame closed next is empty and takes no time, so the shares shown for Outer come
        // from the two frames before.
        profiler.enterChild(0);
        profiler.frameEnd();
        const std::string report = profiler.getReport();
        EXPECT_EQ(report.find("missing") != std::string::npos, c.missingShown)
            << "threshold " << c.threshold << "\n"
            << report;
    }
}

TEST_F(ProfilerTest, RecursiveScopeIsTimedOnce)
{
    // The scope runs for 1 + 2 + 3 = 6 ms. Adding the inner 2 ms again would give 8. With the 4 ms
    // of the other scope the frame lasts 10 ms, hence 60 %.
    profiler_.begin(OUTER);
    clock_.advance(1);
    profiler_.begin(OUTER);
    clock_.advance(2);
    profiler_.end();
    clock_.advance(3);
    profiler_.end();
    scope(OTHER, 4);

    const std::string total = profiler_.getTotalProfile();
    // Two calls, 6 ms from the outermost begin to the outermost end.
    std::ostringstream expected;
    expected << std::left;
    // The name column is 55 wide in the total profile, against 40 in the view report.
    expected.width(55);
    expected << OUTER << " calls: 2          msecs: 6          %: 60        \n";
    EXPECT_NE(total.find(expected.str()), std::string::npos) << total;
    EXPECT_NE(total.find("Total Frame time: 10 msecs (100 FPS)\n"), std::string::npos) << total;
}

TEST_F(ProfilerTest, TotalProfileTree)
{
    // Below zero, so the missing line is not hidden at any level. The frame lasts 1 + 10 = 11 ms,
    // or 1000 / 11 = 90.91 fps, with 2 ms missing inside Outer and 2 ms outside all scopes.
    threshold_ = -1.0f;
    scope(OTHER, 1);
    typicalFrame();
    const std::string total = profiler_.getTotalProfile();
    const std::vector<std::string> out = lines(total);
    ASSERT_EQ(out.size(), 10u) << total;
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], "----------------------------- Total Profile ------------------------------------");
    EXPECT_EQ(out[2], "Total Frame time: 11 msecs (90.91 FPS)");
    // Children newest first, nested ones with their prefix.
    EXPECT_EQ(out[3].substr(0, 55), OUTER + std::string(55 - std::string(OUTER).size(), ' '));
    // Nested scopes are led by "|->" and the closing missing line by "+--". Lines of the top level
    // have no prefix.
    EXPECT_EQ(out[4].substr(0, 14), "|->Inner::step");
    EXPECT_EQ(out[5].substr(0, 3), "+--");
    EXPECT_EQ(out[5], "+--missing" + std::string(67, ' ') + "msecs: 2          %: 25    ");
    EXPECT_EQ(out[6].substr(0, 11), "Other::work");
    EXPECT_EQ(out[7].substr(0, 7), "missing");
    EXPECT_EQ(out[8], std::string(80, '-'));
    EXPECT_EQ(out[9], "");

    // The tree is gone afterwards; a frame without scopes has no profile.
    EXPECT_EQ(profiler_.getTotalProfile(), "");
}

TEST_F(ProfilerTest, RestartAndTotalProfileForgetTheTree)
{
    profiler_.begin(OUTER);
    scope(INNER, 1);
    profiler_.end();
    profiler_.frameEnd();
    // Moves the view into Outer, so that the tree is discarded while the view lies inside it.
    profiler_.enterChild(0);
    scope(OTHER, 1);
    EXPECT_NE(profiler_.getTotalProfile().find("Inner"), std::string::npos);

    // View and current node were reset with the tree: new scopes and reports
    // work on fresh nodes (under ASan, no freed node is touched).
    scope(OTHER, 2);
    // Throws away the scope just recorded, so the total profile that follows has nothing to show.
    profiler_.restartFrame();
    EXPECT_EQ(profiler_.getTotalProfile(), "");
    scope(OTHER, 2);
    profiler_.requestReport();
    profiler_.frameEnd();
    profiler_.frameEnd();
    EXPECT_NE(profiler_.getReport().find("1  Other::work"), std::string::npos) << profiler_.getReport();
    // The view is already at the top, and there is no ninth child. Both calls have to be harmless;
    // the test passes if they return.
    profiler_.leaveChild();
    profiler_.enterChild(8);
}

TEST_F(ProfilerTest, ResetClearsCounters)
{
    typicalFrame();
    profiler_.frameEnd();
    typicalFrame();
    // Stays pending until frameEnd, so the second typical frame is cleared together with the
    // first.
    profiler_.requestReset();
    profiler_.frameEnd();
    // One frame after the reset: one call of Outer per frame, not an average
    // over frames before the reset.
    scope(OUTER, 5);
    profiler_.requestReport();
    profiler_.frameEnd();
    EXPECT_NE(profiler_.getReport().find(" calls: 1 "), std::string::npos) << profiler_.getReport();
    // This figure tells whether the reset took place: averaged over all three frames it would be
    // (8 + 8 + 5) / 3 = 7 ms.
    EXPECT_NE(profiler_.getReport().find(" msecs: 5 "), std::string::npos) << profiler_.getReport();
}

TEST_F(ProfilerTest, MoreThanNineChildrenArePrinted)
{
    static const char* const names[] = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"};
    for (const char* name : names)
    {
        scope(name, 1);
    }
    profiler_.frameEnd();
    for (const char* name : names)
    {
        scope(name, 1);
    }
    profiler_.requestReport();
    profiler_.frameEnd();
    const std::vector<std::string> report = lines(profiler_.getReport());
    // Four header lines and one for each child. The scopes fill the frame completely, so no
    // missing line is added at threshold 0.
    ASSERT_EQ(report.size(), 4u + 11u) << profiler_.getReport();
    // Newest first.
    EXPECT_EQ(report[4].substr(0, 6), "1  c11");
    EXPECT_EQ(report[14].substr(0, 6), "11  c1");
}

TEST_F(ProfilerTest, MissingThresholdSettingDoesNotThrow)
{
    // The return type is written out because a lambda whose body only throws would otherwise
    // return void.
    Profiler profiler(clock_, []() -> float { throw ParamNotFoundException("profiler.hide_threshold"); });
    LogCapture capture;
    // Several frames, so that the setting is asked for repeatedly while the error may be logged
    // just once.
    for (int frame = 0; frame < 3; ++frame)
    {
        profiler.begin(OUTER);
        clock_.advance(1);
        profiler.begin(INNER);
        clock_.advance(1);
        profiler.end();
        profiler.end();
        profiler.enterChild(0);
        EXPECT_NO_THROW(profiler.frameEnd());
    }
    EXPECT_NE(profiler.getReport().find("missing"), std::string::npos) << profiler.getReport();
    scope(OTHER, 1);
    EXPECT_NO_THROW(profiler.getTotalProfile());

    // One error line, naming the key and the exception's own text.
    EXPECT_EQ(count(capture.text(), "ERROR"), 1u) << capture.text();
    EXPECT_EQ(count(capture.text(), "profiler.hide_threshold"), 2u) << capture.text();
}

TEST_F(ProfilerTest, UnbalancedEndLeavesTheRootOpen)
{
    LogCapture capture;
    // No scope is open, so both calls are logged and change nothing. If they closed the root, the
    // scope recorded next would have no place in the tree.
    profiler_.end();
    profiler_.end();
    scope(OUTER, 3);
    EXPECT_NE(profiler_.getTotalProfile().find(OUTER), std::string::npos);
    EXPECT_NE(capture.text().find("Profiler::end"), std::string::npos);
}

TEST(ProfilerSingletonTest, ScopesAndResetTaskOfTheProcessWideProfiler)
{
    LogCapture capture;
    Profiler& profiler = Profiler::instance();
    {
        profiler::ProfileScope scope("ProfilerSingletonTest::scope");
    }
    EXPECT_NE(Scheduler::instance().listTasks({}).find("Profile::reset"), std::string::npos);

    // No "profiler.hide_threshold" is configured in this process.
    profiler.requestReport();
    EXPECT_NO_THROW(profiler.frameEnd());
    EXPECT_NE(profiler.getReport().find("1  ProfilerSingletonTest::scope"), std::string::npos)
        << profiler.getReport();

    // The reset task's request clears the counters at the next frame end.
    Scheduler::instance().update(5.0f);
    // The task has only made a request; this frame end carries it out and the next one writes the
    // report. The scope is still listed, with 0 calls, because a reset clears the counters and
    // keeps the tree.
    profiler.frameEnd();
    profiler.requestReport();
    profiler.frameEnd();
    EXPECT_NE(profiler.getReport().find(" calls: 0 "), std::string::npos) << profiler.getReport();
}

TEST(ProfilerSingletonTest, SwitchedOffScopesLeaveTheProcessWideProfilerAlone)
{
    LogCapture capture;
    Profiler& profiler = Profiler::instance();
    // Discards what earlier use of the shared profiler has left in the tree.
    profiler.restartFrame();
    {
        profiler::ProfileScope open_before("ProfilerSingletonTest::openBefore");
        profiler::ProfileScope::setEnabled(false);
        // Has to remember that it never called begin. If it called end, it would close the node of
        // open_before, whose own end would then be logged as having no matching begin.
        profiler::ProfileScope skipped("ProfilerSingletonTest::skipped");
        // Closing: first the skipped scope, then the one opened while on, which
        // must still end what it began.
    }
    {
        // The switch is shared by all scopes, so it has to be turned on again before the next one
        // is created.
        profiler::ProfileScope::setEnabled(true);
        profiler::ProfileScope after("ProfilerSingletonTest::after");
    }
    const std::string total = profiler.getTotalProfile();
    EXPECT_EQ(total.find("ProfilerSingletonTest::skipped"), std::string::npos) << total;
    // Both on the top level: the scope opened before the switch was closed.
    EXPECT_NE(total.find("\nProfilerSingletonTest::openBefore"), std::string::npos) << total;
    // The newline directly before the name shows a line without the "|->" prefix. Had the earlier
    // scope stayed open, this one would be nested below it.
    EXPECT_NE(total.find("\nProfilerSingletonTest::after"), std::string::npos) << total;
    EXPECT_EQ(capture.text().find("without a matching begin"), std::string::npos) << capture.text();
}
