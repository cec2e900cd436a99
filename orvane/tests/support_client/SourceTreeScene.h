#pragma once

// A scene test run in the source tree, where the generated models, the
// shaders and the game's settings are: the scene of SceneTestContext.h, lit
// from above left in front of a sky-blue background.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "SavedGlobalParameters.h"
#include "SceneTestContext.h"
#include "scene/SceneManager.h"

class SourceTreeScene : public ::testing::Test
{
protected:
    // The model whose file shows that the generated data was built.
    explicit SourceTreeScene(std::string required_model) : required_model_(std::move(required_model)) {}

    void SetUp() override
    {
        saved_parameters_ = std::make_unique<SavedGlobalParameters>();
        if (!sceneTestContext())
            GTEST_SKIP() << "no display: run under xvfb-run";
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(source);
        ASSERT_TRUE(std::filesystem::exists("data/models/" + required_model_ + ".ovm"))
            << "build the generated_data target";
        setSceneTestParameters();
        saved_clear_colour_ = std::make_unique<SavedClearColour>();
        SceneManager& scene = SceneManager::instance();
        scene.setHooks(SceneManager::Hooks());
        scene.initScene();
        GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", 2);
        scene.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
        scene.setClearColor(Vector(0.45f, 0.6f, 0.8f), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.setAmbient(0.35f);
        scene.setLightDirection(Vector(0.5f, -1.0f, -0.4f));
    }

    void TearDown() override
    {
        saved_clear_colour_.reset();
        forgetCachedFiles();
        if (!previous_.empty())
            std::filesystem::current_path(previous_);
        saved_parameters_.reset();
    }

    static std::string referenceImage(const std::string& relative)
    {
        return std::string(std::getenv("OMBREL_SOURCE_DIR")) + "/" + relative;
    }

private:
    std::string required_model_;
    std::filesystem::path previous_;
    // What the scene's settings and each test set is put back for the tests
    // after it in the same program.
    std::unique_ptr<SavedGlobalParameters> saved_parameters_;
    std::unique_ptr<SavedClearColour> saved_clear_colour_;
};
