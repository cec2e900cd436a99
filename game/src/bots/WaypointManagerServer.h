#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <loki/Singleton.h>

#include "Vector.h"

// One cell of the waypoint grid.
struct Waypoint
{
    // World position, a little above the terrain.
    Vector pos;
    // 0 to 8: passable, and the cost of leaving the cell; 9 and above: blocked.
    std::uint16_t value = 0;
};

// A grid cell as (column, row): column along world x, row along world z.
using WaypointCell = std::pair<std::uint32_t, std::uint32_t>;

// The current level's waypoint grid, through which the bots find their way:
// the passable cell nearest to a point, random destinations, and shortest
// paths over the eight-neighbourhood. Cell (c, r) stands for the world point
// (c * spacing, z = r * spacing). A process-wide singleton; every game server
// loads the grid of each level it loads.
//
// The paths hand out pointers into the grid; they stay valid until the next
// load.
class WaypointManagerServer
{
public:
    // Values from here on are blocked; also the value outside the grid.
    static constexpr std::uint16_t BLOCKED_VALUE = 9;
    // Search nodes of one path search; bounds its memory and explored region.
    static constexpr std::size_t SEARCH_POOL_SIZE = 1000;
    // Sane bounds of a grid file, far above any level's terrain.
    static constexpr std::uint32_t MAX_GRID_DIMENSION = 1u << 16;
    static constexpr std::uint64_t MAX_GRID_CELLS = 1u << 22;

    WaypointManagerServer();
    virtual ~WaypointManagerServer();

    WaypointManagerServer(const WaypointManagerServer&) = delete;
    WaypointManagerServer& operator=(const WaypointManagerServer&) = delete;

    static WaypointManagerServer& getInstance();

    // Reads "data/levels/" + level + "/waypoints.bin". A missing or broken
    // file, or a level name that is not one plain path component, is logged
    // as a warning and leaves the grid empty.
    void load(const std::string& level_name);
    // The file form that load reads: u32 columns, u32 rows, f32 spacing, then
    // column by column each row's position (three f32) and value (u32).
    // Writes columns.size() columns of the first column's length; throws
    // Exception for a ragged grid or a stream that fails.
    static void save(const std::string& file_name, float spacing,
                     const std::vector<std::vector<Waypoint>>& columns, unsigned serializer_flags);

    // Blocks every passable cell of the columns that no path over the eight
    // neighbours reaches from the passable cells nearest to the points (as
    // findNearestWaypoint picks them): ground that lies beyond a level's
    // walls, where no player starts and no bot may be sent. Returns the
    // number of cells blocked; without points nothing is blocked.
    static std::size_t blockUnreachable(std::vector<std::vector<Waypoint>>& columns, float spacing,
                                        const std::vector<Vector>& from);

    // The passable cell nearest to the position, earlier cells winning ties;
    // (0, 0) when there is none.
    WaypointCell findNearestWaypoint(const Vector& position) const;
    // The passable cell nearest to a random grid point.
    WaypointCell getRandomWaypoint();
    // Positions of the cells from start to goal, both included; empty when
    // there is no path, when either end is outside the grid, or when the
    // search ran out of nodes.
    std::deque<const Vector*> findPath(const WaypointCell& start, const WaypointCell& goal) const;
    // BLOCKED_VALUE outside the grid.
    std::uint16_t getValue(std::uint32_t column, std::uint32_t row) const;
    // The waypoint's position; for a cell outside the grid the point the
    // cell stands for, on the ground plane.
    Vector getCellPosition(const WaypointCell& cell) const;
    // Whether every cell that the straight line from a to b (world points,
    // read on the ground plane) passes over is passable; the cells are those
    // nearest to points a quarter of a cell apart along the line.
    bool isLineClear(const Vector& a, const Vector& b) const;

    std::uint32_t getNumColumns() const { return num_columns_; }
    std::uint32_t getNumRows() const { return num_rows_; }
    float getSpacing() const { return spacing_; }

    // Makes the random destinations repeatable.
    void setRandomSeed(std::uint32_t seed) { random_.seed(seed); }

private:
    class SearchGraph;

    void clear();

    std::uint32_t num_columns_ = 1;
    std::uint32_t num_rows_ = 1;
    float spacing_ = 1.0f;
    // (column, 0, row) of every passable cell, in file order.
    std::vector<Vector> free_cells_;
    // Indexed by column, then row.
    std::vector<std::vector<Waypoint>> grid_;
    std::mt19937 random_;
};

// Destroyed at exit among the first services.
inline unsigned int GetLongevity(WaypointManagerServer*) { return 1; }

using WaypointManagerServerSingleton =
    Loki::SingletonHolder<WaypointManagerServer, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
