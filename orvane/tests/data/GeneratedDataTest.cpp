#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "Matrix.h"
#include "Vector.h"
#include "ovm/LevelData.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"
#include "physics/OdeModelLoader.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "terrain/TerrainData.h"

// The data tree the build generates and the repository holds, read with the
// project's own loaders from the top of the source tree, where both programs
// run.
class GeneratedDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(nullptr, source) << "OMBREL_SOURCE_DIR is not set";
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(source);
    }

    void TearDown() override { std::filesystem::current_path(previous_); }

    std::filesystem::path previous_;
};

// The property's text, or "" when the object has none.
std::string propertyOf(const ovm::ObjectInfo& object, const std::string& key)
{
    const LocalParameters& properties = object.properties_;
    return properties.findCacheOfKey(key) != properties.getCaches().end() ? *properties.get<std::string>(key)
                                                                          : std::string();
}

// Helpers (a start camera, a light direction) are places the client reads
// off the level: no body, no model, and anywhere above the ground.
bool isHelper(const ovm::ObjectInfo& object) { return propertyOf(object, "type.type") == "HelperObject"; }

// The terrain's height under the point, which must lie inside the level.
float groundUnder(const terrain::TerrainData& terrain, const Vector& p)
{
    const float extent = float(terrain.getResX() - 1) * terrain.getHorizontalSpacing();
    EXPECT_GT(p.x_, 0.0f);
    EXPECT_LT(p.x_, extent);
    EXPECT_GT(p.z_, 0.0f);
    EXPECT_LT(p.z_, extent);
    float ground = 0.0f;
    Vector normal;
    terrain.getHeightAndNormal(p.x_, p.z_, ground, normal);
    return ground;
}

TEST_F(GeneratedDataTest, ConfigurationFilesLoadCompletely)
{
    GlobalParameters& params = GlobalParameters::instance();
    for (const char* file : {"config_client.xml", "config_common.xml", "config_server.xml"})
        EXPECT_TRUE(params.loadParameters(file)) << file;
    const physics::OdeSimulator::Settings settings = physics::OdeSimulator::Settings::fromGlobalParameters();
    EXPECT_GT(settings.gravity, 0.0f);
    EXPECT_FALSE(*params.get<bool>("dev.disable_instancing"));

    // Settings the engine reads without a default: rates and fractions must be
    // positive for the game to run at all.
    for (const char* key :
         {"physics.fps", "physics.time_scale", "physics.proxy_interpolation_speed_pos",
          "physics.proxy_interpolation_speed_orientation", "physics.proxy_interpolation_speed_vel",
          "physics.proxy_interpolation_speed_ang_vel", "physics.proxy_warp_threshold",
          "profiler.hide_threshold"})
        EXPECT_GT(*params.get<float>(key), 0.0f) << key;
    EXPECT_GT(*params.get<unsigned>("server.network.max_input_deque_size"), 0u);
    for (const char* prefix : {"client", "server"})
    {
        const std::string p = prefix;
        EXPECT_EQ("log_" + p + ".txt", *params.get<std::string>(p + ".log.filename"));
        EXPECT_NO_THROW(params.get<bool>(p + ".log.append"));
        EXPECT_NO_THROW(params.get<std::string>(p + ".log.debug_classes"));
        EXPECT_NO_THROW(params.get<bool>(p + ".log.always_flush"));
    }
}

TEST_F(GeneratedDataTest, FirstLevelLoadsWithItsObjectsOnTheTerrain)
{
    ovm::LevelData level;
    level.load("training_ground");
    terrain::TerrainData terrain;
    terrain.load("training_ground");

    EXPECT_EQ(257u, terrain.getResX());
    EXPECT_EQ(257u, terrain.getResZ());
    EXPECT_LE(terrain.getMinHeight(), terrain.getMaxHeight());
    EXPECT_FALSE(level.getProperties().get<std::vector<std::string>>("metadata.valid_gamemodes")->empty());

    ASSERT_GE(level.getObjectInfo().size(), 3u);
    for (const ovm::ObjectInfo& object : level.getObjectInfo())
    {
        if (isHelper(object))
            continue;
        SCOPED_TRACE(object.name_);
        const Vector p = object.transform_.getTranslation();
        const float ground = groundUnder(terrain, p);
        // Placed on the ground or just above it, never inside the terrain.
        EXPECT_GE(p.y_, ground);
        EXPECT_LT(p.y_, ground + 3.0f);
    }
}

TEST_F(GeneratedDataTest, EveryObjectOfTheLevelHasAModelAndARigidBody)
{
    ovm::LevelData level;
    level.load("training_ground");
    // Start positions are markers the server reads off the level: they have a
    // rigid body for their area but never enter the game, so no visual model.
    std::set<std::string> names;
    std::set<std::string> markers;
    for (const ovm::ObjectInfo& object : level.getObjectInfo())
        if (!isHelper(object))
            (propertyOf(object, "logic.role") == "start_pos" ? markers : names).insert(object.name_);
    EXPECT_FALSE(markers.empty());

    physics::OdeSimulator simulator("generated_data", physics::OdeSimulator::Settings());
    for (const std::string& name : markers)
    {
        SCOPED_TRACE(name);
        physics::OdeRigidBody* body = physics::OdeModelLoader::instance().instantiateModel(&simulator, name);
        ASSERT_NE(nullptr, body);
        EXPECT_FALSE(body->getGeoms().empty());
    }
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const std::unique_ptr<ovm::Node> model = ovm::Node::loadFromFile("data/models/" + name + ".ovm");
        std::size_t meshes = 0;
        std::function<void(const ovm::Node&)> count = [&](const ovm::Node& node) {
            if (const auto* m = dynamic_cast<const ovm::MeshNode*>(&node))
                meshes += m->getMeshes().size();
            for (const auto& child : node.getChildren())
                count(*child);
        };
        count(*model);
        EXPECT_GT(meshes, 0u);

        physics::OdeRigidBody* body = physics::OdeModelLoader::instance().instantiateModel(&simulator, name);
        ASSERT_NE(nullptr, body);
        EXPECT_FALSE(body->getGeoms().empty());
    }
}

// Before a player's tank spawns the view is the level's start camera; without
// one it sits at the corner (0, 0) looking out of the level. Every start
// camera of a shipped level stands above the ground inside the level, is a
// rotation (no skew or scale) and looks down toward the level's middle.
TEST_F(GeneratedDataTest, StartCamerasLookDownOntoTheirLevel)
{
    std::set<std::string> with_camera;
    for (const auto& folder : std::filesystem::directory_iterator("data/levels"))
    {
        const std::string name = folder.path().filename().string();
        if (!std::filesystem::is_regular_file(folder.path() / "objects.xml"))
            continue;
        SCOPED_TRACE(name);
        ovm::LevelData level;
        level.load(name);
        terrain::TerrainData terrain;
        terrain.load(name);
        const float extent = float(terrain.getResX() - 1) * terrain.getHorizontalSpacing();
        for (const ovm::ObjectInfo& object : level.getObjectInfo())
        {
            if (propertyOf(object, "logic.role") != "start_camera")
                continue;
            with_camera.insert(name);
            EXPECT_TRUE(isHelper(object));
            const Matrix& m = object.transform_;
            const Vector x = m.getX(), y = m.getY(), z = m.getZ();
            for (const Vector& axis : {x, y, z})
                EXPECT_NEAR(axis.length(), 1.0f, 1e-3f);
            EXPECT_NEAR(dot(x, y), 0.0f, 1e-3f);
            EXPECT_NEAR(dot(y, z), 0.0f, 1e-3f);
            EXPECT_NEAR(dot(z, x), 0.0f, 1e-3f);
            EXPECT_GT(y.y_, 0.0f) << "upside down";

            const Vector p = m.getTranslation();
            EXPECT_GT(p.y_, groundUnder(terrain, p) + 5.0f);

            // The camera looks along its negative z axis.
            const Vector view = -z;
            EXPECT_LT(view.y_, 0.0f);
            Vector to_middle(0.5f * extent - p.x_, 0.0f, 0.5f * extent - p.z_);
            Vector flat(view.x_, 0.0f, view.z_);
            to_middle.normalize();
            flat.normalize();
            EXPECT_GT(dot(flat, to_middle), 0.9f);
        }
    }
    for (const char* level : {"crater", "relay_ridge", "soccer_pitch", "training_ground"})
        EXPECT_EQ(with_camera.count(level), 1u) << level;
}
