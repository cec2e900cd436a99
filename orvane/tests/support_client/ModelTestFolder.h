#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "InTemporaryFolder.h"
#include "Matrix.h"
#include "SceneTestContext.h"
#include "scene/SceneManager.h"
#include "ovm/GroupNode.h"
#include "ovm/Mesh.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

// A temporary working folder with the project's shaders, in which a test
// writes the model files it loads, and a scene to load them into. Model
// caches live for the whole test program, so every test names its models
// apart.
class ModelTestFolder : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        if (!sceneTestContext())
            GTEST_SKIP() << "no display: run under xvfb-run";
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        source_ = source;
        std::filesystem::create_directories("data/models");
        std::filesystem::copy(source_ / "data/shaders", "data/shaders",
                              std::filesystem::copy_options::recursive);
        setSceneTestParameters();
        GlobalParameters::instance().set<bool>("client.shadows.enabled", false);
        SceneManager::instance().setHooks(SceneManager::Hooks());
        SceneManager::instance().initScene();
        // The capability check may lower it; the tests choose their own.
        GlobalParameters::instance().set<unsigned>("client.graphics.shader_quality", 2);
    }

    void TearDown() override
    {
        forgetCachedFiles();
        InTemporaryFolder::TearDown();
    }

    // A lit, textureless triangle pair (a unit quad in the x-y plane).
    static std::unique_ptr<ovm::Mesh> quadMesh(std::uint16_t flags,
                                               const std::string& texture = std::string())
    {
        auto mesh = std::make_unique<ovm::Mesh>();
        mesh->setFlags(flags);
        mesh->setTextureName(texture);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const unsigned sets = (flags & ovm::OVF_LIGHT_MAP) ? 2 : 1;
        mesh->getTexCoordData().resize(sets);
        for (const auto& c : corners)
        {
            mesh->getVertexData().push_back(Vector(c[0], c[1], 0));
            mesh->getNormalData().push_back(Vector(0, 0, 1));
            mesh->getTangentData().push_back(Vector(1, 0, 0));
            mesh->getBiTangentData().push_back(Vector(0, 1, 0));
            for (unsigned s = 0; s < sets; ++s)
                mesh->getTexCoordData()[s].push_back(Vector2d(c[0], c[1]));
        }
        mesh->getIndexData() = {0, 1, 2, 0, 2, 3};
        if (flags & ovm::OVF_BUMP_MAP)
            mesh->setBumpValues(0.04f, 0.5f);
        return mesh;
    }

    static std::unique_ptr<ovm::Node> root(std::uint16_t flags)
    {
        auto node = std::make_unique<ovm::Node>();
        node->setFlags(flags);
        node->setLodClass("default");
        return node;
    }

    template<class T>
    static T* add(ovm::Node& parent, const std::string& name, const std::string& groups = std::string())
    {
        auto node = std::make_unique<T>();
        node->setName(name);
        node->getProperties() = ovm::Node::parseProperties(groups);
        return static_cast<T*>(parent.addChild(std::move(node)));
    }

    static void saveModel(const ovm::Node& model, const std::string& name)
    {
        model.saveToFile("data/models/" + name + ".ovm");
    }

    std::filesystem::path source_;
};
