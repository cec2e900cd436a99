// Writes the models (".ovm") of the first data tree from primitive meshes,
// with pale textures (uncompressed TGA): "box" (a 1 m crate),
// "sphere" (a ball of radius 0.5 m) and "block" (a static 4 x 2 x 4 m block
// with a smoke effect on top). Their sizes match the rigid-body
// descriptions of the same names in data/models.
//
// With --scene it writes the models of the rendering tests and benchmark
// instead, with their textures (uncompressed TGA): "scene_crate" (textured,
// three levels of detail), "scene_shrub" (instanced, alpha-tested, two
// levels) and "scene_tank" (hull, turret, barrel and eight wheels: the
// triangle load of one tank).
//
//   make_models <model folder> <texture folder>
//   make_models --scene <model folder> <texture folder>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "Exception.h"
#include "ModelBuilder.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

namespace
{
using namespace tools;

std::unique_ptr<ovm::Node> makeBoxModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "box");
    auto* mesh = addNode<ovm::MeshNode>(*group, "box_mesh");
    mesh->getMeshes().push_back(makeBox("box_planks.tga", Vector(1, 1, 1)));
    return root;
}

std::unique_ptr<ovm::Node> makeSphereModel()
{
    auto root = makeRoot();
    auto* mesh = addNode<ovm::MeshNode>(*root, "sphere_mesh");
    mesh->getMeshes().push_back(makeSphere("sphere_rubber.tga", 0.5f, 24, 12));
    return root;
}

std::unique_ptr<ovm::Node> makeBlockModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "block");
    auto* mesh = addNode<ovm::MeshNode>(*group, "block_mesh");
    mesh->getMeshes().push_back(makeBox("block_stone.tga", Vector(4, 2, 4)));
    // Smoke rising from the top: the effect looks along its negated z axis,
    // so z points down for an effect that goes up.
    Matrix top;
    top.setY(Vector(0, 0, 1));
    top.setZ(Vector(0, -1, 0));
    top.setTranslation(Vector(0, 1, 0));
    addNode<ovm::EffectNode>(*group, "smoke", top);
    return root;
}

// A mesh without a texture is drawn plain white and logged as an error, so
// the shapes get one. They stay close to that white (no channel more than
// 9 % below it): the levels' look, and the reference pictures taken of it,
// stay as they were.
void writeShapeTextures(const std::filesystem::path& folder)
{
    // Light stone courses with slightly darker joints.
    writeTga(folder / "block_stone.tga", 64, [](unsigned x, unsigned y) {
        const unsigned offset = (y / 16) % 2 ? 16 : 0;
        if (y % 16 == 0 || (x + offset) % 32 == 0)
            return Color(0.91f, 0.91f, 0.91f);
        const float v = 0.97f + 0.03f * float((x * 11 + y * 7) % 5) / 4.0f;
        return Color(v, v, v * 0.98f);
    });
    // Four boards a side inside a frame, a shade darker at the seams.
    writeTga(folder / "box_planks.tga", 64, [](unsigned x, unsigned y) {
        if (x < 4 || x >= 60 || y < 4 || y >= 60)
            return Color(0.93f, 0.92f, 0.89f);
        if (y % 14 == 4)
            return Color(0.92f, 0.91f, 0.88f);
        const float grain = 0.975f + 0.025f * float((x * 5 + (y / 14) * 3) % 7) / 6.0f;
        return Color(grain, grain * 0.99f, grain * 0.96f);
    });
    // A faint band round the middle, so that a rolling ball is seen to roll.
    writeTga(folder / "sphere_rubber.tga", 32, [](unsigned, unsigned y) {
        return y >= 14 && y < 18 ? Color(0.93f, 0.93f, 0.97f) : Color(1.0f, 1.0f, 1.0f);
    });
}

// The scene models' textures -------------------------------------------

void writeSceneTextures(const std::filesystem::path& folder)
{
    // Orange and grey squares, eight per side.
    writeTga(folder / "scene_checker.tga", 64, [](unsigned x, unsigned y) {
        return ((x / 8 + y / 8) % 2) ? Color(0.9f, 0.5f, 0.1f) : Color(0.6f, 0.6f, 0.6f);
    });
    // Green leaves: a disc of opaque texels with holes, clear outside.
    writeTga(folder / "scene_leaves.tga", 32, [](unsigned x, unsigned y) {
        const float dx = float(x) - 15.5f;
        const float dy = float(y) - 15.5f;
        const bool leaf = dx * dx + dy * dy < 15.0f * 15.0f && ((x * 7 + y * 3) % 5) != 0;
        return Color(0.2f, 0.6f + 0.01f * float(y % 10), 0.15f, leaf ? 1.0f : 0.0f);
    });
    writeTga(folder / "scene_metal.tga", 32, [](unsigned x, unsigned y) {
        const float stripe = (y % 8) < 2 ? 0.35f : 0.5f;
        return Color(stripe, stripe + 0.05f, stripe - 0.05f + 0.002f * float(x));
    });
}

// The scene models ---------------------------------------------------------

std::unique_ptr<ovm::Node> makeCrateModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "crate");
    auto detailed = makeBox("scene_checker.tga", Vector(1, 1, 1));
    detailed->setFlags(ovm::OVF_LIGHTING | ovm::OVF_PP_LIGHTING);
    addLodMesh(*group, "crate_lod1", "lod1", std::move(detailed));
    // A lid that only the nearest level shows.
    addLodMesh(*group, "crate_lid", "lod1", makeSphere("scene_metal.tga", 0.25f, 12, 6, Vector(0, 0.5f, 0)));
    addLodMesh(*group, "crate_lod2", "lod2", makeBox("scene_checker.tga", Vector(1, 1, 1)));
    addLodMesh(*group, "crate_lod3", "lod3", makeBox("scene_metal.tga", Vector(1, 1, 1)));
    return root;
}

// Two crossed upright quads of 1 x 1 m standing on the origin (or one).
std::unique_ptr<ovm::Mesh> makeShrubMesh(unsigned quads)
{
    auto mesh = makeMesh("scene_leaves.tga", 0.0f, 1);
    mesh->setFlags(ovm::OVF_LIGHTING | ovm::OVF_ALPHA_TEST);
    for (unsigned q = 0; q < quads; ++q)
    {
        const Vector across = q == 0 ? Vector(0.5f, 0, 0) : Vector(0, 0, 0.5f);
        const Vector normal = q == 0 ? Vector(0, 0, 1) : Vector(1, 0, 0);
        const auto base = std::uint16_t(mesh->getVertexData().size());
        addVertex(*mesh, Vector() - across, normal, Vector2d(0, 0));
        addVertex(*mesh, across, normal, Vector2d(1, 0));
        addVertex(*mesh, across + Vector(0, 1, 0), normal, Vector2d(1, 1));
        addVertex(*mesh, Vector(0, 1, 0) - across, normal, Vector2d(0, 1));
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            mesh->getIndexData().push_back(std::uint16_t(base + i));
    }
    return mesh;
}

std::unique_ptr<ovm::Node> makeShrubModel()
{
    auto root = makeRoot(ovm::OVM_RECEIVE_SHADOW | ovm::OVM_INSTANCED);
    addLodMesh(*root, "shrub_lod1", "lod1", makeShrubMesh(2));
    addLodMesh(*root, "shrub_lod2", "lod2,lod3", makeShrubMesh(1));
    return root;
}

std::unique_ptr<ovm::Node> makeTankModel()
{
    auto root = makeRoot();
    auto* hull = addNode<ovm::GroupNode>(*root, "hull");
    addLodMesh(*hull, "hull_mesh", "lod1,lod2,lod3",
               makeBox("scene_metal.tga", Vector(3, 1, 5), Vector(0, 0.9f, 0)));
    for (int side = -1; side <= 1; side += 2)
        for (int i = 0; i < 4; ++i)
            addLodMesh(*hull, "wheel_" + std::to_string(side) + "_" + std::to_string(i), "lod1,lod2",
                       makeSphere("scene_metal.tga", 0.45f, 16, 8,
                                  Vector(1.6f * float(side), 0.45f, -1.8f + 1.2f * float(i))));
    Matrix turret_place;
    turret_place.setTranslation(Vector(0, 1.6f, 0.2f));
    auto* turret = addNode<ovm::GroupNode>(*hull, "turret", turret_place);
    addLodMesh(*turret, "turret_mesh", "lod1,lod2,lod3",
               makeSphere("scene_metal.tga", 0.9f, 24, 12, Vector(0, 1.6f, 0.2f)));
    addLodMesh(*turret, "barrel_mesh", "lod1,lod2",
               makeBox("scene_metal.tga", Vector(0.2f, 0.2f, 2.5f), Vector(0, 1.7f, -1.8f)));
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    const bool scene = argc == 4 && std::string(argv[1]) == "--scene";
    if (argc != 3 && !scene)
    {
        std::cerr << "usage: " << argv[0] << " <model folder> <texture folder>\n"
                  << "       " << argv[0] << " --scene <model folder> <texture folder>\n";
        return 2;
    }
    try
    {
        if (scene)
        {
            const std::filesystem::path models(argv[2]);
            const std::filesystem::path textures(argv[3]);
            std::filesystem::create_directories(models);
            std::filesystem::create_directories(textures);
            writeSceneTextures(textures);
            saveModel(*makeCrateModel(), models, "scene_crate");
            saveModel(*makeShrubModel(), models, "scene_shrub");
            saveModel(*makeTankModel(), models, "scene_tank");
            return 0;
        }
        const std::filesystem::path folder(argv[1]);
        const std::filesystem::path textures(argv[2]);
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(textures);
        writeShapeTextures(textures);
        saveModel(*makeBoxModel(), folder, "box");
        saveModel(*makeSphereModel(), folder, "sphere");
        saveModel(*makeBlockModel(), folder, "block");
        return 0;
    }
    catch (const Exception& e)
    {
        std::cerr << "make_models: " << e << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_models: " << e.what() << "\n";
    }
    return 1;
}
