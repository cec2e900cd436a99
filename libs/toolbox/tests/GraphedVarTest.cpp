/*
 * Feeds variables into a graph's sample history and checks the range and the scaled values read
 * back. Each sample() reads the variable's current text, turns it into a number and pushes it into
 * a ring of NUM_SAMPLES entries that start at zero. The tests then call updateRange before reading
 * getNormalizedSample, which maps the range to -0.5 to 0.5, index 0 being the oldest entry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GraphedVar.h"
#include "TextValue.h"
#include "Vector.h"

namespace
{
template<class T>
std::unique_ptr<GraphedVar> graphOf(const std::string& name, T* variable)
{
    // The graph owns the text value, but that holds only a pointer to the variable, so the
    // variable must outlive the graph.
    return std::make_unique<GraphedVar>(std::make_unique<TextValuePointer<T>>(name, variable));
}

void sampleTimes(GraphedVar& graph, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
    {
        graph.sample();
    }
}
} // namespace

TEST(GraphedVarTest, FirstSampleSpansTheRange)
{
    float value = 5.0f;
    auto graph = graphOf("speed", &value);
    EXPECT_EQ(graph->getName(), "speed");
    EXPECT_EQ(graph->getText(), "");

    graph->sample();
    EXPECT_EQ(graph->getText(), "5");
    float min = 0.0f, max = 0.0f;
    graph->updateRange(min, max);
    EXPECT_FLOAT_EQ(max, 5.0f);
    EXPECT_FLOAT_EQ(min, 0.0f);
    // The other entries are still zero, so the range is 0 to 5: 5 maps to 5 / 5 - 0.5 = 0.5 and 0
    // to -0.5.
    EXPECT_FLOAT_EQ(graph->getNormalizedSample(GraphedVar::NUM_SAMPLES - 1), 0.5f);
    EXPECT_FLOAT_EQ(graph->getNormalizedSample(0), -0.5f);
}

TEST(GraphedVarTest, FlatHistoryIsWidened)
{
    struct Case
    {
        float value;
        float min;
        float max;
    };
    // A flat history would give a zero-width range to divide by. It is widened by 1% of the
    // value's magnitude each way, 300 giving 3, and by 0.01 around zero.
    for (const Case& c :
         {Case{2.0f, 1.98f, 2.02f}, Case{0.0f, -0.01f, 0.01f}, Case{-300.0f, -303.0f, -297.0f}})
    {
        float value = c.value;
        auto graph = graphOf("v", &value);
        // Fills the whole ring; a leftover initial zero would stretch the range to 0.
        sampleTimes(*graph, GraphedVar::NUM_SAMPLES);
        float min = 0.0f, max = 0.0f;
        graph->updateRange(min, max);
        EXPECT_NEAR(min, c.min, 1e-4f) << c.value;
        EXPECT_NEAR(max, c.max, 1e-4f) << c.value;
        for (unsigned i : {0u, 150u, GraphedVar::NUM_SAMPLES - 1})
        {
            EXPECT_NEAR(graph->getNormalizedSample(i), 0.0f, 1e-3f) << c.value;
        }
    }
}

TEST(GraphedVarTest, RingKeepsTheNewestSamples)
{
    float value = 0.0f;
    auto graph = graphOf("v", &value);
    // One sample more than the ring holds, so the 1 drops out and 2 to 301 remain.
    for (unsigned i = 1; i <= GraphedVar::NUM_SAMPLES + 1; ++i)
    {
        value = static_cast<float>(i);
        graph->sample();
    }
    float min = 0.0f, max = 0.0f;
    graph->updateRange(min, max);
    EXPECT_FLOAT_EQ(min, 2.0f);
    EXPECT_FLOAT_EQ(max, 301.0f);
    // Oldest is the second sample taken, newest the last.
    EXPECT_FLOAT_EQ(graph->getNormalizedSample(0), -0.5f);
    EXPECT_FLOAT_EQ(graph->getNormalizedSample(GraphedVar::NUM_SAMPLES - 1), 0.5f);
    EXPECT_NEAR(graph->getNormalizedSample(1), (3.0f - 2.0f) / 299.0f - 0.5f, 1e-6f);
    for (unsigned i = 0; i < GraphedVar::NUM_SAMPLES; ++i)
    {
        const float s = graph->getNormalizedSample(i);
        EXPECT_GE(s, -0.5f);
        EXPECT_LE(s, 0.5f);
    }
}

TEST(GraphedVarTest, TextThatIsNoNumberKeepsTheOldSample)
{
    bool on = true;
    auto flag = graphOf("flag", &on);
    flag->sample();
    on = false;
    flag->sample();
    EXPECT_EQ(flag->getText(), "0");
    float min = 0.0f, max = 0.0f;
    flag->updateRange(min, max);
    EXPECT_FLOAT_EQ(max, 1.0f);

    Vector position(1.0f, 2.0f, 3.0f);
    auto vector = graphOf("pos", &position);
    vector->sample();
    EXPECT_FALSE(vector->getText().empty());
    // The history stays at its initial zeros, hence the widened range around 0. The 1 left in max
    // by the flag's graph does not carry over.
    vector->updateRange(min, max);
    EXPECT_NEAR(min, -0.01f, 1e-6f);
    EXPECT_NEAR(max, 0.01f, 1e-6f);
}
