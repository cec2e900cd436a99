#pragma once

#include <filesystem>

#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include "SceneTestContext.h"
#include "scene/SceneManager.h"

// The scene manager of a frame benchmark: an off-screen surface of the given
// size made current, the source folder as working directory (shaders, models)
// and the scene built with the test settings and a sky-blue clear colour.
// Null, with the benchmark skipped, without a display.
inline SceneManager* startBenchmarkScene(benchmark::State& state, int width, int height)
{
    static osg::GraphicsContext* const context = createTestContext(width, height, true);
    if (!context)
    {
        state.SkipWithError("no display: run under xvfb-run");
        return nullptr;
    }
    context->makeCurrent();
    std::filesystem::current_path(OMBREL_SOURCE_DIR_DEFAULT);
    setSceneTestParameters();
    SceneManager& scene = SceneManager::instance();
    scene.initScene();
    scene.setWindowSize(width, height);
    scene.setClearColor(Vector(0.45f, 0.6f, 0.8f), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return &scene;
}
