#pragma once

#include "instancing/InstanceRecord.h"
#include "scene/OsgNodeWrapper.h"

class InstancedGeometryDescription;

// One use of an instanced model: a 24-byte record in its description, no
// scene node of its own. It starts hidden (level 3) until addToScene; the
// level-of-detail updater then moves it between levels.
class InstanceProxy : public OsgNodeWrapper
{
public:
    explicit InstanceProxy(InstancedGeometryDescription* description);
    // The same description and level, with a copy of the source's record.
    InstanceProxy(const InstanceProxy& other);
    InstanceProxy& operator=(const InstanceProxy&) = delete;

    void setLodLevel(unsigned level) override;
    unsigned getLodLevel() const override { return lod_level_; }
    std::vector<float> getLodDists() const override;
    // The distances belong to the description.
    void setLodDists(const std::vector<float>& dists) override;
    void setTransform(const Matrix& transform) override;
    void addToScene() override;
    void removeFromScene() override;
    Vector getPosition() const override;
    void setPosition(const Vector& position) override;
    float getRadius() const override;
    osg::Node* getOsgNode() override { return nullptr; }

    void setInstanceValue(float value);
    InstancedGeometryDescription* getDescription() const { return desc_; }
    // The description is gone; the proxy draws nothing from now on.
    void detach() { desc_ = nullptr; }

protected:
    ~InstanceProxy() override;

    InstancedGeometryDescription* desc_;
    unsigned lod_level_;

private:
    InstanceRecord* record() const;
};
