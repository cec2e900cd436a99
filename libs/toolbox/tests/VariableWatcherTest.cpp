#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphedVar.h"
#include "TextValue.h"
#include "VariableWatcher.h"

namespace
{
std::vector<std::string> graphedTexts(const VariableWatcher& watcher)
{
    std::vector<std::string> texts;
    for (const auto& graph : watcher.getGraphs())
    {
        texts.push_back(graph->getName() + "=" + graph->getText());
    }
    return texts;
}
} // namespace

TEST(VariableWatcherTest, AddRemoveAndSample)
{
    VariableWatcher watcher;
    float a = 1.0f;
    unsigned b = 7;
    {
        // The watcher graphs a copy: the registration's own value may go.
        TextValuePointer<float> va("a", &a);
        TextValuePointer<unsigned> vb("b", &b);
        watcher.add(va);
        watcher.add(vb);
        watcher.add(va);
    }
    EXPECT_TRUE(watcher.contains("a"));
    EXPECT_FALSE(watcher.contains("A"));

    watcher.updateAll();
    EXPECT_EQ(graphedTexts(watcher), (std::vector<std::string>{"a=1", "b=7", "a=1"}));

    // Removes the first graph of the name only, and ignores unknown names.
    a = 2.0f;
    watcher.remove("a");
    watcher.remove("nothing");
    watcher.updateAll();
    EXPECT_EQ(graphedTexts(watcher), (std::vector<std::string>{"b=7", "a=2"}));
    watcher.remove("a");
    EXPECT_FALSE(watcher.contains("a"));
    EXPECT_EQ(watcher.getGraphs().size(), 1u);
}
