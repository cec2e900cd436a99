#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Vector.h"
#include "physics/OdeForward.h"

namespace physics
{

// The triangles of a trimesh shape and ODE's collision data built from them.
// ODE reads the two arrays in place, so a Trimesh must outlive every geom made
// from it: trimesh shapes share it through a shared pointer.
class Trimesh
{
public:
    using Face = std::array<std::uint32_t, 3>;

    Trimesh() = default;
    virtual ~Trimesh();

    Trimesh(const Trimesh&) = delete;
    Trimesh& operator=(const Trimesh&) = delete;

    std::vector<Vector>& getVertices() { return vertices_; }
    const std::vector<Vector>& getVertices() const { return vertices_; }
    std::vector<Face>& getFaces() { return faces_; }
    const std::vector<Face>& getFaces() const { return faces_; }

    // Builds ODE's collision data once the arrays are final. Throws Exception
    // for a mesh without faces, a face index beyond the vertex array or a
    // second build.
    void build();
    dTriMeshDataID getTrimeshId() const { return trimesh_id_; }

private:
    std::vector<Vector> vertices_;
    std::vector<Face> faces_;
    dTriMeshDataID trimesh_id_ = nullptr;
};

} // namespace physics
