#pragma once

#include "effects/EffectNode.h"

class SoundSource;

// The sounds of a spawned effect: one sound source per sound of the group,
// as its children. Switching it starts or stops them all; it leaves the scene
// once its last source has removed itself.
class SoundEffectNode : public EffectNode
{
public:
    SoundEffectNode() = default;
    SoundEffectNode(const SoundEffectNode& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new SoundEffectNode(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override
    {
        return new SoundEffectNode(*this, copyop);
    }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const SoundEffectNode*>(obj) != nullptr;
    }
    const char* className() const override { return "SoundEffectNode"; }
    void traverse(osg::NodeVisitor& nv) override;

    void reset() override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const { return enabled_; }

    SoundSource* getSoundSource(unsigned n);

    // What the cull traversal does after the children's.
    void cullPass();

protected:
    ~SoundEffectNode() override = default;

private:
    bool enabled_ = false;
};
