// The bots' waypoint grid "waypoints.bin": the file loaded as a level's,
// then the lookups and path searches a bot makes run over it.

#include <filesystem>
#include <vector>

#include "FuzzSupport.h"
#include "bots/WaypointManagerServer.h"
#include "serializer/Serializer.h"

namespace
{

const std::string& path()
{
    // A function-local static: the directory is made on the first call, and later calls return the
    // same string.
    static const std::string file = [] {
        std::filesystem::create_directories(fuzz::prepare() + "data/levels/fuzz");
        return fuzz::prepare() + "data/levels/fuzz/waypoints.bin";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The file has to be in place before load() looks for the level.
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    // One instance serves all inputs of the process, so each run loads over what the run before it
    // left.
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    waypoints.load("fuzz"); // a broken file is logged and leaves the grid empty
    const WaypointCell start = waypoints.findNearestWaypoint(Vector(0, 0, 0));
    const WaypointCell far = waypoints.findNearestWaypoint(Vector(1e4f, 0, 1e4f));
    waypoints.findPath(start, far);
    waypoints.findPath(waypoints.getRandomWaypoint(), start);
    // A start whose column is the largest 32-bit value; the lookup after it asks one column past
    // the cell found.
    waypoints.findPath(WaypointCell(0xFFFFFFFF, 3), far);
    waypoints.getValue(far.first + 1, far.second);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    struct Grid
    {
        std::size_t columns, rows;
        float spacing;
        unsigned flags;
    };
    for (const Grid& grid :
         {Grid{1, 1, 1.0f, serializer::SOF_WRITE}, Grid{4, 3, 2.0f, serializer::SOF_WRITE},
          Grid{6, 6, 1.5f, serializer::SOF_WRITE + serializer::SOF_COMPRESSED + serializer::SOF_TAGGED}})
    {
        std::vector<std::vector<Waypoint>> columns(grid.columns, std::vector<Waypoint>(grid.rows));
        for (std::size_t c = 0; c < grid.columns; ++c)
            for (std::size_t r = 0; r < grid.rows; ++r)
            {
                columns[c][r].pos = Vector(float(c) * grid.spacing, 0.5f, float(r) * grid.spacing);
                // Values stay within 0 to 10: in the 4 by 3 grid, column 3, row 1 gives 10 and
                // column 3, row 2 wraps to 0.
                columns[c][r].value = std::uint16_t((c * 3 + r) % 11);
            }
        // Written by the manager's own save and read back as bytes, so a seed has the layout that
        // save produces for these flags.
        WaypointManagerServer::save(path(), grid.spacing, columns, grid.flags);
        out.push_back(readFile(path()));
    }
    return out;
}

} // namespace fuzz
