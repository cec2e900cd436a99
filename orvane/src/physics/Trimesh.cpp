/*
 * Checks a triangle list and hands it to ODE as collision data, which the destructor frees. Fill
 * both arrays first, then call build once; resizing them afterwards would leave ODE with pointers
 * to freed memory.
 */
#include "physics/Trimesh.h"

#include <limits>

#include <ode/ode.h>

#include "Exception.h"

namespace physics
{

static_assert(sizeof(Vector) == 3 * sizeof(float), "ODE reads vertices as packed float triples");
static_assert(sizeof(Trimesh::Face) == 3 * sizeof(dTriIndex), "ODE reads faces as packed index triples");

Trimesh::~Trimesh()
{
    if (trimesh_id_)
        dGeomTriMeshDataDestroy(trimesh_id_);
}

void Trimesh::build()
{
    if (trimesh_id_)
        throw Exception("Trimesh collision data built twice");
    if (faces_.empty())
        throw Exception("Trimesh without faces");
    // ODE takes the counts as int, and the faces as a number of indices, three to a face:
    // 2147483647 / 3 allows 715827882 faces.
    if (vertices_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        faces_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3))
        throw Exception("Trimesh too large: ")
            << vertices_.size() << " vertices, " << faces_.size() << " faces";
    // ODE does not check indices; one beyond the array would make it read
    // outside the vertices.
    for (std::size_t f = 0; f < faces_.size(); ++f)
        for (std::uint32_t index : faces_[f])
            if (index >= vertices_.size())
                throw Exception("Trimesh face ")
                    << f << " uses vertex " << index << " of only " << vertices_.size() << " vertices";
    // Created only after every check has passed: a throw above leaves the id null, so build can be
    // called again.
    trimesh_id_ = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildSingle(trimesh_id_, vertices_.data(), static_cast<int>(sizeof(Vector)),
                                static_cast<int>(vertices_.size()), faces_.data(),
                                static_cast<int>(faces_.size() * 3), static_cast<int>(sizeof(Face)));
}

} // namespace physics
