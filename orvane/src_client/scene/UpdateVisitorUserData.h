#pragma once

#include <osg/Referenced>

#include "Vector.h"

// What a rigid body's visual hands to the update traversal of its model, so
// that nodes below it (sound sources) move with the body: the body's linear
// velocity. Set on the update visitor for the traversal of the subgraph only.
class UpdateVisitorUserData : public osg::Referenced
{
public:
    explicit UpdateVisitorUserData(const Vector& velocity) : velocity_(velocity) {}

    Vector velocity_;

protected:
    ~UpdateVisitorUserData() override = default;
};
