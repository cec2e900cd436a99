// Building blocks of the model tools: meshes of primitive shapes, model
// roots and nodes, TGA textures, and writing a model file whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Color.h"
#include "Matrix.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

namespace tools
{
constexpr float PI = 3.14159265f;

void addVertex(ovm::Mesh& mesh, const Vector& position, const Vector& normal, const Vector2d& uv);

// A mesh's name is the shader pair that draws it; empty means "default".
std::unique_ptr<ovm::Mesh> makeMesh(const std::string& texture, float specularity, std::uint32_t hardness);

// An axis-aligned box centred on `centre`; each face has its own four
// vertices so that its normals are flat.
std::unique_ptr<ovm::Mesh> makeBox(const std::string& texture, const Vector& size,
                                   const Vector& centre = Vector());

// A latitude-longitude sphere centred on `centre`.
std::unique_ptr<ovm::Mesh> makeSphere(const std::string& texture, float radius, unsigned slices,
                                      unsigned stacks, const Vector& centre = Vector());

// Two triangles for each cell of a grid of (columns + 1) x (rows + 1)
// vertices stored row by row; the grid is the last thing added to the mesh
// and starts at its first vertex.
void addGridTriangles(ovm::Mesh& mesh, unsigned columns, unsigned rows);

// The mesh with its vertices moved by a rigid transform and its normals
// turned with them: a part placed askew.
std::unique_ptr<ovm::Mesh> transformed(std::unique_ptr<ovm::Mesh> mesh, const Matrix& transform);

// A model root of the level-of-detail class "default".
std::unique_ptr<ovm::Node> makeRoot(std::uint16_t flags = ovm::OVM_CAST_SHADOW | ovm::OVM_RECEIVE_SHADOW);

template<class T>
T* addNode(ovm::Node& parent, const std::string& name, const Matrix& modelSpace = Matrix())
{
    auto node = std::make_unique<T>();
    node->setName(name);
    node->setAbsoluteTransform(modelSpace);
    return static_cast<T*>(parent.addChild(std::move(node)));
}

// A mesh node shown in the given level-of-detail groups ("lod1,lod2").
ovm::MeshNode* addLodMesh(ovm::Node& parent, const std::string& name, const std::string& lod_groups,
                          std::unique_ptr<ovm::Mesh> mesh);

// Writes <folder>/<name>.ovm, replaced whole so that a reader never sees half a file.
void saveModel(const ovm::Node& root, const std::filesystem::path& folder, const std::string& name);

// Uncompressed 32-bit TGA, rows from the bottom; pixel(x, y) gives RGBA.
void writeTga(const std::filesystem::path& path, unsigned size,
              const std::function<Color(unsigned, unsigned)>& pixel);
void writeTga(const std::filesystem::path& path, unsigned width, unsigned height,
              const std::function<Color(unsigned, unsigned)>& pixel);

// Uncompressed 32-bit DDS without mipmaps, for the data the game names with
// ".dds". Rows are stored from the top, as DDS files are and as the client
// reads them (it flips them on loading); pixel(x, y) has y = 0 at the bottom
// as for the TGA.
void writeDds(const std::filesystem::path& path, unsigned width, unsigned height,
              const std::function<Color(unsigned, unsigned)>& pixel);
} // namespace tools
