// Frame time of a scene with 16 tanks' worth of models (the generated
// "scene_tank": hull, turret, barrel and eight wheels) and 200 instanced
// shrubs, rendered by the scene manager into a 640 x 480 off-screen surface
// on whatever GL the display offers (llvmpipe under Xvfb). Each iteration is
// one SceneManager::render with its glFinish.
//
// Counters: primitives, what the scene manager's statistics count per frame.
//
// Run from anywhere under xvfb-run with the generated data built:
//   xvfb-run -a -s "-screen 0 1024x768x24" ./bench_scene_frame

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <GL/gl.h>

#include "BenchmarkScene.h"
#include "GlobalParameters.h"
#include "Matrix.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"

namespace
{

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int TANKS = 16;
constexpr int SHRUBS = 200;

void BM_SceneFrame(benchmark::State& state)
{
    SceneManager* started = startBenchmarkScene(state, WIDTH, HEIGHT);
    if (!started)
        return;
    SceneManager& scene = *started;
    GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", 2);
    scene.setAmbient(0.35f);

    std::vector<osg::ref_ptr<OsgNodeWrapper>> models;
    for (int i = 0; i < TANKS; ++i)
        models.push_back(placeModel("scene_tank",
                                    Vector(8.0f * float(i % 4) - 12.0f, 0.0f, -8.0f * float(i / 4)),
                                    0.4f * float(i), 0));
    for (int i = 0; i < SHRUBS; ++i)
        models.push_back(placeModel(
            "scene_shrub",
            Vector(std::fmod(float(i) * 7.3f, 40.0f) - 20.0f, 0.0f, -std::fmod(float(i) * 3.1f, 36.0f)),
            float(i), 0));
    Matrix camera;
    camera.loadOrientation(Vector(0.0f, -0.4f, -1.0f), Vector(0, 1, 0));
    camera.setTranslation(Vector(0.0f, 12.0f, 14.0f));
    scene.getCamera().setTransform(camera);

    for (auto _ : state)
    {
        scene.render();
        glFinish();
    }
    state.counters["primitives"] = scene.updateStatistics();
    for (auto& model : models)
        model->removeFromScene();
}
BENCHMARK(BM_SceneFrame)->Unit(benchmark::kMillisecond);

} // namespace
