// Writes the models (".ovm") of the first data tree from primitive meshes:
// "box" (a 1 m crate), "sphere" (a ball of radius 0.5 m) and "block" (a static
// 4 x 2 x 4 m block with a smoke effect on top). Their sizes match the
// rigid-body descriptions of the same names in data/models.
//
// With --scene it writes the models of the rendering tests and benchmark
// instead, with their textures (uncompressed TGA): "scene_crate" (textured,
// three levels of detail), "scene_shrub" (instanced, alpha-tested, two
// levels) and "scene_tank" (hull, turret, barrel and eight wheels: the
// triangle load of one tank).
//
//   make_models <output folder>
//   make_models --scene <model folder> <texture folder>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "Color.h"
#include "Exception.h"
#include "FileReplacement.h"
#include "Matrix.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

namespace
{
constexpr float PI = 3.14159265f;

void addVertex(ovm::Mesh& mesh, const Vector& position, const Vector& normal, const Vector2d& uv)
{
    mesh.getVertexData().push_back(position);
    mesh.getNormalData().push_back(normal);
    mesh.getTexCoordData()[0].push_back(uv);
}

// A mesh's name is the shader pair that draws it; empty means "default".
std::unique_ptr<ovm::Mesh> makeMesh(const std::string& texture, float specularity, std::uint32_t hardness)
{
    auto mesh = std::make_unique<ovm::Mesh>();
    mesh->setTextureName(texture);
    mesh->setFlags(ovm::OVF_LIGHTING | ovm::OVF_TWO_SIDED);
    mesh->getTexCoordData().resize(1);
    ovm::Material material;
    material.specular_ = Color(specularity, specularity, specularity, 1.0f);
    material.hardness_ = hardness;
    mesh->setMaterial(material);
    return mesh;
}

// An axis-aligned box centred on the origin; each face has its own four
// vertices so that its normals are flat.
std::unique_ptr<ovm::Mesh> makeBox(const std::string& texture, const Vector& size,
                                   const Vector& centre = Vector())
{
    auto mesh = makeMesh(texture, 0.2f, 16);
    const Vector h = size * 0.5f;
    const Vector normals[6] = {Vector(1, 0, 0),  Vector(-1, 0, 0), Vector(0, 1, 0),
                               Vector(0, -1, 0), Vector(0, 0, 1),  Vector(0, 0, -1)};
    for (const Vector& n : normals)
    {
        // Two axes spanning the face, chosen so that u x v = n (counter-clockwise
        // seen from outside).
        const Vector u = std::fabs(n.y_) > 0.5f ? Vector(n.y_, 0, 0) : cross(Vector(0, 1, 0), n);
        const Vector v = cross(n, u);
        const Vector face(centre.x_ + n.x_ * h.x_, centre.y_ + n.y_ * h.y_, centre.z_ + n.z_ * h.z_);
        const Vector du(u.x_ * h.x_, u.y_ * h.y_, u.z_ * h.z_);
        const Vector dv(v.x_ * h.x_, v.y_ * h.y_, v.z_ * h.z_);
        const auto base = std::uint16_t(mesh->getVertexData().size());
        addVertex(*mesh, face - du - dv, n, Vector2d(0, 1));
        addVertex(*mesh, face + du - dv, n, Vector2d(1, 1));
        addVertex(*mesh, face + du + dv, n, Vector2d(1, 0));
        addVertex(*mesh, face - du + dv, n, Vector2d(0, 0));
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            mesh->getIndexData().push_back(std::uint16_t(base + i));
    }
    return mesh;
}

// A latitude-longitude sphere centred on the origin.
std::unique_ptr<ovm::Mesh> makeSphere(const std::string& texture, float radius, unsigned slices,
                                      unsigned stacks, const Vector& centre = Vector())
{
    auto mesh = makeMesh(texture, 0.6f, 48);
    for (unsigned j = 0; j <= stacks; ++j)
    {
        const float theta = PI * float(j) / float(stacks);
        for (unsigned i = 0; i <= slices; ++i)
        {
            const float phi = 2.0f * PI * float(i) / float(slices);
            const Vector n(std::sin(theta) * std::cos(phi), std::cos(theta),
                           -std::sin(theta) * std::sin(phi));
            addVertex(*mesh, centre + n * radius, n,
                      Vector2d(float(i) / float(slices), float(j) / float(stacks)));
        }
    }
    const unsigned row = slices + 1;
    for (unsigned j = 0; j < stacks; ++j)
        for (unsigned i = 0; i < slices; ++i)
        {
            const auto a = std::uint16_t(j * row + i);
            const auto b = std::uint16_t(a + row);
            for (std::uint16_t index :
                 {a, b, std::uint16_t(b + 1), a, std::uint16_t(b + 1), std::uint16_t(a + 1)})
                mesh->getIndexData().push_back(index);
        }
    return mesh;
}

std::unique_ptr<ovm::Node> makeRoot(std::uint16_t flags = ovm::OVM_CAST_SHADOW | ovm::OVM_RECEIVE_SHADOW)
{
    auto root = std::make_unique<ovm::Node>();
    root->setFlags(flags);
    // The distances of "lod_class.default" in config_client.xml.
    root->setLodClass("default");
    return root;
}

template<class T>
T* addNode(ovm::Node& parent, const std::string& name, const Matrix& modelSpace = Matrix())
{
    auto node = std::make_unique<T>();
    node->setName(name);
    node->setAbsoluteTransform(modelSpace);
    return static_cast<T*>(parent.addChild(std::move(node)));
}

void save(const ovm::Node& root, const std::filesystem::path& folder, const std::string& name)
{
    // Replaced whole, so that a reader never sees half a file.
    const std::filesystem::path target = folder / (name + ".ovm");
    replaceFile(target.string(), [&root](const std::string& temporary) { root.saveToFile(temporary); });
    std::cout << "Wrote " << target.string() << "\n";
}

std::unique_ptr<ovm::Node> makeBoxModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "box");
    auto* mesh = addNode<ovm::MeshNode>(*group, "box_mesh");
    mesh->getMeshes().push_back(makeBox("", Vector(1, 1, 1)));
    return root;
}

std::unique_ptr<ovm::Node> makeSphereModel()
{
    auto root = makeRoot();
    auto* mesh = addNode<ovm::MeshNode>(*root, "sphere_mesh");
    mesh->getMeshes().push_back(makeSphere("", 0.5f, 24, 12));
    return root;
}

std::unique_ptr<ovm::Node> makeBlockModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "block");
    group->getProperties() = {{"static"}};
    auto* mesh = addNode<ovm::MeshNode>(*group, "block_mesh");
    mesh->getMeshes().push_back(makeBox("", Vector(4, 2, 4)));
    // Smoke rising from the top: the effect looks along its negated z axis,
    // so z points down for an effect that goes up.
    Matrix top;
    top.setY(Vector(0, 0, 1));
    top.setZ(Vector(0, -1, 0));
    top.setTranslation(Vector(0, 1, 0));
    addNode<ovm::EffectNode>(*group, "smoke", top);
    return root;
}
// The scene models' textures -------------------------------------------

// Uncompressed 32-bit TGA, rows from the bottom; pixel(x, y) gives RGBA.
template<class Pixel>
void writeTga(const std::filesystem::path& path, unsigned size, Pixel pixel)
{
    replaceFile(path.string(), [&](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary);
        const unsigned char header[18] = {0,
                                          0,
                                          2,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          static_cast<unsigned char>(size & 0xff),
                                          static_cast<unsigned char>(size >> 8),
                                          static_cast<unsigned char>(size & 0xff),
                                          static_cast<unsigned char>(size >> 8),
                                          32,
                                          8};
        out.write(reinterpret_cast<const char*>(header), sizeof(header));
        for (unsigned y = 0; y < size; ++y)
            for (unsigned x = 0; x < size; ++x)
            {
                const Color c = pixel(x, y);
                const auto byte = [](float v) {
                    return static_cast<char>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
                };
                const char bgra[4] = {byte(c.b_), byte(c.g_), byte(c.r_), byte(c.a_)};
                out.write(bgra, 4);
            }
        if (!out)
            throw Exception("Cannot write ") << temporary;
    });
    std::cout << "Wrote " << path.string() << "\n";
}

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

ovm::MeshNode* addLodMesh(ovm::Node& parent, const std::string& name, const std::string& lod_groups,
                          std::unique_ptr<ovm::Mesh> mesh)
{
    auto* node = addNode<ovm::MeshNode>(parent, name);
    node->getProperties() = ovm::Node::parseProperties(lod_groups);
    node->getMeshes().push_back(std::move(mesh));
    return node;
}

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
    if (argc != 2 && !scene)
    {
        std::cerr << "usage: " << argv[0] << " <output folder>\n"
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
            save(*makeCrateModel(), models, "scene_crate");
            save(*makeShrubModel(), models, "scene_shrub");
            save(*makeTankModel(), models, "scene_tank");
            return 0;
        }
        const std::filesystem::path folder(argv[1]);
        std::filesystem::create_directories(folder);
        save(*makeBoxModel(), folder, "box");
        save(*makeSphereModel(), folder, "sphere");
        save(*makeBlockModel(), folder, "block");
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
