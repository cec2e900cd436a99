#pragma once

#include <cstdint>
#include <vector>

#include <osg/Referenced>

// The user data on the root node of a converted model (and of instanced
// geometry): how the model takes part in shadowing and instancing, and the
// distances at which its levels of detail change. Owned by the node through
// its counted reference.
class RootNodeUserData : public osg::Referenced
{
public:
    enum Flag : uint16_t
    {
        RNUDF_CAST_SHADOW = 1,
        RNUDF_RECEIVE_SHADOW = 2,
        RNUDF_INSTANCED = 4,
    };

    RootNodeUserData() = default;
    RootNodeUserData(const RootNodeUserData& other)
        : osg::Referenced(), flags_(other.flags_), lod_dists_(other.lod_dists_)
    {}
    RootNodeUserData& operator=(const RootNodeUserData&) = delete;

    uint16_t flags_ = 0;
    // One distance per level of detail, in metres.
    std::vector<float> lod_dists_;

protected:
    ~RootNodeUserData() override = default;
};
