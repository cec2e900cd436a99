#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/ref_ptr>

#include "instancing/InstanceRecord.h"

namespace osg
{
class Geometry;
}

// One instanced model: a geode in the scene holding, per level of detail, a
// primitive per source geometry, and the records of every instance by level
// (level 3, hidden, keeps its records apart and draws nothing). Owned by the
// instance manager. Instances that are still alive when it goes are cut
// loose and draw nothing from then on. Main thread only.
class InstancedGeometryDescription
{
public:
    static constexpr unsigned HIDDEN_LEVEL = 3;

    // Creates the geode and puts it into the scene.
    explicit InstancedGeometryDescription(const std::string& name);
    virtual ~InstancedGeometryDescription();

    InstancedGeometryDescription(const InstancedGeometryDescription&) = delete;
    InstancedGeometryDescription& operator=(const InstancedGeometryDescription&) = delete;

    // Under the proxy's level of detail.
    void addInstance(InstanceProxy* proxy, const InstanceRecord& record);
    InstanceRecord removeInstance(InstanceProxy* proxy);
    InstanceRecord* getInstanceData(InstanceProxy* proxy);
    bool hasInstance(InstanceProxy* proxy);
    void dirtyBound(unsigned level);
    void addGeometry(const osg::Geometry& geometry, unsigned level);

    const std::string& getName() const { return name_; }
    osg::Geode* getGeode() const { return geode_.get(); }
    float getRadius() const { return radius_; }
    const std::vector<float>& getLodDists() const { return lod_dists_; }
    void setLodDists(const std::vector<float>& dists) { lod_dists_ = dists; }
    std::size_t getNumLevels() const { return lod_info_.size(); }
    // Level 3 is the hidden record; a level above the last drawn one is the
    // last (what instances at a missing level are drawn with).
    const InstanceLodLevel& getLevel(unsigned level) const;

private:
    InstanceLodLevel& levelFor(unsigned level, bool warn);

    std::string name_;
    // Records never move while primitives point into them.
    std::vector<std::unique_ptr<InstanceLodLevel>> lod_info_;
    InstanceLodLevel hidden_;
    osg::ref_ptr<osg::Geode> geode_;
    float radius_ = 0.0f;
    std::vector<float> lod_dists_ = std::vector<float>(3, 0.0f);
};
