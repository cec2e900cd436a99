#include "physics/OdeHeightfieldGeom.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <ode/ode.h>

#include "Assert.h"
#include "Exception.h"

namespace physics
{

namespace
{
// Depth of the solid below the lowest sample (m): bodies pushed under the
// surface are still pushed back up.
const dReal HEIGHTFIELD_THICKNESS = 5;
// Bounds the sample counts to what ODE's int arguments and memory allow.
const unsigned MAX_SAMPLES = 1u << 15;
// Shapes over more samples than this are left to ODE's collider.
const unsigned MAX_CLEARANCE_SAMPLES = 1024;
// Widens the footprint of a shape tested for clearance (m).
const dReal EDGE_MARGIN = 0.001;
} // namespace

OdeHeightfieldGeom::OdeHeightfieldGeom(unsigned widthSamples, unsigned depthSamples, float spacing,
                                       float minHeight, float maxHeight, const float* heights,
                                       OdeCollisionSpace* space)
{
    if (widthSamples < 2 || depthSamples < 2 || widthSamples > MAX_SAMPLES || depthSamples > MAX_SAMPLES)
        throw Exception("Heightfield with ") << widthSamples << " x " << depthSamples
                                             << " samples: needs 2 to " << MAX_SAMPLES << " along each axis";
    if (!std::isfinite(spacing) || !(spacing > 0.0f))
        throw Exception("Heightfield with invalid sample spacing ") << spacing;
    if (!std::isfinite(minHeight) || !std::isfinite(maxHeight))
        throw Exception("Heightfield with invalid height bounds ") << minHeight << ", " << maxHeight;
    if (!heights)
        throw Exception("Heightfield without height samples");

    setName("heightfield");
    setBounciness(0.0f);
    setMass(1.0f);
    setFriction(1.0f);
    width_ = (widthSamples - 1) * spacing;
    depth_ = (depthSamples - 1) * spacing;
    heights_ = heights;
    width_samples_ = widthSamples;
    depth_samples_ = depthSamples;
    spacing_ = spacing;
    // A NaN sample would compare false against everything; it makes every
    // shape unclear instead.
    highest_sample_ = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0, n = std::size_t(widthSamples) * depthSamples; i < n; ++i)
        highest_sample_ = std::isnan(heights[i]) ? std::numeric_limits<float>::infinity()
                                                 : std::max(highest_sample_, heights[i]);

    data_ = dGeomHeightfieldDataCreate();
    dGeomHeightfieldDataBuildSingle(data_, heights, 0, width_, depth_, static_cast<int>(widthSamples),
                                    static_cast<int>(depthSamples), 1, 0, HEIGHTFIELD_THICKNESS, 0);
    dGeomHeightfieldDataSetBounds(data_, minHeight, maxHeight);
    setOdeGeom(dCreateHeightfield(nullptr, data_, 1));
    // ODE centres the grid on the geom's origin.
    dGeomSetPosition(getId(), width_ * 0.5f, 0, depth_ * 0.5f);
    setSpace(space);
}

OdeHeightfieldGeom::~OdeHeightfieldGeom()
{
    destroyOdeGeom();
    if (data_)
        dGeomHeightfieldDataDestroy(data_);
}

std::unique_ptr<OdeGeom> OdeHeightfieldGeom::clone() const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

void OdeHeightfieldGeom::getMass(dMass& mass) const { dMassSetZero(&mass); }

bool OdeHeightfieldGeom::isClearAbove(dGeomID other) const
{
    dReal aabb[6];
    dGeomGetAABB(other, aabb);
    // The grid's frame as ODE sees it: only moved, never turned.
    const dReal* rotation = dGeomGetRotation(getId());
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (rotation[4 * row + column] != (row == column ? 1 : 0))
                return false;
    const dReal* position = dGeomGetPosition(getId());
    const dReal bottom = aabb[2] - position[1];
    if (bottom > dReal(highest_sample_))
        return true;
    const dReal x0 = aabb[0] - (position[0] - dReal(width_) * 0.5);
    const dReal x1 = aabb[1] - (position[0] - dReal(width_) * 0.5);
    const dReal z0 = aabb[4] - (position[2] - dReal(depth_) * 0.5);
    const dReal z1 = aabb[5] - (position[2] - dReal(depth_) * 0.5);
    // Written so that NaNs fail: along the grid's edges ODE's collider is
    // left to decide.
    if (!(x0 >= 0 && z0 >= 0 && x1 <= dReal(width_) && z1 <= dReal(depth_) && x0 <= x1 && z0 <= z1))
        return false;
    // The cells under the box, widened by a millimetre: a box on a cell's
    // edge is measured against both sides whichever way the rounding goes.
    const auto first = [this](dReal at) {
        return unsigned(std::max(dReal(0), std::floor((at - EDGE_MARGIN) / spacing_)));
    };
    const auto last = [this](dReal at, unsigned samples) {
        return unsigned(std::min(dReal(samples - 1), std::ceil((at + EDGE_MARGIN) / spacing_)));
    };
    const unsigned ix0 = first(x0);
    const unsigned ix1 = last(x1, width_samples_);
    const unsigned iz0 = first(z0);
    const unsigned iz1 = last(z1, depth_samples_);
    if (std::size_t(ix1 - ix0 + 1) * (iz1 - iz0 + 1) > MAX_CLEARANCE_SAMPLES)
        return false;
    for (unsigned iz = iz0; iz <= iz1; ++iz)
    {
        const float* row = heights_ + std::size_t(iz) * width_samples_;
        for (unsigned ix = ix0; ix <= ix1; ++ix)
            if (!(bottom > dReal(row[ix])))
                return false;
    }
    return true;
}

} // namespace physics
