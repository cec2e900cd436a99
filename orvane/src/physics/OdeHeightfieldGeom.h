#pragma once

#include "physics/OdeGeom.h"

namespace physics
{

// The terrain's collision shape: a grid of height samples in the x-z plane,
// sample (ix, iz) at heights[ix + widthSamples * iz], lying at
// (ix * spacing, height, iz * spacing), so the grid starts at the world origin
// and runs along +x and +z. ODE reads the heights in place: they belong to the
// terrain data and must outlive the shape. Not clonable; has no body.
class OdeHeightfieldGeom : public OdeGeom
{
public:
    // Throws Exception for fewer than two samples along an axis, a spacing that
    // is not a positive finite number, bounds that are not finite or no heights.
    OdeHeightfieldGeom(unsigned widthSamples, unsigned depthSamples, float spacing, float minHeight,
                       float maxHeight, const float* heights, OdeCollisionSpace* space);
    ~OdeHeightfieldGeom() override;

    GEOM_TYPE getType() const override { return GT_HEIGHTFIELD; }
    // Not supported: asserts and returns null.
    std::unique_ptr<OdeGeom> clone() const override;
    void getMass(dMass& mass) const override;

    float getWidth() const { return width_; }
    float getDepth() const { return depth_; }

    // True when the ODE geom other cannot touch the surface: its bounding box
    // lies over the grid and wholly above every sample of the cells under
    // it. ODE's collider finds no contact for such a shape either; this test
    // is much cheaper. False whenever that is not certain.
    bool isClearAbove(dGeomID other) const;

private:
    dHeightfieldDataID data_ = nullptr;
    const float* heights_ = nullptr;
    unsigned width_samples_ = 0;
    unsigned depth_samples_ = 0;
    float spacing_ = 0.0f;
    float highest_sample_ = 0.0f;
    float width_ = 0.0f;
    float depth_ = 0.0f;
};

} // namespace physics
