/*
 * Keeps a level's grid of waypoints, each with a position and a value that is a cost or, from
 * BLOCKED_VALUE up, a bar, and answers where a bot can drive on it. Loading fills the grid and,
 * beside it, a list of the free cells. A position is then turned into its nearest free cell, and
 * two cells into a path by an A* search over a thin view of the grid. Cells are addressed by
 * column along x and row along z, both in steps of the spacing. Saving and blocking unreachable
 * cells work on a grid the caller passes in, not on the loaded one.
 */
#include "bots/WaypointManagerServer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "AStar.h"
#include "Assert.h"
#include "Exception.h"
#include "FileReplacement.h"
#include "Log.h"
#include "ovm/DataPaths.h"
#include "serializer/Serializer.h"

namespace
{

// v / spacing rounded half away from zero, kept within the 32-bit range so
// that no position, however far off, overflows; a non-finite one counts as 0.
std::int64_t roundToGrid(float v, float spacing)
{
    double q = static_cast<double>(v) / static_cast<double>(spacing);
    if (std::isnan(q))
    {
        return 0;
    }
    // With a spacing of 4, the position 10 gives 2.5 and so cell 3, and -10 gives cell -3.
    // Negative cells are returned as they are, so callers must check for them before indexing.
    q = q >= 0.0 ? std::floor(q + 0.5) : std::ceil(q - 0.5);
    // The clamp has to come before the cast, as converting a double outside the integer's range is
    // undefined.
    q = std::clamp(q, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int64_t>(q);
}

// Reads one float and throws on NaN or infinity; column and row serve only to name the cell in the
// message.
float readFiniteFloat(serializer::Serializer& in, const char* what, std::uint32_t column, std::uint32_t row)
{
    const float v = in.readFloat();
    if (!std::isfinite(v))
    {
        throw Exception("Waypoint ") << column << "," << row << " has a " << what << " that is not finite";
    }
    return v;
}

// The eight neighbours of a cell in the order the search generates them.
constexpr int NEIGHBOUR_OFFSETS[8][2] = {{-1, 0},  {0, -1}, {1, 0},  {0, 1},
                                         {-1, -1}, {1, 1},  {1, -1}, {-1, 1}};

} // namespace

// The grid as the search sees it: cells and moves into the eight neighbours.
class WaypointManagerServer::SearchGraph
{
public:
    using State = WaypointCell;

    explicit SearchGraph(const WaypointManagerServer& grid) : grid_(grid) {}

    // Cells apart along both axes: a straight step of a passable cell costs at
    // least 1 and a diagonal one at least 2, so on the grids the editor writes
    // this never overestimates and the search stays short and exact.
    float heuristic(const State& s, const State& goal) const
    {
        const auto distance = [](std::uint32_t a, std::uint32_t b) {
            return static_cast<float>(a > b ? a - b : b - a);
        };
        return distance(s.first, goal.first) + distance(s.second, goal.second);
    }

    // The value of the cell being left counts; diagonal moves cost one more.
    float cost(const State& from, const State& to) const
    {
        const float value = grid_.getValue(from.first, from.second);
        const bool diagonal = from.first != to.first && from.second != to.second;
        // Leaving a cell of value 1 costs 1 straight on and 2 diagonally, the same as the
        // heuristic counts for these moves.
        return diagonal ? value + 1.0f : value;
    }

    // Appends the passable neighbours of s to out without clearing it. Only the cell moved into is
    // tested, so a search may start on a blocked cell but cannot step onto one.
    void successors(const State& s, const State* parent, std::vector<State>& out) const
    {
        for (const auto& offset : NEIGHBOUR_OFFSETS)
        {
            // Unsigned wrap-around turns -1 into a column far outside the grid.
            const State n(s.first + static_cast<std::uint32_t>(offset[0]),
                          s.second + static_cast<std::uint32_t>(offset[1]));
            if (grid_.getValue(n.first, n.second) >= BLOCKED_VALUE)
            {
                continue;
            }
            // Stepping straight back to where the search came from can never shorten a path, so
            // that neighbour is left out.
            if (parent && *parent == n)
            {
                continue;
            }
            out.push_back(n);
        }
    }

private:
    const WaypointManagerServer& grid_;
};

WaypointManagerServer::WaypointManagerServer() : random_(std::random_device{}()) {}

WaypointManagerServer::~WaypointManagerServer() = default;

WaypointManagerServer& WaypointManagerServer::getInstance()
{
    return WaypointManagerServerSingleton::Instance();
}

// Leaves an empty grid that can still be asked: the counts of 1 and the spacing of 1 keep the
// modulo and the divisions by the spacing valid, while every cell reads as blocked and every path
// comes back empty.
void WaypointManagerServer::clear()
{
    num_columns_ = 1;
    num_rows_ = 1;
    spacing_ = 1.0f;
    free_cells_.clear();
    grid_.clear();
}

void WaypointManagerServer::load(const std::string& level_name)
{
    // Cleared first, so that a level whose file fails to load ends up with no grid and not with
    // the previous level's.
    clear();
    const std::string file = "data/levels/" + level_name + "/waypoints.bin";
    try
    {
        // Checked before the file is opened, since the name becomes part of a path; throwing
        // inside the try reports a bad name in the same way as a broken file.
        if (!ovm::isPlainPathComponent(level_name))
        {
            throw Exception("The level name must be one plain path component.");
        }
        serializer::Serializer in(file, serializer::SOF_READ + serializer::SOF_COMPRESSED);
        const std::uint32_t columns = in.readU32();
        const std::uint32_t rows = in.readU32();
        const float spacing = in.readFloat();
        // The product is taken in 64 bits because two 32-bit counts could wrap round to a small
        // number and pass the limit.
        if (columns > MAX_GRID_DIMENSION || rows > MAX_GRID_DIMENSION ||
            static_cast<std::uint64_t>(columns) * rows > MAX_GRID_CELLS)
        {
            throw Exception("A grid of ")
                << columns << " x " << rows << " cells exceeds the limit of " << MAX_GRID_CELLS << " cells";
        }
        if (!std::isfinite(spacing) || spacing <= 0.0f)
        {
            throw Exception("The grid spacing ") << spacing << " is not a positive number";
        }

        // Read aside and taken over whole, so a broken file leaves no half grid.
        // Columns grow as cells are read: a header that claims more than the
        // file holds fails at the end of the data, not with a large allocation.
        std::vector<std::vector<Waypoint>> grid;
        std::vector<Vector> free_cells;
        for (std::uint32_t c = 0; c < columns; ++c)
        {
            grid.emplace_back();
            for (std::uint32_t r = 0; r < rows; ++r)
            {
                Waypoint waypoint;
                waypoint.pos.x_ = readFiniteFloat(in, "position", c, r);
                waypoint.pos.y_ = readFiniteFloat(in, "position", c, r);
                waypoint.pos.z_ = readFiniteFloat(in, "position", c, r);
                const std::uint32_t value = in.readU32();
                // The grid keeps the low 16 bits, but only the whole value
                // decides whether the cell is free.
                waypoint.value = static_cast<std::uint16_t>(value & 0xFFFFu);
                grid.back().push_back(waypoint);
                if (value < BLOCKED_VALUE)
                {
                    // Holds the cell's column and row, not its world position; findNearestWaypoint
                    // compares them with rounded grid coordinates.
                    free_cells.emplace_back(static_cast<float>(c), 0.0f, static_cast<float>(r));
                }
            }
        }

        // Nothing above this point touches the members, so an exception while reading leaves the
        // cleared state in place.
        num_columns_ = columns;
        num_rows_ = rows;
        spacing_ = spacing;
        grid_ = std::move(grid);
        free_cells_ = std::move(free_cells);
    }
    catch (const Exception& e)
    {
        // A level without a usable grid is only logged, not passed on to the caller, who then
        // works with the empty grid.
        s_log << Log::warning << " Unable to load Waypoint map for level: " << file
              << "\n Error: " << e.getMessage() << "\n";
    }
}

void WaypointManagerServer::save(const std::string& file_name, float spacing,
                                 const std::vector<std::vector<Waypoint>>& columns, unsigned serializer_flags)
{
    // The first column sets the row count for the whole file: a shorter column is refused below,
    // as the write loop would read past its end, and the extra cells of a longer one are not
    // written.
    const std::size_t rows = columns.empty() ? 0 : columns.front().size();
    for (const auto& column : columns)
    {
        if (column.size() < rows)
        {
            throw Exception("Waypoint grid for ") << file_name << " has a column shorter than the first";
        }
    }
    if (columns.size() > MAX_GRID_DIMENSION || rows > MAX_GRID_DIMENSION)
    {
        throw Exception("Waypoint grid for ") << file_name << " is too large";
    }
    // A grid is replaced whole, so a failed write never leaves a level with
    // half a grid that the next load refuses.
    replaceFile(file_name, [&](const std::string& temporary) {
        serializer::Serializer out(temporary, serializer_flags);
        // The order has to match what load reads: columns, rows, spacing, then column by column x,
        // y, z and value of each cell.
        out.writeU32(static_cast<std::uint32_t>(columns.size()));
        out.writeU32(static_cast<std::uint32_t>(rows));
        out.writeFloat(spacing);
        for (const auto& column : columns)
        {
            for (std::size_t r = 0; r < rows; ++r)
            {
                out.writeFloat(column[r].pos.x_);
                out.writeFloat(column[r].pos.y_);
                out.writeFloat(column[r].pos.z_);
                out.writeU32(column[r].value);
            }
        }
        out.finishWriting();
    });
}

// Blocks the passable cells that cannot be reached from any of the given points and returns how
// many it blocked. It flood fills from the passable cell nearest to each point, with the same
// eight moves the path search uses, so a cell left passable is one the search can connect to a
// start.
std::size_t WaypointManagerServer::blockUnreachable(std::vector<std::vector<Waypoint>>& columns,
                                                    float spacing, const std::vector<Vector>& from)
{
    const auto passable = [&](std::int64_t c, std::int64_t r) {
        // The column's bounds must be tested before columns[c] is looked at; the fill below asks
        // for cells beyond the edges, such as column -1.
        return c >= 0 && r >= 0 && std::size_t(c) < columns.size() && std::size_t(r) < columns[c].size() &&
               columns[c][r].value < BLOCKED_VALUE;
    };
    std::vector<std::vector<bool>> reached(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
        reached[c].assign(columns[c].size(), false);
    std::vector<std::pair<std::int64_t, std::int64_t>> open;
    for (const Vector& point : from)
    {
        // The passable cell nearest to the point, as findNearestWaypoint
        // chooses it: a start position on a blocked cell still counts.
        const std::int64_t c0 = roundToGrid(point.x_, spacing);
        const std::int64_t r0 = roundToGrid(point.z_, spacing);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        std::pair<std::int64_t, std::int64_t> nearest(-1, -1);
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (std::size_t r = 0; r < columns[c].size(); ++r)
            {
                const std::int64_t d =
                    std::max(std::llabs(c0 - std::int64_t(c)), std::llabs(r0 - std::int64_t(r)));
                // The strict comparison keeps the first of several equally near cells in column
                // order, as findNearestWaypoint does with its list.
                if (columns[c][r].value < BLOCKED_VALUE && d < best)
                {
                    best = d;
                    nearest = {std::int64_t(c), std::int64_t(r)};
                }
            }
        // The nearest cell stays at -1 when the grid has no passable cell at all; a cell already
        // reached from an earlier point is not queued twice.
        if (nearest.first >= 0 && !reached[nearest.first][nearest.second])
        {
            reached[nearest.first][nearest.second] = true;
            open.push_back(nearest);
        }
    }
    // Without a single start every cell would count as unreachable, so the grid is left as it is.
    if (open.empty())
        return 0;
    while (!open.empty())
    {
        const auto cell = open.back();
        open.pop_back();
        for (const auto& offset : NEIGHBOUR_OFFSETS)
        {
            const std::int64_t c = cell.first + offset[0];
            const std::int64_t r = cell.second + offset[1];
            if (passable(c, r) && !reached[c][r])
            {
                // Marked when queued rather than when taken out, so each cell enters the list at
                // most once and the loop ends.
                reached[c][r] = true;
                open.emplace_back(c, r);
            }
        }
    }
    std::size_t blocked = 0;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t r = 0; r < columns[c].size(); ++r)
            if (columns[c][r].value < BLOCKED_VALUE && !reached[c][r])
            {
                columns[c][r].value = BLOCKED_VALUE;
                ++blocked;
            }
    return blocked;
}

// Scans the free cells for the one with the smallest distance, where a diagonal step counts as
// much as a straight one: 3 columns and 2 rows away is a distance of 3. Without free cells it
// returns (0, 0), which is then no passable cell.
WaypointCell WaypointManagerServer::findNearestWaypoint(const Vector& position) const
{
    const std::int64_t c0 = roundToGrid(position.x_, spacing_);
    const std::int64_t r0 = roundToGrid(position.z_, spacing_);
    WaypointCell nearest(0, 0);
    // Wider than any distance, so that a far-off point still finds a cell.
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const Vector& cell : free_cells_)
    {
        const auto c = static_cast<std::int64_t>(cell.x_);
        const auto r = static_cast<std::int64_t>(cell.z_);
        const std::int64_t d = std::max(std::llabs(c0 - c), std::llabs(r0 - r));
        if (d < best)
        {
            best = d;
            nearest = WaypointCell(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
        }
    }
    return nearest;
}

// Draws any cell of the grid and takes the passable one nearest to it, so free cells beside large
// blocked areas come up more often than others.
WaypointCell WaypointManagerServer::getRandomWaypoint()
{
    // A file may declare no columns or no rows, and the modulo below would then divide by zero.
    if (num_columns_ == 0 || num_rows_ == 0)
    {
        return WaypointCell(0, 0);
    }
    const std::uint32_t column = static_cast<std::uint32_t>(random_()) % num_columns_;
    const std::uint32_t row = static_cast<std::uint32_t>(random_()) % num_rows_;
    return findNearestWaypoint(
        Vector(static_cast<float>(column) * spacing_, 0.0f, static_cast<float>(row) * spacing_));
}

// Returns the cell positions from start to goal, both included, or an empty path when there is no
// way, an end lies outside the grid or the search gives up. The pointers lead into grid_, so a
// path must not be used after the next load or clear.
std::deque<const Vector*> WaypointManagerServer::findPath(const WaypointCell& start,
                                                          const WaypointCell& goal) const
{
    std::deque<const Vector*> path;
    if (free_cells_.empty() || grid_.empty())
    {
        return path;
    }
    // The path points at the cells' positions, so both ends must be cells.
    const auto inGrid = [this](const WaypointCell& cell) {
        return cell.first < grid_.size() && cell.second < grid_[cell.first].size();
    };
    if (!inGrid(start) || !inGrid(goal))
    {
        return path;
    }

    const SearchGraph graph(*this);
    AStarSearch<SearchGraph> search(graph, SEARCH_POOL_SIZE);
    search.setStartAndGoalStates(start, goal);
    // Each step advances the search a little; the loop runs until it has succeeded or failed.
    while (search.searchStep() == AStarSearch<SearchGraph>::SEARCH_STATE_SEARCHING)
    {}
    if (search.getState() == AStarSearch<SearchGraph>::SEARCH_STATE_SUCCEEDED)
    {
        for (const auto* node = search.getSolutionStart(); node; node = node->child)
        {
            path.push_back(&grid_[node->state.first][node->state.second].pos);
        }
        // The path points at the grid and not at the search's nodes, so these can go now; they
        // must be freed before the check below, which expects none left.
        search.freeSolutionNodes();
    }
    assertionFailed(search.getAllocatedNodeCount() == 0, "m_AllocateNodeCount == 0", __LINE__, __FILE__);
    return path;
}

// Anything outside the grid reads as blocked, which gives the search and the sight test their
// outer wall without bounds checks of their own.
std::uint16_t WaypointManagerServer::getValue(std::uint32_t column, std::uint32_t row) const
{
    if (column < grid_.size() && row < grid_[column].size())
    {
        return grid_[column][row].value;
    }
    return BLOCKED_VALUE;
}

// Samples the line at every quarter of a cell, both ends included, and fails at the first sample
// on a blocked cell or outside the grid. Heights play no part. With a spacing of 4, a line of 10 m
// is tested at 11 points, 1 m apart.
bool WaypointManagerServer::isLineClear(const Vector& a, const Vector& b) const
{
    const float dx = b.x_ - a.x_;
    const float dz = b.z_ - a.z_;
    const float length = std::sqrt(dx * dx + dz * dz);
    // Coordinates that are NaN or infinite, or so far apart that the squares overflow, count as
    // out of sight.
    if (!std::isfinite(length))
    {
        return false;
    }
    // Bounded by the grid's extent, however far apart the points lie.
    const float step = 0.25f * spacing_;
    const float limit = step * 4.0f * static_cast<float>(MAX_GRID_DIMENSION);
    const auto steps = static_cast<std::int64_t>(std::ceil(std::min(length, limit) / step));
    for (std::int64_t i = 0; i <= steps; ++i)
    {
        // Two points at the same spot give no steps; the single sample then tests that cell, and 0
        // / 0 is avoided.
        const float t = steps == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(steps);
        const std::int64_t c = roundToGrid(a.x_ + t * dx, spacing_);
        const std::int64_t r = roundToGrid(a.z_ + t * dz, spacing_);
        if (c < 0 || r < 0 ||
            getValue(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r)) >= BLOCKED_VALUE)
        {
            return false;
        }
    }
    return true;
}

// Gives the stored position with its height, or for a cell outside the grid the place it would
// have on the level plane at height 0.
Vector WaypointManagerServer::getCellPosition(const WaypointCell& cell) const
{
    if (cell.first < grid_.size() && cell.second < grid_[cell.first].size())
    {
        return grid_[cell.first][cell.second].pos;
    }
    return Vector(static_cast<float>(cell.first) * spacing_, 0.0f,
                  static_cast<float>(cell.second) * spacing_);
}
