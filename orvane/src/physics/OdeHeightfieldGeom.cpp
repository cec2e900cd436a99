#include "physics/OdeHeightfieldGeom.h"

#include <cmath>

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

} // namespace physics
