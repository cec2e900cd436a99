/*
 * Checks the profiler window over a GUI with a null renderer: a callback supplies the triangle
 * count, and a refresh writes it above the profiler's report. Counting the callback's calls shows
 * when a refresh really happened.
 */
#include <string>

#include <gtest/gtest.h>

#include "Exception.h"
#include "GuiScreenTestSupport.h"
#include "profiler/Profiler.h"
#include "app/GUIProfiler.h"

namespace
{

TEST(GUIProfilerTest, ShowsTheCountAndTheReportAtOnceAndTheKeypadWalksTheTree)
{
    TaskRoot task;
    unsigned counts = 0;
    GUIProfiler profiler(task.root, [&] {
        ++counts;
        return 42u;
    });
    CEGUI::Window* text = task.root->getChild("profiler/text");
    profiler.refresh();
    EXPECT_EQ(counts, 0u) << "hidden: nothing is refreshed";

    profiler.toggle();
    EXPECT_TRUE(profiler.isVisible());
    EXPECT_EQ(counts, 1u);
    const std::string shown = text->getText().c_str();
    EXPECT_EQ(shown.rfind("triangles: 42\n", 0), 0u) << shown;
    // "triangles: 42" and its line break are 14 characters; the report follows directly.
    EXPECT_EQ(shown.substr(14), profiler::Profiler::instance().getReport());

    // Keypad 0 to 9 are the tree's keys; each refreshes the text.
    for (unsigned key : {79u, 80u, 81u, 75u, 76u, 77u, 71u, 72u, 73u, 82u})
        EXPECT_TRUE(profiler.onKey(key)) << key;
    // One call from opening the window plus one for each of the ten keypad keys.
    EXPECT_EQ(counts, 11u);
    for (unsigned key : {2u, 30u, 28u, 83u})
        EXPECT_FALSE(profiler.onKey(key)) << key;

    profiler.toggle();
    EXPECT_FALSE(profiler.isVisible());
}

TEST(GUIProfilerTest, AMissingWidgetIsReported)
{
    TaskRoot task;
    BrokenLayout layout("profiler.layout", "<?xml version=\"1.0\" ?>\n<GUILayout version=\"4\">\n"
                                           "  <Window type=\"WindowsLook/FrameWindow\" name=\"profiler\" />\n"
                                           "</GUILayout>\n");
    // The null callback does no harm, as the constructor throws on the missing text widget first.
    EXPECT_THROW(GUIProfiler(task.root, nullptr), Exception);
}

} // namespace
