#pragma once

#include <osg/MatrixTransform>

#include "effects/SwitchableEffect.h"

// The scene node of a spawned effect, placed by its matrix: the base of the
// particle and the sound effect nodes. Nodes made by the effect manager's
// spawns clean up after themselves (remove-when-done); copies, such as the
// effect nodes of a copied model, keep what they hold.
class EffectNode : public osg::MatrixTransform, public SwitchableEffect
{
public:
    EffectNode() = default;
    EffectNode(const EffectNode& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new EffectNode(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new EffectNode(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const EffectNode*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "orvane"; }
    const char* className() const override { return "EffectNode"; }

    // Starts the effect again from its beginning; nothing here.
    virtual void reset() {}
    // Switches the effect on or off; nothing here.
    void setEnabled(bool) override {}

    void setRemoveWhenDone(bool remove) { remove_when_done_ = remove; }
    bool getRemoveWhenDone() const { return remove_when_done_; }

protected:
    ~EffectNode() override = default;
    // Hands the node to the effect manager's removal list: it must hang
    // below exactly one group.
    void removeFromScene();

    bool remove_when_done_ = true;
};
