// The terrain heightfield "terrain.hm": the file loaded as a level's, its
// lookups probed, then built into a game state's physics heightfield with a
// ball dropped onto it for a few steps.

#include <filesystem>
#include <memory>
#include <vector>

#include "Exception.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "objects/GameState.h"
#include "Vector.h"
#include "terrain/TerrainData.h"

namespace
{

const std::string& path()
{
    // Initialised on the first call and kept for the process, so the directory is created once
    // however many inputs run.
    static const std::string file = [] {
        std::filesystem::create_directories(fuzz::prepare() + "data/levels/fuzz");
        return fuzz::prepare() + "data/levels/fuzz/terrain.hm";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareGame();
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    auto terrain = std::make_unique<terrain::TerrainData>();
    try
    {
        terrain->load("fuzz");
    }
    catch (Exception&)
    {
        // A rejected file ends the run here; the unique_ptr frees the terrain and no game state is
        // built.
        return 0;
    }
    const float width = terrain->getHorizontalSpacing() * float(terrain->getResX());
    // Fractions of the width, with -1 and 2 falling outside it: for a width of 8 the positions are
    // -8, 0, 2.96, 4, 8 and 16. The bicubic lookup takes z from the other end, so 2.96 pairs with
    // 5.04.
    for (float at : {-1.0f, 0.0f, 0.37f, 0.5f, 1.0f, 2.0f})
    {
        float height = 0.0f;
        Vector normal;
        terrain->getHeightAndNormal(at * width, at * width, height, normal);
        terrain->getHeightAndNormalBicubic(at * width, (1.0f - at) * width, height, normal);
    }
    for (unsigned lod = 0; lod < 4; ++lod)
    {
        // Index -1 lies just before the grid, and getResX() in the next call just past its last
        // column.
        terrain->getGridHeight(-1, 3, lod);
        terrain->getCoarseHeight(int(terrain->getResX()), 1, lod);
    }

    GameState state;
    // The move leaves terrain null, which is why width was computed before it.
    state.setTerrainData(std::move(terrain), 0);
    fuzz::addBody(state, "ball", "RigidBody", width * 0.5f, 5.0f);
    for (int i = 0; i < 5; ++i)
        state.frameMove(1.0f / 60.0f);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    struct Grid
    {
        std::uint32_t x, z;
        float spacing;
    };
    for (const Grid& grid : {Grid{4, 4, 1.0f}, Grid{5, 5, 2.0f}, Grid{17, 9, 0.5f}})
    {
        std::vector<float> samples(std::size_t(grid.x) * grid.z);
        // Heights repeat every seven samples, from -1.0 at i = 0 up to 2.0 at i = 6.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i % 7) * 0.5f - 1.0f;
        terrain::TerrainData terrain;
        terrain.setHeights(grid.x, grid.z, grid.spacing, samples);
        terrain.save(path());
        out.push_back(readFile(path()));
    }
    return out;
}

} // namespace fuzz
