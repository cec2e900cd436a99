#pragma once

#include <memory>
#include <vector>

#include "ovm/Mesh.h"
#include "ovm/Node.h"

namespace ovm
{

// A node with triangle meshes. Reading bakes the node's scale and transform
// into the meshes and leaves the node itself with the identity transform, so
// its children are placed relative to the mesh node's parent.
class MeshNode : public Node
{
public:
    using Meshes = std::vector<std::unique_ptr<Mesh>>;

    void read(serializer::Serializer& s, const Matrix* parentInverse) override;
    void write(serializer::Serializer& s) const override;
    void accept(NodeVisitor& visitor) override;

    const Meshes& getMeshes() const { return meshes_; }
    Meshes& getMeshes() { return meshes_; }

private:
    Meshes meshes_;
};

} // namespace ovm
