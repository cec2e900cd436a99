// Writes the models (".ovm") of the first data tree from primitive meshes:
// "box" (a 1 m crate), "sphere" (a ball of radius 0.5 m) and "block" (a static
// 4 x 2 x 4 m block with a smoke effect on top). Their sizes match the
// rigid-body descriptions of the same names in data/models.
//
//   make_models <output folder>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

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

std::unique_ptr<ovm::Mesh> makeMesh(const std::string& name, float specularity, std::uint32_t hardness)
{
    auto mesh = std::make_unique<ovm::Mesh>();
    mesh->setName(name);
    mesh->setFlags(ovm::OVF_LIGHTING);
    mesh->getTexCoordData().resize(1);
    ovm::Material material;
    material.specular_ = Color(specularity, specularity, specularity, 1.0f);
    material.hardness_ = hardness;
    mesh->setMaterial(material);
    return mesh;
}

// An axis-aligned box centred on the origin; each face has its own four
// vertices so that its normals are flat.
std::unique_ptr<ovm::Mesh> makeBox(const std::string& name, const Vector& size)
{
    auto mesh = makeMesh(name, 0.2f, 16);
    const Vector h = size * 0.5f;
    const Vector normals[6] = {Vector(1, 0, 0),  Vector(-1, 0, 0), Vector(0, 1, 0),
                               Vector(0, -1, 0), Vector(0, 0, 1),  Vector(0, 0, -1)};
    for (const Vector& n : normals)
    {
        // Two axes spanning the face, chosen so that u x v = n (counter-clockwise
        // seen from outside).
        const Vector u = std::fabs(n.y_) > 0.5f ? Vector(n.y_, 0, 0) : cross(Vector(0, 1, 0), n);
        const Vector v = cross(n, u);
        const Vector centre(n.x_ * h.x_, n.y_ * h.y_, n.z_ * h.z_);
        const Vector du(u.x_ * h.x_, u.y_ * h.y_, u.z_ * h.z_);
        const Vector dv(v.x_ * h.x_, v.y_ * h.y_, v.z_ * h.z_);
        const auto base = std::uint16_t(mesh->getVertexData().size());
        addVertex(*mesh, centre - du - dv, n, Vector2d(0, 1));
        addVertex(*mesh, centre + du - dv, n, Vector2d(1, 1));
        addVertex(*mesh, centre + du + dv, n, Vector2d(1, 0));
        addVertex(*mesh, centre - du + dv, n, Vector2d(0, 0));
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            mesh->getIndexData().push_back(std::uint16_t(base + i));
    }
    return mesh;
}

// A latitude-longitude sphere centred on the origin.
std::unique_ptr<ovm::Mesh> makeSphere(const std::string& name, float radius, unsigned slices, unsigned stacks)
{
    auto mesh = makeMesh(name, 0.6f, 48);
    for (unsigned j = 0; j <= stacks; ++j)
    {
        const float theta = PI * float(j) / float(stacks);
        for (unsigned i = 0; i <= slices; ++i)
        {
            const float phi = 2.0f * PI * float(i) / float(slices);
            const Vector n(std::sin(theta) * std::cos(phi), std::cos(theta),
                           -std::sin(theta) * std::sin(phi));
            addVertex(*mesh, n * radius, n, Vector2d(float(i) / float(slices), float(j) / float(stacks)));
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

std::unique_ptr<ovm::Node> makeRoot()
{
    auto root = std::make_unique<ovm::Node>();
    root->setFlags(ovm::OVM_CAST_SHADOW | ovm::OVM_RECEIVE_SHADOW);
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
    mesh->getMeshes().push_back(makeBox("box", Vector(1, 1, 1)));
    return root;
}

std::unique_ptr<ovm::Node> makeSphereModel()
{
    auto root = makeRoot();
    auto* mesh = addNode<ovm::MeshNode>(*root, "sphere_mesh");
    mesh->getMeshes().push_back(makeSphere("sphere", 0.5f, 24, 12));
    return root;
}

std::unique_ptr<ovm::Node> makeBlockModel()
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, "block");
    group->getProperties() = {{"static"}};
    auto* mesh = addNode<ovm::MeshNode>(*group, "block_mesh");
    mesh->getMeshes().push_back(makeBox("block", Vector(4, 2, 4)));
    // Smoke rising from the top: the effect looks along its negated z axis,
    // so z points down for an effect that goes up.
    Matrix top;
    top.setY(Vector(0, 0, 1));
    top.setZ(Vector(0, -1, 0));
    top.setTranslation(Vector(0, 1, 0));
    addNode<ovm::EffectNode>(*group, "smoke", top);
    return root;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    try
    {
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
