/*
 * Tests WaypointManagerServer mainly through files on disk: a grid built in memory is written with
 * the static save, read back with load under its level name, and then asked for cell values,
 * nearest and random cells, paths and clear lines. Files that save cannot produce are written word
 * by word instead. Several routes can share the lowest cost, so the path tests compare costs
 * rather than routes: walk checks and prices the path that findPath returned, and cheapest finds
 * the lowest price with its own search. Cells are (column, row) pairs, a value of 9 or more is
 * blocked, and a step costs the value of the cell it leaves, plus 1 if it is diagonal.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "TestSeed.h"
#include "bots/WaypointManagerServer.h"
#include "serializer/Serializer.h"

namespace
{

using Grid = std::vector<std::vector<Waypoint>>;

// Columns along x, rows along z, positions as the editor puts them.
Grid makeGrid(std::uint32_t columns, std::uint32_t rows, float spacing, std::uint16_t value = 1)
{
    // The height carries the column number (column 9 lies at y 9.05), so a test that compares a
    // whole position also notices a wrong column. walk depends on x and z being exact multiples of
    // the spacing.
    Grid grid(columns);
    for (std::uint32_t c = 0; c < columns; ++c)
        for (std::uint32_t r = 0; r < rows; ++r)
            grid[c].push_back(Waypoint{Vector(c * spacing, 0.05f + c, r * spacing), value});
    return grid;
}

// The path is relative, so it follows the current working directory. It has to match the path load
// builds from a bare level name, because tests save through this function and load by name.
std::string levelFile(const std::string& level) { return "data/levels/" + level + "/waypoints.bin"; }

// Fixture with a manager of its own. GoogleTest constructs a new fixture object for each test, so
// a test begins with a manager that has loaded nothing, and no grid carries over from one test to
// the next.
class WaypointManagerServerTest : public InTemporaryFolder
{
protected:
    void save(const Grid& grid, float spacing = 2.0f, const std::string& level = "arena",
              unsigned flags = serializer::SOF_WRITE + serializer::SOF_COMPRESSED)
    {
        // Puts an empty file in place first; save then fills it with the grid.
        writeText(levelFile(level), "");
        WaypointManagerServer::save(levelFile(level), spacing, grid, flags);
    }
    // The ASSERT here ends this helper alone, not the test that called it. A caller that must stop
    // on a failed load has to wrap the call in ASSERT_NO_FATAL_FAILURE, as the line test does.
    void saveAndLoad(const Grid& grid, float spacing = 2.0f)
    {
        save(grid, spacing);
        waypoints_.load("arena");
        ASSERT_EQ(waypoints_.getNumColumns(), grid.size());
    }
    // Raw bytes for files the writer cannot make.
    void writeRaw(const std::vector<std::uint32_t>& words, const std::string& level = "arena")
    {
        writeText(levelFile(level), "");
        std::ofstream out(levelFile(level), std::ios::binary);
        // Writes the lowest byte first whatever the host's byte order, matching the layout that
        // UncompressedFileHasTheExactLayout pins down: the word 2 becomes 02 00 00 00.
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                out.put(static_cast<char>((w >> (8 * i)) & 0xFF));
    }
    // Gives the bit pattern of a float so that it can stand among the integer words of writeRaw;
    // 1.0f becomes 0x3F800000. Copying the bytes keeps a NaN a NaN, where a conversion to an
    // integer would lose it.
    static std::uint32_t bits(float f)
    {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    // States what a manager without cells answers. (0, 0) is a fallback there and not a real cell,
    // which is why the value of (0, 0) is checked as well: it reads as blocked.
    void expectEmpty()
    {
        EXPECT_EQ(waypoints_.getValue(0, 0), WaypointManagerServer::BLOCKED_VALUE);
        EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(4, 0, 4)), WaypointCell(0, 0));
        EXPECT_TRUE(waypoints_.findPath({0, 0}, {0, 0}).empty());
        EXPECT_EQ(waypoints_.getRandomWaypoint(), WaypointCell(0, 0));
    }

    WaypointManagerServer waypoints_;
};

// Cheapest cost with the same moves and costs, as the reference.
float cheapest(const WaypointManagerServer& w, WaypointCell start, WaypointCell goal)
{
    const std::uint32_t columns = w.getNumColumns();
    const std::uint32_t rows = w.getNumRows();
    // One entry per cell, column after column: cell (c, r) is at c * rows + r. Infinity means not
    // reached yet, and it is also the result when no route exists.
    std::vector<float> dist(columns * rows, std::numeric_limits<float>::infinity());
    using Item = std::pair<float, std::uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    dist[start.first * rows + start.second] = 0;
    queue.push({0.0f, start.first * rows + start.second});
    while (!queue.empty())
    {
        const auto [d, i] = queue.top();
        queue.pop();
        // A cell is queued again whenever a cheaper way to it turns up, and the older entries stay
        // in the queue. An entry whose cost no longer matches the table is out of date and is
        // dropped here.
        if (d != dist[i])
            continue;
        const std::uint32_t c = i / rows;
        const std::uint32_t r = i % rows;
        for (int dc = -1; dc <= 1; ++dc)
            for (int dr = -1; dr <= 1; ++dr)
            {
                if (!dc && !dr)
                    continue;
                // At column or row 0 a step of -1 wraps round to 4294967295. That is harmless
                // because getValue answers 9 for coordinates outside the grid, so the check below
                // skips them; it must therefore come before dist is indexed.
                const std::uint32_t nc = c + dc;
                const std::uint32_t nr = r + dr;
                if (w.getValue(nc, nr) >= 9)
                    continue;
                // The cell being left is charged, not the one entered, so the start's value counts
                // and the goal's does not. Leaving a cell of value 8 costs 8 straight and 9
                // diagonally.
                const float nd = d + w.getValue(c, r) + (dc && dr ? 1.0f : 0.0f);
                if (nd < dist[nc * rows + nr])
                {
                    dist[nc * rows + nr] = nd;
                    queue.push({nd, nc * rows + nr});
                }
            }
    }
    return dist[goal.first * rows + goal.second];
}

// Checks that every step goes to one of the eight neighbours through
// passable cells and returns the path's cost; the grid's positions tell the
// cells apart (x = column * spacing, z = row * spacing).
float walk(const WaypointManagerServer& w, const std::deque<const Vector*>& path, float spacing)
{
    float cost = 0.0f;
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        const auto c = static_cast<std::uint32_t>(std::lround(path[i]->x_ / spacing));
        const auto r = static_cast<std::uint32_t>(std::lround(path[i]->z_ / spacing));
        EXPECT_LT(w.getValue(c, r), 9u) << "cell " << c << "," << r;
        // The last cell has no step after it and adds nothing, which matches the goal being free
        // in cheapest. A path of one cell, or an empty one, costs 0.
        if (i + 1 < path.size())
        {
            const long dc = std::lround(path[i + 1]->x_ / spacing) - static_cast<long>(c);
            const long dr = std::lround(path[i + 1]->z_ / spacing) - static_cast<long>(r);
            // Standing still is refused too, so a path that lists the same cell twice in a row
            // fails. The expectation does not stop the loop, and a cost is returned even for a
            // faulty path.
            EXPECT_TRUE(std::labs(dc) <= 1 && std::labs(dr) <= 1 && (dc || dr)) << "step " << i;
            cost += w.getValue(c, r) + (dc && dr ? 1.0f : 0.0f);
        }
    }
    return cost;
}

} // namespace

// Saves one grid with four combinations of flags and loads it without telling load which was used,
// so load has to recognise the form from the file itself.
TEST_F(WaypointManagerServerTest, GridsRoundTripInEveryStreamForm)
{
    Grid grid = makeGrid(3, 4, 2.0f);
    grid[1][2].value = 9;
    grid[2][3].value = 8;
    // Moved off the regular spacing, so the position check below passes only if positions come
    // from the file and are not recomputed from column, row and spacing.
    grid[0][1].pos = Vector(-1.25f, 7.5f, 3.0f);
    struct Case
    {
        const char* name;
        unsigned flags;
    };
    for (const Case& c :
         {Case{"plain", serializer::SOF_WRITE},
          Case{"gzip", serializer::SOF_WRITE + serializer::SOF_COMPRESSED},
          Case{"tagged", serializer::SOF_WRITE + serializer::SOF_TAGGED},
          Case{"tagged gzip", serializer::SOF_WRITE + serializer::SOF_TAGGED + serializer::SOF_COMPRESSED}})
    {
        save(grid, 2.0f, "arena", c.flags);
        waypoints_.load("arena");
        EXPECT_EQ(waypoints_.getNumColumns(), 3u) << c.name;
        EXPECT_EQ(waypoints_.getNumRows(), 4u) << c.name;
        EXPECT_EQ(waypoints_.getSpacing(), 2.0f) << c.name;
        for (std::uint32_t col = 0; col < 3; ++col)
            for (std::uint32_t row = 0; row < 4; ++row)
                EXPECT_EQ(waypoints_.getValue(col, row), grid[col][row].value) << c.name;
        // A path from a cell to itself holds just that cell's position, which makes it a way to
        // read a stored position back.
        const auto path = waypoints_.findPath({0, 1}, {0, 1});
        ASSERT_EQ(path.size(), 1u) << c.name;
        EXPECT_EQ(*path.front(), Vector(-1.25f, 7.5f, 3.0f)) << c.name;
    }
}

TEST_F(WaypointManagerServerTest, UncompressedFileHasTheExactLayout)
{
    Grid grid(1);
    grid[0].push_back(Waypoint{Vector(1.0f, 2.0f, 3.0f), 1});
    grid[0].push_back(Waypoint{Vector(0.0f, -1.0f, 0.5f), 9});
    writeText("grid.bin", "");
    WaypointManagerServer::save("grid.bin", 2.0f, grid, serializer::SOF_WRITE);
    std::ifstream in("grid.bin", std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them C++ would read the
    // line as the declaration of a function named bytes.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    // Three header words and four words per cell make 12 + 2 * 16 = 44 bytes. The value fills a
    // whole word in the file although Waypoint holds it in 16 bits, and there is nothing before
    // the header or after the last cell.
    const std::vector<unsigned char> expected{1,    0,    0,    0,    // columns
                                              2,    0,    0,    0,    // rows
                                              0x00, 0x00, 0x00, 0x40, // spacing 2
                                              0x00, 0x00, 0x80, 0x3F, // x 1
                                              0x00, 0x00, 0x00, 0x40, // y 2
                                              0x00, 0x00, 0x40, 0x40, // z 3
                                              1,    0,    0,    0,    // value
                                              0x00, 0x00, 0x00, 0x00, // x 0
                                              0x00, 0x00, 0x80, 0xBF, // y -1
                                              0x00, 0x00, 0x00, 0x3F, // z 0.5
                                              9,    0,    0,    0};
    EXPECT_EQ(bytes, expected);
}

// The second column has 2 rows against 3 in the first. The file is not created beforehand as in
// other tests, so its absence afterwards shows that save refuses the grid before it opens the
// file.
TEST_F(WaypointManagerServerTest, RaggedGridIsNotWritten)
{
    Grid grid = makeGrid(2, 3, 1.0f);
    grid[1].pop_back();
    EXPECT_THROW(WaypointManagerServer::save("grid.bin", 1.0f, grid, serializer::SOF_WRITE), Exception);
    std::ifstream in("grid.bin");
    EXPECT_FALSE(in.good()) << "nothing written";
}

TEST_F(WaypointManagerServerTest, BrokenFilesLeaveAnEmptyGridAndAWarning)
{
    const std::uint32_t one = 1;
    const std::uint32_t nan = bits(std::numeric_limits<float>::quiet_NaN());
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> words;
        const char* error;
    };
    // The words are columns, rows and spacing, then x, y, z and value per cell. The truncated case
    // promises 2 * 2 cells but ends three words into the second one. The two oversized cases hold
    // a header only and still expect the limit message instead of a read error, so the size must
    // be checked before any cell is read.
    const Case cases[] = {
        {"truncated", {2, 2, bits(1.0f), 0, 0, 0, one, 0, 0, 0}, "Couldn't read from file"},
        {"header only", {3}, "Couldn't read from file"},
        {"zero spacing", {1, 1, bits(0.0f), 0, 0, 0, one}, "spacing 0 is not a positive number"},
        {"nan spacing", {1, 1, nan, 0, 0, 0, one}, "is not a positive number"},
        {"nan position",
         {1, 2, bits(1.0f), 0, 0, 0, one, 0, nan, 0, one},
         "Waypoint 0,1 has a position that is not finite"},
        {"too many columns", {70000, 1, bits(1.0f)}, "exceeds the limit"},
        {"too many cells", {60000, 60000, bits(1.0f)}, "exceeds the limit"},
    };
    for (const Case& c : cases)
    {
        // A good grid is loaded before each broken file, so that the empty grid expected
        // afterwards proves that a failed load discards the old one.
        saveAndLoad(makeGrid(4, 4, 2.0f));
        ASSERT_EQ(waypoints_.getValue(1, 1), 1u);
        writeRaw(c.words);
        // Starts after the good load, so the text checked below comes from the failing load.
        LogCapture log;
        waypoints_.load("arena");
        EXPECT_TRUE(log.contains(
            "\tWarning :  Unable to load Waypoint map for level: data/levels/arena/waypoints.bin\n Error: "))
            << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains(c.error)) << c.name << ": " << log.text();
        SCOPED_TRACE(c.name);
        expectEmpty();
    }

    LogCapture log;
    waypoints_.load("no_such_level");
    EXPECT_TRUE(
        log.contains("Unable to load Waypoint map for level: data/levels/no_such_level/waypoints.bin"));
    expectEmpty();
}

TEST_F(WaypointManagerServerTest, LevelNamesMustBeOnePlainPathComponent)
{
    // A grid in a folder that a crafted name would reach.
    save(makeGrid(2, 2, 1.0f), 1.0f, "secret");
    // The first two names lead back to the grid saved above, so a load that merely joined the path
    // would find it and read 1 for cell (0, 0). The explicit length of 7 keeps the characters
    // after the null byte in the string.
    for (const std::string& name : std::vector<std::string>{"../levels/secret", "secret/../secret", "", ".",
                                                            "..", std::string("sec\0ret", 7)})
    {
        LogCapture log;
        waypoints_.load(name);
        EXPECT_TRUE(log.contains("The level name must be one plain path component.")) << name;
        EXPECT_EQ(waypoints_.getValue(0, 0), WaypointManagerServer::BLOCKED_VALUE) << name;
    }
    // The plain name loads the same file, which shows that the refusals above were due to the
    // names and not to a missing grid.
    waypoints_.load("secret");
    EXPECT_EQ(waypoints_.getValue(0, 0), 1u);
}

// The position is divided by the spacing and rounded to a cell; the nearest cell is the one with
// the smallest larger-of-column-and-row distance, the first in column order winning ties. For x =
// 100 that is column 50: column 5 is 45 away in all of its six rows, so (5, 0) is the answer.
TEST_F(WaypointManagerServerTest, NearestWaypointRoundsHalfAwayFromZero)
{
    saveAndLoad(makeGrid(6, 6, 2.0f));
    struct Case
    {
        float x;
        float z;
        WaypointCell expected;
    };
    const Case cases[] = {
        {5.0f, 0.0f, {3, 0}}, // 2.5 cells rounds up
        {4.9f, 0.0f, {2, 0}},
        // -2.5 rounds to -3: every cell of column 0 is 3 away, so the first
        // wins; rounded to -2, rows 1 to 5 would be nearer.
        {-5.0f, 6.0f, {0, 0}},
        {3.0f, 3.0f, {2, 2}}, // 1.5, 1.5
        {100.0f, 0.0f, {5, 0}},
        {100.0f, -100.0f, {0, 0}}, // 50 away from (0, 0) and from (5, 0): the earlier wins
        // Infinitely far along x: the column distance decides for every cell.
        {std::numeric_limits<float>::infinity(), 6.0f, {5, 0}},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(c.x, 0.0f, c.z)), c.expected) << c.x << "," << c.z;
}

TEST_F(WaypointManagerServerTest, NearestTiesGoToTheEarlierCellAndSkipBlockedOnes)
{
    Grid grid = makeGrid(5, 5, 1.0f, 9);
    grid[1][3].value = 1;
    grid[3][1].value = 1;
    grid[4][4].value = 8;
    saveAndLoad(grid, 1.0f);
    // (2, 2) is 1 away (Chebyshev) from both; column 1 comes first in the file.
    EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(2, 0, 2)), WaypointCell(1, 3));
    // 3.4 rounds to row 3, so (4, 4) is 1 away, (3, 1) is 2 and (1, 3) is 3. The winner has value
    // 8, the highest that still counts as passable.
    EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(4, 0, 3.4f)), WaypointCell(4, 4));
    // (1, 3) and (3, 1) are both 3 away, and the earlier column wins again.
    EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(0, 0, 0)), WaypointCell(1, 3));
}

TEST_F(WaypointManagerServerTest, ValuesAboveSixteenBitsAreBlockedButKeepTheirLowBits)
{
    // 65537 is 0x10001, whose low 16 bits are 1. getValue reports that 1, yet the cell must not
    // pass for a free one: the nearest cell to its own position is its neighbour (1, 0).
    writeRaw({2, 1, bits(1.0f), 0, 0, 0, 65537, bits(1.0f), 0, 0, 1});
    waypoints_.load("arena");
    EXPECT_EQ(waypoints_.getValue(0, 0), 1u);
    EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(0, 0, 0)), WaypointCell(1, 0)) << "not a free cell";
    EXPECT_EQ(waypoints_.getValue(2, 0), 9u) << "outside the grid";
    EXPECT_EQ(waypoints_.getValue(0, 1), 9u) << "outside the column";
}

// With no passable cell, nearest and random both fall back to (0, 0), which is itself blocked
// here. A caller has to look at the cell's value to tell this answer from a real one. A blocked
// cell has no path even to itself.
TEST_F(WaypointManagerServerTest, AllBlockedGridHasNoPathsAndNoCells)
{
    saveAndLoad(makeGrid(4, 4, 2.0f, 9));
    EXPECT_TRUE(waypoints_.findPath({0, 0}, {3, 3}).empty());
    EXPECT_TRUE(waypoints_.findPath({1, 1}, {1, 1}).empty());
    EXPECT_EQ(waypoints_.findNearestWaypoint(Vector(6, 0, 6)), WaypointCell(0, 0));
    EXPECT_EQ(waypoints_.getRandomWaypoint(), WaypointCell(0, 0));
}

TEST_F(WaypointManagerServerTest, PathAcrossAnOpenGridIsOneOfTheCheapest)
{
    saveAndLoad(makeGrid(10, 10, 2.0f));
    const auto path = waypoints_.findPath({0, 0}, {9, 9});
    // A diagonal step costs as much as two straight ones, so every route
    // that never turns back costs 18.
    ASSERT_GE(path.size(), 10u);
    // Nine diagonal steps visit 10 cells and cost 9 * (1 + 1) = 18; eighteen straight steps visit
    // 19 cells and cost 18 * 1. The length may lie anywhere between, the cost may not.
    ASSERT_LE(path.size(), 19u);
    EXPECT_FLOAT_EQ(walk(waypoints_, path, 2.0f), 18.0f);
    // Compares addresses, not coordinates: two searches must return pointers to the same stored
    // position.
    EXPECT_EQ(path.front(), waypoints_.findPath({0, 0}, {0, 0}).front()) << "points at the grid's own cells";
    EXPECT_EQ(*path.back(), Vector(18.0f, 9.05f, 18.0f));

    const auto single = waypoints_.findPath({4, 7}, {4, 7});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(*single.front(), Vector(8.0f, 4.05f, 14.0f));
}

TEST_F(WaypointManagerServerTest, WallsAreNeverEnteredAndValueEightIsPassable)
{
    // A wall of 9s along column 3 with one gap of value 8.
    Grid grid = makeGrid(7, 7, 1.0f);
    for (auto& cell : grid[3])
        cell.value = 9;
    grid[3][5].value = 8;
    saveAndLoad(grid, 1.0f);
    // The wall spans all seven rows and a step moves one column at most, so the gap at (3, 5) is
    // the one way across.
    const auto path = waypoints_.findPath({0, 0}, {6, 0});
    ASSERT_FALSE(path.empty());
    walk(waypoints_, path, 1.0f);
    bool through_gap = false;
    for (const Vector* p : path)
        through_gap = through_gap || (*p == grid[3][5].pos);
    EXPECT_TRUE(through_gap);
    // The cheapest route costs 23: 8 to reach the gap at (3, 5), 8 to leave it straight to (4, 5),
    // and 2 + 5 = 7 from there to (6, 0).
    EXPECT_FLOAT_EQ(walk(waypoints_, path, 1.0f), cheapest(waypoints_, {0, 0}, {6, 0}));

    grid[3][5].value = 9;
    saveAndLoad(grid, 1.0f);
    EXPECT_TRUE(waypoints_.findPath({0, 0}, {6, 0}).empty()) << "no way through";
    EXPECT_TRUE(waypoints_.findPath({0, 0}, {3, 2}).empty()) << "a blocked goal";
}

// Ground cut off from every start position (the flat top beyond a level's
// walls) is blocked; what a path reaches, diagonally too, stays passable.
TEST_F(WaypointManagerServerTest, CellsNoPathReachesFromAStartAreBlocked)
{
    // A 6 x 6 grid of 1 m cells; column 2 is a wall except where a case
    // opens it. Left of the wall: columns 0..1 (12 cells), right: 3..5 (18).
    struct Case
    {
        const char* name;
        std::vector<Vector> starts;
        std::vector<WaypointCell> opened;      // wall cells made passable
        std::vector<WaypointCell> blocked_too; // further wall cells
        // The expected return value: how many passable cells were turned into blocked ones. Wall
        // cells are not counted, so a start on the left gives 3 * 6 = 18.
        std::size_t blocked;
        bool left_passable, right_passable;
    };
    // In the diagonal case the further wall cells leave (2, 3) just two passable neighbours, (1,
    // 2) and (3, 4), both at its corners. A filling that moved only straight would stop at the
    // wall. With no start at all nothing is blocked, since otherwise the whole grid would be lost.
    const Case cases[] = {
        {"a start on the left", {Vector(0, 0, 0)}, {}, {}, 18, true, false},
        {"a start on the right", {Vector(5, 0, 5)}, {}, {}, 12, false, true},
        {"a start on each side", {Vector(0, 0, 0), Vector(5, 0, 5)}, {}, {}, 0, true, true},
        {"no start: nothing cut off", {}, {}, {}, 0, true, true},
        {"a gap in the wall joins the sides", {Vector(0, 0, 0)}, {{2, 3}}, {}, 0, true, true},
        // (1, 2) and (2, 3) touch at a corner only, as the search may step.
        {"a diagonal step through the wall",
         {Vector(0, 0, 0)},
         {{2, 3}},
         {{1, 3}, {1, 4}, {3, 3}, {3, 2}},
         0,
         true,
         true},
        // On the wall itself: the nearest passable cell, (1, 0) before (3, 0).
        {"a start on a wall cell", {Vector(2, 0, 0)}, {}, {}, 18, true, false},
        {"a start far off the grid", {Vector(-50, 0, 40)}, {}, {}, 18, true, false},
    };
    for (const Case& c : cases)
    {
        Grid grid = makeGrid(6, 6, 1.0f);
        for (auto& cell : grid[2])
            cell.value = WaypointManagerServer::BLOCKED_VALUE;
        for (const WaypointCell& cell : c.opened)
            grid[cell.first][cell.second].value = 1;
        for (const WaypointCell& cell : c.blocked_too)
            grid[cell.first][cell.second].value = WaypointManagerServer::BLOCKED_VALUE;
        // Changes the grid in place, so the checks and the save below see the result of the
        // filling.
        EXPECT_EQ(WaypointManagerServer::blockUnreachable(grid, 1.0f, c.starts), c.blocked) << c.name;
        // One far corner stands for each side: (0, 5) for the left and (5, 0) for the right.
        EXPECT_EQ(grid[0][5].value < WaypointManagerServer::BLOCKED_VALUE, c.left_passable) << c.name;
        EXPECT_EQ(grid[5][0].value < WaypointManagerServer::BLOCKED_VALUE, c.right_passable) << c.name;
        // Through an opening the search finds its way as the filling did.
        save(grid, 1.0f);
        waypoints_.load("arena");
        // Both sides being passable does not mean that they are joined: with a start on each side
        // the wall is still closed. A way across is therefore expected only in the cases that open
        // a wall cell.
        if (!c.opened.empty())
        {
            EXPECT_FALSE(waypoints_.findPath({0, 0}, {5, 5}).empty()) << c.name;
        }
    }
}

TEST_F(WaypointManagerServerTest, EndsOutsideTheGridGiveNoPath)
{
    saveAndLoad(makeGrid(4, 4, 1.0f), 1.0f);
    EXPECT_TRUE(waypoints_.findPath({7, 7}, {7, 7}).empty());
    // Row 4 is one past the end. In a flat index of column * rows + row, (0, 4) would land on the
    // valid cell (1, 0), so columns and rows have to be checked separately.
    EXPECT_TRUE(waypoints_.findPath({0, 0}, {0, 4}).empty());
    EXPECT_TRUE(waypoints_.findPath({4, 0}, {0, 0}).empty());
}

TEST_F(WaypointManagerServerTest, PathsAreCheapestOnRandomGrids)
{
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 30; ++round)
    {
        const std::uint32_t columns = 2 + random() % 18;
        const std::uint32_t rows = 2 + random() % 18;
        Grid grid = makeGrid(columns, rows, 1.0f);
        // About a quarter of the cells become walls and the rest get values from 1 to 8, so that
        // both blocked routes and detours round costly cells occur. The grids measure 2 to 19
        // cells a side.
        for (auto& column : grid)
            for (auto& cell : column)
                cell.value = static_cast<std::uint16_t>(random() % 4 == 0 ? 9 : 1 + random() % 8);
        const WaypointCell start(random() % columns, random() % rows);
        const WaypointCell goal(random() % columns, random() % rows);
        // Both ends are opened because cheapest does not look at the start's own value: for a
        // blocked start that is also the goal it would give 0, where findPath gives no path. Start
        // and goal may coincide; the path is then one cell and costs 0.
        grid[start.first][start.second].value = 1;
        grid[goal.first][goal.second].value = 1;
        saveAndLoad(grid, 1.0f);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const float expected = cheapest(waypoints_, start, goal);
        const auto path = waypoints_.findPath(start, goal);
        // Infinity means that the reference found no route, and then findPath must find none
        // either.
        if (!std::isfinite(expected))
        {
            EXPECT_TRUE(path.empty());
            continue;
        }
        ASSERT_FALSE(path.empty());
        EXPECT_FLOAT_EQ(walk(waypoints_, path, 1.0f), expected);
    }
}

TEST_F(WaypointManagerServerTest, LongSearchesOnLevelSizedGridsFitThePool)
{
    // 128 x 128 is the grid of a 257-sample terrain; searches toward larger
    // and smaller coordinates alike must succeed within the node pool.
    saveAndLoad(makeGrid(128, 128, 2.0f), 2.0f);
    struct Case
    {
        WaypointCell start;
        WaypointCell goal;
    };
    // The first two cases are one route in both directions. With the value 1 in every cell the
    // cost is the sum of the column and row distances: 20 + 10 = 30 for these, 50 + 100 = 150 for
    // the third and 63 + 63 = 126 for the last, which ends in the grid's far corner.
    for (const Case& c : {Case{{100, 100}, {120, 110}}, Case{{120, 110}, {100, 100}},
                          Case{{10, 120}, {60, 20}}, Case{{64, 64}, {127, 127}}})
    {
        const auto path = waypoints_.findPath(c.start, c.goal);
        ASSERT_FALSE(path.empty()) << c.start.first << "," << c.start.second;
        EXPECT_FLOAT_EQ(walk(waypoints_, path, 2.0f), cheapest(waypoints_, c.start, c.goal));
    }
}

TEST_F(WaypointManagerServerTest, RandomWaypointsAreFreeCells)
{
    Grid grid = makeGrid(8, 8, 2.0f, 9);
    grid[2][5].value = 1;
    grid[6][1].value = 3;
    grid[7][7].value = 1;
    saveAndLoad(grid, 2.0f);
    // A fixed seed, so that the draws do not depend on when the test is run.
    waypoints_.setRandomSeed(12345);
    std::set<WaypointCell> seen;
    for (int i = 0; i < 200; ++i)
    {
        const WaypointCell cell = waypoints_.getRandomWaypoint();
        EXPECT_LT(waypoints_.getValue(cell.first, cell.second), 9u);
        seen.insert(cell);
    }
    // Three cells are free, so each of them must have turned up in the 200 draws, and nothing
    // else.
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(WaypointManagerServerTest, EmptyGridDimensionsNeverDivideByZero)
{
    // Both headers are complete and ask for no cells: one has no columns, the other five columns
    // without rows. The queries in expectEmpty must cope with either.
    for (const std::vector<std::uint32_t>& words :
         {std::vector<std::uint32_t>{0, 5, bits(1.0f)}, std::vector<std::uint32_t>{5, 0, bits(1.0f)}})
    {
        writeRaw(words);
        waypoints_.load("arena");
        // The product is checked because either dimension may be the one that is 0.
        EXPECT_EQ(waypoints_.getNumColumns() * waypoints_.getNumRows(), 0u);
        expectEmpty();
    }
}

// A wall of blocked cells at column 5, rows 0 to 6, on a 10 x 10 grid 2 m
// apart: a line is clear only when every cell it passes over is passable.
TEST_F(WaypointManagerServerTest, LinesAreClearOnlyOverPassableCells)
{
    Grid grid = makeGrid(10, 10, 2.0f);
    for (std::uint32_t r = 0; r <= 6; ++r)
        grid[5][r].value = WaypointManagerServer::BLOCKED_VALUE;
    ASSERT_NO_FATAL_FAILURE(saveAndLoad(grid));
    struct Case
    {
        Vector a, b;
        bool clear;
    };
    // Positions are in metres and cells are 2 m apart, so the wall stands at x = 10 from z = 0 to
    // z = 12. The line at z = 16 runs along row 8 and clears its end, while the diagonal from (2,
    // 2) to (16, 16) meets it at cell (5, 5).
    const Case cases[] = {
        {Vector(2, 0, 2), Vector(8, 0, 2), true},      // short of the wall
        {Vector(2, 0, 2), Vector(16, 0, 2), false},    // through it
        {Vector(2, 0, 16), Vector(16, 0, 16), true},   // past its end (row 8)
        {Vector(2, 0, 2), Vector(16, 0, 16), false},   // diagonally across its middle
        {Vector(4, 7, 4), Vector(4, -3, 4), true},     // height does not count
        {Vector(10, 0, 4), Vector(10, 0, 4), false},   // a point on the wall
        {Vector(2, 0, 2), Vector(-4, 0, 2), false},    // off the grid
        {Vector(2, 0, 2), Vector(2, 0, 1e30f), false}, // far off it, in bounded steps
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(waypoints_.isLineClear(c.a, c.b), c.clear) << c.a << " to " << c.b;
        // The same line with its ends swapped must give the same answer, including when it starts
        // off the grid.
        EXPECT_EQ(waypoints_.isLineClear(c.b, c.a), c.clear) << c.b << " to " << c.a;
    }
    // A cell's position is the waypoint's; outside the grid the point it
    // stands for.
    EXPECT_EQ(waypoints_.getCellPosition(WaypointCell(3, 4)), grid[3][4].pos);
    // Outside the grid there is no stored position, so it is worked out from the spacing: 12 * 2 =
    // 24 along x, 1 * 2 = 2 along z, and height 0.
    EXPECT_EQ(waypoints_.getCellPosition(WaypointCell(12, 1)), Vector(24, 0, 2));
}

// Repeated calls must return the same object. The other tests use the fixture's own manager, so
// they leave this shared one alone.
TEST_F(WaypointManagerServerTest, ProcessWideInstance)
{
    EXPECT_EQ(&WaypointManagerServer::getInstance(), &WaypointManagerServer::getInstance());
}
