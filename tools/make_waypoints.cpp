// Makes a level's waypoint grid "waypoints.bin" from its terrain and its
// objects, the grid the bots drive on. The grid has the layout the client's
// editor lays out: half the terrain's samples per side, cells twice the
// sample spacing apart, each 0.05 m above the ground. A cell is passable
// (value 1) unless the ground around it is too steep, it lies on the level's
// edge, a static object stands on it, water stands deeper over it than a
// tank can ford, or no path leads to it from where the players start (value
// 9). Movable objects (crates, balls) do not block: a tank pushes them aside.
// Water (objects of the class "Water") stops nothing in the game, it only
// drags what is in it: its box is no obstacle, and only the cells under deep
// water are blocked.
//
//   make_waypoints <top folder> <level> [<level> ...]
//
// <top folder> holds "data/"; each level is read from
// data/levels/<level>/terrain.hm and objects.xml and its grid is written to
// data/levels/<level>/waypoints.bin.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Exception.h"
#include "LevelWater.h"
#include "Matrix.h"
#include "XmlHelpers.h"
#include "bots/WaypointManagerServer.h"
#include "ovm/DataPaths.h"
#include "ovm/Heightfield.h"
#include "ovm/LevelData.h"
#include "serializer/Serializer.h"

namespace
{
using namespace tools;

// Ground steeper than this (rise per metre, 30 degrees) is left out: the
// tanks climb it only slowly, if at all, and a bot sent up it stays stuck.
constexpr float MAX_SLOPE = 0.577f;
// Kept free around a static object: a tank's length (the hull is 4.6 m
// long) and a little, because a tank cuts the corners of its path and a bot
// that wedges its hull against an object's corner drives back into it.
constexpr float OBSTACLE_CLEARANCE = 5.0f;
// The editor's markers float this far above the ground.
constexpr float WAYPOINT_LIFT = 0.05f;
// Water deeper than this over the ground reaches a tank's hull (its floor
// rides about 0.4 m above the ground on the wheel rays): from there on the
// water's drag slows the tank to a crawl and a bot sent through it looks
// stuck. Shallower water leaves the hull dry and the cell passable.
constexpr float FORD_DEPTH = 0.4f;

// A static object's footprint as a circle on the ground (x, z) that holds it.
struct Obstacle
{
    float x;
    float z;
    float radius;
};

struct LevelContents
{
    std::vector<Obstacle> obstacles;
    std::vector<WaterBox> water;
    // Where the players start: the grid keeps only what they can reach.
    std::vector<Vector> starts;
};

// The circles of the solid shapes of the object's rigid-body description;
// none when the body is not static.
void addObstacles(const ovm::ObjectInfo& object, std::vector<Obstacle>& obstacles)
{
    std::string file;
    TiXmlDocument doc;
    const TiXmlElement* root = loadDescription(object, doc, file);
    const TiXmlElement* is_static = root->FirstChildElement("Static");
    if (!is_static || getAttributeString(is_static, "value") != "1")
        return;
    for (const TiXmlElement* shape = root->FirstChildElement("Shape"); shape;
         shape = shape->NextSiblingElement("Shape"))
    {
        if (getAttributeString(shape, "sensor") == "1")
            continue;
        const std::string type = getAttributeString(shape, "type");
        const TiXmlElement* dimensions = shape->FirstChildElement("Dimensions");
        float radius = 0.0f;
        if (type == "box" && dimensions)
            radius =
                0.5f * std::hypot(sizeAttribute(dimensions, "x", file), sizeAttribute(dimensions, "z", file));
        else if (type == "sphere" && dimensions)
            radius = sizeAttribute(dimensions, "radius", file);
        else if (type == "ccylinder" && dimensions)
            radius =
                sizeAttribute(dimensions, "radius", file) + 0.5f * sizeAttribute(dimensions, "length", file);
        else
        {
            // Rays, planes and meshes say nothing about a footprint.
            std::cerr << "make_waypoints: shape of type \"" << type << "\" in " << file << " ignored\n";
            continue;
        }
        // The shape's own offset within the body, then the object's pose.
        const Vector centre = object.transform_.transformPoint(getTransform(shape).getTranslation());
        obstacles.push_back({centre.x_, centre.z_, radius});
    }
}

LevelContents levelContents(const std::string& level)
{
    ovm::LevelData data;
    data.load(level);
    LevelContents contents;
    for (const ovm::ObjectInfo& object : data.getObjectInfo())
    {
        // Start markers never enter the game.
        if (optionalProperty(object, "logic.role", "") == "start_pos")
        {
            contents.starts.push_back(object.transform_.getTranslation());
            continue;
        }
        // Helpers (a camera start, a light direction) have no body.
        if (optionalProperty(object, "type.type", "") == "HelperObject")
            continue;
        if (isWater(object))
            addWater(object, contents.water);
        else
            addObstacles(object, contents.obstacles);
    }
    return contents;
}

float sample(const ovm::Heightfield& terrain, std::int64_t x, std::int64_t z)
{
    x = std::clamp<std::int64_t>(x, 0, terrain.res_x_ - 1);
    z = std::clamp<std::int64_t>(z, 0, terrain.res_z_ - 1);
    return terrain.samples_[static_cast<std::size_t>(z) * terrain.res_x_ + static_cast<std::size_t>(x)];
}

// The steepest rise from the sample to any sample within two steps, the
// ground a cell stands for.
float steepestSlope(const ovm::Heightfield& terrain, std::int64_t x, std::int64_t z)
{
    const float h = sample(terrain, x, z);
    float steepest = 0.0f;
    for (std::int64_t dz = -2; dz <= 2; ++dz)
        for (std::int64_t dx = -2; dx <= 2; ++dx)
        {
            if (dx == 0 && dz == 0)
                continue;
            const float run = terrain.spacing_ * std::sqrt(static_cast<float>(dx * dx + dz * dz));
            steepest = std::max(steepest, std::fabs(sample(terrain, x + dx, z + dz) - h) / run);
        }
    return steepest;
}

void makeGrid(const std::string& level)
{
    const std::string folder = "data/levels/" + level;
    const ovm::Heightfield terrain = ovm::Heightfield::read(folder + "/terrain.hm");
    const LevelContents contents = levelContents(level);
    const std::vector<Obstacle>& obstacles = contents.obstacles;

    const std::uint32_t columns = terrain.res_x_ / 2;
    const std::uint32_t rows = terrain.res_z_ / 2;
    const float spacing = 2.0f * terrain.spacing_;
    std::vector<std::vector<Waypoint>> grid(columns, std::vector<Waypoint>(rows));
    std::size_t passable = 0;
    for (std::uint32_t c = 0; c < columns; ++c)
        for (std::uint32_t r = 0; r < rows; ++r)
        {
            Waypoint& cell = grid[c][r];
            const float x = static_cast<float>(c) * spacing;
            const float z = static_cast<float>(r) * spacing;
            cell.pos = Vector(x, sample(terrain, 2 * c, 2 * r) + WAYPOINT_LIFT, z);
            const bool edge = c == 0 || r == 0 || c + 1 == columns || r + 1 == rows;
            const bool steep = steepestSlope(terrain, 2 * c, 2 * r) > MAX_SLOPE;
            const bool covered = std::any_of(obstacles.begin(), obstacles.end(), [&](const Obstacle& o) {
                return std::hypot(o.x - x, o.z - z) < o.radius + OBSTACLE_CLEARANCE;
            });
            const Vector ground(x, sample(terrain, 2 * c, 2 * r), z);
            const bool deep =
                std::any_of(contents.water.begin(), contents.water.end(),
                            [&](const WaterBox& w) { return w.depthOver(ground) > FORD_DEPTH; });
            cell.value = edge || steep || covered || deep ? WaypointManagerServer::BLOCKED_VALUE : 1;
            passable += cell.value < WaypointManagerServer::BLOCKED_VALUE;
        }
    // Flat ground beyond a level's walls is passable in itself, but a bot
    // sent there drives up the wall or over the level's edge.
    const std::size_t unreachable = WaypointManagerServer::blockUnreachable(grid, spacing, contents.starts);
    passable -= unreachable;
    WaypointManagerServer::save(folder + "/waypoints.bin", spacing, grid,
                                serializer::SOF_WRITE + serializer::SOF_COMPRESSED);
    std::cout << "make_waypoints: " << folder << "/waypoints.bin, " << columns << " x " << rows << " cells "
              << spacing << " m apart, " << passable << " passable (" << unreachable
              << " cut off from the start positions), " << obstacles.size() << " obstacles, "
              << contents.water.size() << " water boxes\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: make_waypoints <top folder> <level> [<level> ...]\n";
        return 2;
    }
    try
    {
        std::filesystem::current_path(argv[1]);
        for (int i = 2; i < argc; ++i)
        {
            if (!ovm::isPlainPathComponent(argv[i]))
                throw Exception("Level name \"") << argv[i] << "\" is not one plain path component";
            makeGrid(argv[i]);
        }
    }
    catch (const Exception& e)
    {
        std::cerr << "make_waypoints: " << e.getMessage() << "\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_waypoints: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
