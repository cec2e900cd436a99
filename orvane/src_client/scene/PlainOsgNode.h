#pragma once

#include <osg/MatrixTransform>
#include <osg/ref_ptr>

#include "scene/OsgNodeWrapper.h"

// A private copy of a converted model's scene subgraph. Its level starts
// unset with every part shown; the first switch leaves only the parts of the
// chosen level.
class PlainOsgNode : public OsgNodeWrapper
{
public:
    explicit PlainOsgNode(osg::MatrixTransform* node);

    void setLodLevel(unsigned level) override;
    unsigned getLodLevel() const override { return lod_level_; }
    std::vector<float> getLodDists() const override;
    // The distances belong to the model: every copy sees the change.
    void setLodDists(const std::vector<float>& dists) override;
    void setTransform(const Matrix& transform) override;
    // Into the scene by the model's shadow flags, and to the LOD updater.
    void addToScene() override;
    void removeFromScene() override;
    Vector getPosition() const override;
    void setPosition(const Vector& position) override;
    float getRadius() const override;
    osg::Node* getOsgNode() override { return node_.get(); }

protected:
    ~PlainOsgNode() override;

private:
    osg::ref_ptr<osg::MatrixTransform> node_;
    unsigned lod_level_ = LOD_UNSET;
};
