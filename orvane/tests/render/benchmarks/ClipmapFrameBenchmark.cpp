// Frame time of the clipmap terrain alone: six levels of 127 x 127 vertices
// over a 513 x 513 heightfield of rolling hills with a one-texel-per-quad
// lightmap, rendered by the scene manager into a 640 x 480 off-screen
// surface on whatever GL the display offers (llvmpipe under Xvfb). Each
// iteration moves the camera by half a quad along x, updates every level
// (finest first) and renders one frame with its glFinish, so the figure
// includes the strip refills of the levels that move.
//
// BM_ShippedLevelFrame draws a shipped level (generated_data built) as the
// client does, through the terrain visual with the settings of
// config_client.xml: detail textures and, with the argument 1, the three
// layers of scattered grass. The camera flies 10 m above the ground along
// the level's diagonal, half a quad per frame; the placers move every fifth
// frame, as their 0.1 s task would at 50 frames per second. With the third
// argument 1 the settings are those the graphics check fits to a software
// renderer (no grass then); the counters give the triangles the scene drew
// and the process's processor time per frame, renderer threads included.
//
// Run from anywhere under xvfb-run:
//   xvfb-run -a -s "-screen 0 1024x768x24" ./bench_clipmap_frame

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <GL/gl.h>
#include <osg/Geode>

#include "../PngEncoder.h"
#include "../ShippedTerrain.h"
#include "BenchmarkScene.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "render/LoweredSettings.h"
#include "render/SoftwareRendererSettings.h"
#include "Matrix.h"
#include "terrain/ClipmapGrid.h"
#include "instancing/InstancePlacer.h"
#include "scene/SceneManager.h"
#include "terrain/TerrainDataClient.h"
#include "terrain/TerrainVisual.h"
#include "ovm/LevelData.h"

namespace
{

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr unsigned RES = 513;
constexpr float SPACING = 2.0f;
constexpr int LEVELS = 6;

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

void BM_ClipmapFrame(benchmark::State& state)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("terrain.grid_size", 4);
    p.set<float>("terrain.morph_region_percentage", 0.3f);
    p.set<unsigned>("terrain.start_grid", 0);
    p.set<unsigned>("terrain.num_grids", LEVELS);
    SceneManager* started = startBenchmarkScene(state, WIDTH, HEIGHT);
    if (!started)
        return;
    SceneManager& scene = *started;

    std::vector<float> heights;
    for (unsigned z = 0; z < RES; ++z)
        for (unsigned x = 0; x < RES; ++x)
            heights.push_back(12.0f * std::sin(float(x) * 0.05f) * std::cos(float(z) * 0.04f));
    auto terrain = std::make_unique<terrain::TerrainDataClient>();
    terrain->setHeights(RES, RES, SPACING, heights);
    const std::filesystem::path maps = std::filesystem::temp_directory_path() / "ombrel-clipmap-bench";
    std::filesystem::create_directories(maps);
    writeFile(maps / "lm_color.png", png_fixture::encodePng(RES, RES, 3, [](unsigned x, unsigned z) {
                  return png_fixture::Pixel{std::uint8_t(x), std::uint8_t(z), 90, 255};
              }));
    writeFile(maps / "detail.png", png_fixture::encodePng(RES, RES, 4, [](unsigned, unsigned) {
                  return png_fixture::Pixel{0xf0, 0, 0, 0};
              }));
    terrain->loadClientMaps(maps.string() + "/");
    std::filesystem::remove_all(maps);

    terrain::ClipmapGrid::setTerrainData(terrain.get());
    std::vector<osg::ref_ptr<terrain::ClipmapGrid>> grids;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->getOrCreateStateSet()->addUniform(new osg::Uniform("colormap", 0));
    geode->getOrCreateStateSet()->addUniform(new osg::Uniform("colormap_next_lvl", 1));
    for (int l = 0; l < LEVELS; ++l)
    {
        grids.push_back(new terrain::ClipmapGrid(l, l ? grids.back().get() : nullptr));
        if (l)
            grids[std::size_t(l) - 1]->setCoarserGrid(grids.back().get());
        geode->addDrawable(grids.back().get());
    }
    scene.getDefaultGroup()->addChild(geode.get());

    float x = 200.0f;
    for (auto _ : state)
    {
        x += 0.5f * SPACING;
        if (x > 800.0f)
            x = 200.0f;
        Matrix camera;
        camera.loadOrientation(Vector(1.0f, -0.3f, 0.4f), Vector(0, 1, 0));
        camera.setTranslation(Vector(x, 30.0f, 500.0f));
        scene.getCamera().setTransform(camera);
        for (auto& grid : grids)
            grid->update();
        scene.render();
        glFinish();
    }
    scene.getDefaultGroup()->removeChild(geode.get());
    geode = nullptr;
    grids.clear();
    terrain::ClipmapGrid::setTerrainData(nullptr);
}
BENCHMARK(BM_ClipmapFrame)->Unit(benchmark::kMillisecond);

const char* const SHIPPED_LEVELS[] = {"training_ground", "relay_ridge"};

// Processor seconds of the whole process: the frame's main-thread work and
// what the software renderer's own threads rasterise.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ShippedLevelFrame(benchmark::State& state)
{
    const std::string level_name = SHIPPED_LEVELS[state.range(0)];
    const bool grass = state.range(1) != 0;
    const bool software = state.range(2) != 0;
    SceneManager* started = startBenchmarkScene(state, WIDTH, HEIGHT);
    if (!started)
        return;
    SceneManager& scene = *started;
    useClientTerrainSettings();
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("terrain.num_grids", LEVELS);
    if (!grass)
    {
        p.set<unsigned>("instances.num_layers", 0);
        p.set<std::vector<float>>("instances.density_factor", {});
    }
    if (software)
    {
        // The off-screen surface has no multisampling to switch off.
        p.set<unsigned>("client.graphics.fsaa_samples", 0);
        SoftwareRendererSettings::fit("llvmpipe");
    }

    auto terrain = std::make_unique<terrain::TerrainDataClient>();
    ovm::LevelData level;
    try
    {
        terrain->load(level_name);
        level.load(level_name);
    }
    catch (Exception& e)
    {
        state.SkipWithError(("build the generated_data target: " + e.getMessage()).c_str());
        return;
    }
    osg::ref_ptr<terrain::TerrainVisual> visual = new terrain::TerrainVisual;
    visual->createGrids(terrain.get());
    visual->initStateSet(level.getDetailTextures(), level_name);

    const float size = terrain->getHorizontalSpacing() * float(terrain->getResX());
    const float step = 0.5f * terrain->getHorizontalSpacing();
    float along = 0.2f * size;
    unsigned frame = 0;
    double triangles = 0.0;
    const double cpu_start = processCpuSeconds();
    for (auto _ : state)
    {
        along += step;
        if (along > 0.8f * size)
            along = 0.2f * size;
        float ground = 0.0f;
        Vector normal;
        terrain->getHeightAndNormal(along, along, ground, normal);
        Matrix camera;
        camera.loadOrientation(Vector(1.0f, -0.15f, 1.0f), Vector(0, 1, 0));
        camera.setTranslation(Vector(along, ground + 10.0f, along));
        scene.getCamera().setTransform(camera);
        if (frame++ % 5 == 0)
            for (const auto& placer : visual->getPlacers())
                if (placer)
                    placer->update(0.1f);
        // The update traversal moves the levels (the visual's callback).
        scene.render();
        glFinish();
        triangles += scene.updateStatistics();
    }
    const double frames = double(state.iterations());
    state.counters["triangles"] = triangles / frames;
    state.counters["cpu_ms"] = 1000.0 * (processCpuSeconds() - cpu_start) / frames;
    state.SetLabel(level_name + (grass ? " with grass" : " terrain only") +
                   (software ? ", software renderer" : ""));
    visual->removeFromScene();
    visual = nullptr;
    terrain::ClipmapGrid::setTerrainData(nullptr);
    if (software)
    {
        SoftwareRendererSettings::fit("");
        lowered_settings::reset();
    }
}
BENCHMARK(BM_ShippedLevelFrame)
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
