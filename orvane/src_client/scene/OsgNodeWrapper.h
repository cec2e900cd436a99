#pragma once

#include <vector>

#include <osg/Referenced>

#include "Vector.h"

class Matrix;

namespace osg
{
class Node;
}

// The handle of a placed model: game code places it, puts it into the scene
// or takes it out, and switches its level of detail through this, never
// through the model's scene nodes. Levels 0, 1 and 2 show the model groups
// "lod1", "lod2" and "lod3"; level 3 shows nothing. Reference counted; the
// holder calls removeFromScene before it lets go, because the
// level-of-detail updater keeps plain pointers.
class OsgNodeWrapper : public osg::Referenced
{
public:
    // The level of a wrapper that was never switched.
    static constexpr unsigned LOD_UNSET = ~0u;

    virtual void setLodLevel(unsigned level) = 0;
    virtual unsigned getLodLevel() const = 0;
    // The far limits of levels 0, 1 and 2 before scaling, in metres.
    virtual std::vector<float> getLodDists() const = 0;
    virtual void setLodDists(const std::vector<float>& dists) = 0;
    virtual void setTransform(const Matrix& transform) = 0;
    virtual void addToScene() = 0;
    virtual void removeFromScene() = 0;
    virtual Vector getPosition() const = 0;
    virtual void setPosition(const Vector& position) = 0;
    virtual float getRadius() const = 0;
    // Null for an instance, which has no node of its own.
    virtual osg::Node* getOsgNode() = 0;

protected:
    ~OsgNodeWrapper() override = default;
};
