// Frame time of the clipmap terrain alone: six levels of 127 x 127 vertices
// over a 513 x 513 heightfield of rolling hills with a one-texel-per-quad
// lightmap, rendered by the scene manager into a 640 x 480 off-screen
// surface on whatever GL the display offers (llvmpipe under Xvfb). Each
// iteration moves the camera by half a quad along x, updates every level
// (finest first) and renders one frame with its glFinish, so the figure
// includes the strip refills of the levels that move.
//
// Run from anywhere under xvfb-run:
//   xvfb-run -a -s "-screen 0 1024x768x24" ./bench_clipmap_frame

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <osg/Geode>

#include "../PngEncoder.h"
#include "BenchmarkScene.h"
#include "GlobalParameters.h"
#include "Matrix.h"
#include "client/ClipmapGrid.h"
#include "client/SceneManager.h"
#include "client/TerrainDataClient.h"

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

} // namespace
