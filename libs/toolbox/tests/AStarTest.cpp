/*
 * Runs the A* search over two small graph types and checks the path, its cost, the reported state
 * and the node accounting. A graph supplies State, heuristic, cost and successors, and the search
 * calls back into it while it expands nodes. A search is built from a graph and a pool size, given
 * its start and goal, stepped until it leaves the searching state, and read by following child
 * from the solution start. freeSolutionNodes then has to bring the allocated count back to zero.
 * Random grids are judged against a separate Dijkstra that shares the grid's moves and weights.
 */
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AStar.h"
#include "TestSeed.h"

namespace
{

// A graph given as a list of weighted directed edges and a heuristic table.
struct EdgeGraph
{
    using State = int;
    // Keyed by the source node; the value holds the target and the edge cost. Of two edges with
    // the same ends, cost() finds the one added first.
    std::multimap<int, std::pair<int, float>> edges;
    // Nodes without an entry estimate 0, so a graph that leaves the table empty is searched by
    // path cost alone.
    std::map<int, float> h;

    float heuristic(const State& s, const State&) const
    {
        auto it = h.find(s);
        return it == h.end() ? 0.0f : it->second;
    }
    float cost(const State& from, const State& to) const
    {
        auto range = edges.equal_range(from);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.first == to)
                return it->second.second;
        // A pair that successors() did not offer is a test failure, yet a value is returned so
        // that the search can go on.
        ADD_FAILURE() << "no edge " << from << " -> " << to;
        return 0.0f;
    }
    // Ignores the parent and appends to out without clearing it.
    void successors(const State& s, const State*, std::vector<State>& out) const
    {
        auto range = edges.equal_range(s);
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second.first);
    }
    void add(int a, int b, float c) { edges.emplace(a, std::make_pair(b, c)); }
};

// An open grid where every cell has a weight; weight 0 marks a wall.
struct WeightGrid
{
    struct State
    {
        int x = 0;
        int y = 0;
        bool operator==(const State& o) const { return x == o.x && y == o.y; }
    };
    int width = 0;
    int height = 0;
    // Row by row: cell (x, y) sits at y * width + x.
    std::vector<int> weight;

    int at(int x, int y) const { return weight[static_cast<std::size_t>(y * width + x)]; }
    // Counts steps as if each cost 1. The tests give open cells a weight of at least 1, so the
    // estimate never exceeds the real cost and cannot hide the cheapest path.
    float heuristic(const State& s, const State& goal) const
    {
        return static_cast<float>(std::abs(s.x - goal.x) + std::abs(s.y - goal.y));
    }
    // A move costs the weight of the cell entered, so the start's own weight does not count.
    float cost(const State&, const State& to) const { return static_cast<float>(at(to.x, to.y)); }
    void successors(const State& s, const State* parent, std::vector<State>& out) const
    {
        const int dx[] = {-1, 0, 1, 0};
        const int dy[] = {0, -1, 0, 1};
        for (int i = 0; i < 4; ++i)
        {
            const State n{s.x + dx[i], s.y + dy[i]};
            // at() comes last because it does no range check of its own; the comparisons before it
            // keep the index inside weight.
            if (n.x < 0 || n.y < 0 || n.x >= width || n.y >= height || at(n.x, n.y) == 0)
                continue;
            // Stepping straight back cannot lower a cost, so the parent is left out. A null
            // parent, as cheapest() passes, leaves nothing out.
            if (parent && *parent == n)
                continue;
            out.push_back(n);
        }
    }
};

// Steps at least once and returns the first state other than searching, be it success or an error.
// There is no step limit, so it ends only when the search does.
template<class Graph>
typename AStarSearch<Graph>::SearchState run(AStarSearch<Graph>& search)
{
    typename AStarSearch<Graph>::SearchState state;
    do
    {
        state = search.searchStep();
    } while (state == AStarSearch<Graph>::SEARCH_STATE_SEARCHING);
    return state;
}

// Dijkstra as the reference for the cheapest cost; -1 when unreachable.
int cheapest(const WeightGrid& grid, WeightGrid::State start, WeightGrid::State goal)
{
    // The maximum marks cells not reached yet. It is never added to, because only cells with a
    // real distance enter the queue.
    std::vector<int> dist(grid.weight.size(), std::numeric_limits<int>::max());
    using Item = std::pair<int, int>;
    // std::greater turns the queue into a min-heap; the pairs compare by distance first.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    dist[static_cast<std::size_t>(start.y * grid.width + start.x)] = 0;
    queue.push({0, start.y * grid.width + start.x});
    while (!queue.empty())
    {
        const auto [d, i] = queue.top();
        queue.pop();
        // An improved cell is pushed again and its old entry stays behind. A cell queued at 5 and
        // then at 3 is expanded at 3, and the entry with 5 is skipped here.
        if (d != dist[static_cast<std::size_t>(i)])
            continue;
        std::vector<WeightGrid::State> next;
        // Turns the index back into a cell: with width 5, index 13 is x = 3, y = 2.
        grid.successors({i % grid.width, i / grid.width}, nullptr, next);
        for (const auto& n : next)
        {
            const int j = n.y * grid.width + n.x;
            const int nd = d + grid.at(n.x, n.y);
            if (nd < dist[static_cast<std::size_t>(j)])
            {
                dist[static_cast<std::size_t>(j)] = nd;
                queue.push({nd, j});
            }
        }
    }
    const int d = dist[static_cast<std::size_t>(goal.y * grid.width + goal.x)];
    return d == std::numeric_limits<int>::max() ? -1 : d;
}

} // namespace

TEST(AStarTest, FindsTheCheapestPathOnRandomWeightedGrids)
{
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round)
    {
        WeightGrid grid;
        grid.width = 3 + static_cast<int>(random() % 8);
        grid.height = 3 + static_cast<int>(random() % 8);
        // About one cell in five becomes a wall; the others weigh 1 to 4.
        for (int i = 0; i < grid.width * grid.height; ++i)
            grid.weight.push_back(random() % 5 == 0 ? 0 : 1 + static_cast<int>(random() % 4));
        const WeightGrid::State start{static_cast<int>(random() % grid.width),
                                      static_cast<int>(random() % grid.height)};
        const WeightGrid::State goal{static_cast<int>(random() % grid.width),
                                     static_cast<int>(random() % grid.height)};
        // Either end may have been drawn as a wall, so both are opened. Start and goal can also be
        // the same cell, with an expected cost of 0.
        grid.weight[static_cast<std::size_t>(start.y * grid.width + start.x)] = 1;
        grid.weight[static_cast<std::size_t>(goal.y * grid.width + goal.x)] = 1;

        // The largest grid has 100 cells, so 1000 nodes keep the pool limit out of this test.
        AStarSearch<WeightGrid> search(grid, 1000);
        search.setStartAndGoalStates(start, goal);
        const auto state = run(search);
        const int expected = cheapest(grid, start, goal);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        if (expected < 0)
        {
            EXPECT_EQ(state, AStarSearch<WeightGrid>::SEARCH_STATE_FAILED);
            EXPECT_EQ(search.getSolutionStart(), nullptr);
        }
        else
        {
            ASSERT_EQ(state, AStarSearch<WeightGrid>::SEARCH_STATE_SUCCEEDED);
            const auto* node = search.getSolutionStart();
            ASSERT_NE(node, nullptr);
            EXPECT_TRUE(node->state == start);
            // The sum begins with the first child, so the start's weight is left out here just as
            // cheapest() begins at 0.
            int cost = 0;
            const auto* last = node;
            for (node = node->child; node; node = node->child)
            {
                EXPECT_EQ(std::abs(node->state.x - last->state.x) + std::abs(node->state.y - last->state.y),
                          1);
                cost += grid.at(node->state.x, node->state.y);
                last = node;
            }
            EXPECT_TRUE(last->state == goal);
            EXPECT_EQ(cost, expected);
            search.freeSolutionNodes();
        }
        // Holds for failed rounds as well, where nothing was freed by hand.
        EXPECT_EQ(search.getAllocatedNodeCount(), 0u) << "every node back in the pool";
    }
}

TEST(AStarTest, ReopensAClosedNodeThatOthersNameAsParent)
{
    // The heuristic overrates B, so C and D are closed through the expensive
    // A first and must be reached again, cheaper, through B.
    EdgeGraph graph;
    enum
    {
        S,
        A,
        B,
        C,
        D,
        E,
        G
    };
    graph.add(S, A, 1);
    graph.add(S, B, 1);
    graph.add(A, C, 5);
    graph.add(B, C, 1);
    graph.add(C, D, 1);
    graph.add(C, E, 1);
    graph.add(D, G, 10);
    // B enters the open list at 1 + 10 = 11, behind A at 1, C at 6, and D and E at 7. G waits at
    // 17, so B is expanded before the goal and offers C at 2 instead of 6.
    graph.h[B] = 10;
    AStarSearch<EdgeGraph> search(graph, 100);
    search.setStartAndGoalStates(S, G);
    ASSERT_EQ(run(search), AStarSearch<EdgeGraph>::SEARCH_STATE_SUCCEEDED);
    std::vector<int> path;
    float g = 0.0f;
    for (const auto* node = search.getSolutionStart(); node; node = node->child)
    {
        path.push_back(node->state);
        // Overwritten at each node, so it ends as the goal's total: 1 + 1 + 1 + 10 = 13, against
        // 17 through A.
        g = node->g;
    }
    EXPECT_EQ(path, (std::vector<int>{S, B, C, D, G}));
    EXPECT_FLOAT_EQ(g, 13.0f);
    search.freeSolutionNodes();
    EXPECT_EQ(search.getAllocatedNodeCount(), 0u);
}

TEST(AStarTest, StartOnTheGoalIsAOneNodeSolution)
{
    WeightGrid grid;
    grid.width = 2;
    grid.height = 2;
    grid.weight = {1, 1, 1, 1};
    AStarSearch<WeightGrid> search(grid, 10);
    search.setStartAndGoalStates({1, 1}, {1, 1});
    EXPECT_EQ(run(search), AStarSearch<WeightGrid>::SEARCH_STATE_SUCCEEDED);
    // The first step already finds that the start is the goal.
    EXPECT_EQ(search.getStepCount(), 1u);
    const auto* node = search.getSolutionStart();
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->state == (WeightGrid::State{1, 1}));
    EXPECT_EQ(node->child, nullptr);
    search.freeSolutionNodes();
    EXPECT_EQ(search.getAllocatedNodeCount(), 0u);
}

TEST(AStarTest, ExhaustedPoolSkipsNeighboursAndEndsCleanly)
{
    WeightGrid grid;
    grid.width = 40;
    grid.height = 40;
    grid.weight.assign(1600, 1);
    // A wall that forces a long detour.
    for (int y = 0; y < 39; ++y)
        grid.weight[static_cast<std::size_t>(y * 40 + 20)] = 0;
    // The wall is open only in row 39, so the way takes 39 steps down, 39 across and 39 up. Its
    // 118 nodes cannot fit into a pool of 50, and the search has to end as failed.
    AStarSearch<WeightGrid> small(grid, 50);
    small.setStartAndGoalStates({0, 0}, {39, 0});
    EXPECT_EQ(run(small), AStarSearch<WeightGrid>::SEARCH_STATE_FAILED);
    // A failed search gives its nodes back by itself.
    EXPECT_EQ(small.getAllocatedNodeCount(), 0u);

    // Room for more than the 1600 cells. The first solution is not freed by hand, so the final
    // count of 0 also covers the restart.
    AStarSearch<WeightGrid> large(grid, 2000);
    large.setStartAndGoalStates({0, 0}, {39, 0});
    EXPECT_EQ(run(large), AStarSearch<WeightGrid>::SEARCH_STATE_SUCCEEDED);
    // The same search object can be started again; the old solution goes back.
    large.setStartAndGoalStates({0, 0}, {1, 0});
    EXPECT_EQ(run(large), AStarSearch<WeightGrid>::SEARCH_STATE_SUCCEEDED);
    large.freeSolutionNodes();
    EXPECT_EQ(large.getAllocatedNodeCount(), 0u);
}

TEST(AStarTest, PoolTooSmallForStartAndGoalIsOutOfMemory)
{
    WeightGrid grid;
    grid.width = 1;
    grid.height = 1;
    grid.weight = {1};
    // Start and goal need a node each, even when they are the same state, so a pool of one cannot
    // serve both.
    AStarSearch<WeightGrid> search(grid, 1);
    // The capture spans both the setup and the step, since the assertion text goes to standard
    // output.
    testing::internal::CaptureStdout();
    search.setStartAndGoalStates({0, 0}, {0, 0});
    const auto state = search.searchStep();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state, AStarSearch<WeightGrid>::SEARCH_STATE_OUT_OF_MEMORY);
    EXPECT_NE(out.find("Assertion failed: \"(m_Start != NULL && m_Goal != NULL)\""), std::string::npos)
        << out;
    EXPECT_EQ(search.getAllocatedNodeCount(), 0u);
}

TEST(AStarTest, SteppingAnUnstartedSearchIsReported)
{
    EdgeGraph graph;
    AStarSearch<EdgeGraph> search(graph, 4);
    testing::internal::CaptureStdout();
    // Without start and goal the step prints the failed condition and returns a state; it neither
    // aborts nor throws.
    const auto state = search.searchStep();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state, AStarSearch<EdgeGraph>::SEARCH_STATE_NOT_INITIALISED);
    EXPECT_NE(out.find("(m_State > SEARCH_STATE_NOT_INITIALISED) && (m_State < SEARCH_STATE_INVALID)"),
              std::string::npos)
        << out;
}
