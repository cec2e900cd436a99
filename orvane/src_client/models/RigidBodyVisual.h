#pragma once

#include <string>

#include <osg/NodeCallback>
#include <osg/ref_ptr>

#include "objects/GameObjectVisual.h"
#include "Matrix.h"
#include "RegisteredFpGroup.h"
#include "Vector.h"

namespace osg
{
class BlendColor;
class Material;
class MatrixTransform;
class Node;
class NodeVisitor;
} // namespace osg
class OsgNodeWrapper;
class RigidBody;
class SoundSource;

// The client's drawing of a game object backed by a physics body: loads the
// model named after the body once the body exists, places it in the scene,
// follows the body every frame as the update callback of the model's node,
// shades it by the terrain's baked light, fades it out at the end of a
// lifetime and shows the interpolation target while "toggleRenderTargets" is
// on. The base of the game's visuals, which the visual registry creates by
// the object's type + "Visual".
//
// Reference counted: the visual holds itself from setGameObject until its
// object is scheduled for deletion, and the model node holds it while it is
// the node's update callback. Main thread only.
class RigidBodyVisual : public GameObjectVisual, public osg::NodeCallback
{
public:
    RigidBodyVisual();

    // The update callback: once per frame for moving bodies.
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    // The registry key of the class.
    virtual std::string getType() const;
    // The world matrix of the model node; the offset is the tank visual's.
    virtual Matrix getWorldTransform(const Vector& offset);

    void setGameObject(GameObject* object) override;
    void onGameObjectScheduledForDeletion() override;

    // Loads and places the model, then setupNode. A load failure is thrown
    // with the context "GameObjectVisual::setModel(" + name + ")".
    void setModel(const std::string& name);
    void setVisible(bool visible);
    bool isVisible() const;

    void updateTransform();
    void updateTargetVisual();

    // Null before the model is placed and after the object went.
    OsgNodeWrapper* getOsgWrapper() const { return osg_wrapper_.get(); }
    // The model's scene node; null as the wrapper, or for an instance.
    osg::Node* getModelNode() const;
    osg::Material* getMaterial() const { return material_.get(); }
    osg::MatrixTransform* getTargetVisual() const { return target_visual_.get(); }
    RigidBody* getRigidBody() const;

    // The named effect (particles first, else its sound node) spawned below
    // the model node; in a named group it starts off and the group switches
    // it. Null while no effects are loaded.
    osg::Node* createEffect(const std::string& name, const std::string& group = "");
    // A looping sound below the model node. A buffer that cannot be loaded is
    // logged and left out: a missing sound file costs the sound, not the
    // object's visual.
    osg::ref_ptr<SoundSource> attachLoopingSound(const std::string& buffer_name);

    // Seconds of remaining lifetime from which a body fades out.
    static constexpr float FADE_TIME = 0.6f;
    // Share of the light-map value a frame moves the shading toward.
    static constexpr float SHADING_RATE = 0.02f;

protected:
    ~RigidBodyVisual() override;

    // Called after the model was placed: makes it visible, installs the
    // update callback of a moving body and the shading material.
    virtual void setupNode();
    // Observes the body's creation (its model is then read).
    void setup() override;
    void destroy() override;

    // Traverses the children with the body's velocity in the visitor's user
    // data, so that sound nodes below the model can read it.
    void traverseWithVelocity(osg::Node* node, osg::NodeVisitor* visitor);
    void updateShading();
    void updateTransparency();

private:
    void onInitValuesRead();
    void onInitComplete();
    void releaseModel();
    void removeTargetVisual();

    osg::ref_ptr<OsgNodeWrapper> osg_wrapper_;
    osg::ref_ptr<osg::Material> material_;
    osg::ref_ptr<osg::BlendColor> blend_color_;
    osg::ref_ptr<osg::MatrixTransform> target_visual_;
    // The one-shot observer of the body's creation.
    RegisteredFpGroup init_group_;
    // The pending "updateTargetVisual" event.
    RegisteredFpGroup event_group_;
    bool target_update_pending_ = false;
};
