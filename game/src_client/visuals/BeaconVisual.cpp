/*
 * Draws a beacon from two sources of change: the phase groups are switched when the beacon reports
 * one of four events, while position, health bar, spin and heal group are refreshed in the update
 * traversal. setupNode connects both, registering the observers and installing this object as the
 * model's update callback. The beacon is looked up on each use instead of being stored, and
 * without it the methods return early.
 */
#include "visuals/BeaconVisual.h"

#include <cmath>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Program>

#include "Assert.h"
#include "Exception.h"
#include "beaconstrike/Beacon.h"
#include "effects/DrawBillboardStyle.h"
#include "scene/EnableGroupVisitor.h"
#include "hud/HudBar.h"
#include "scene/NodeMasks.h"
#include "scene/OsgNodeWrapper.h"
#include "models/OvmOsgVisitor.h"
#include "scene/SceneGraphUtils.h"
#include "scene/SceneManager.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeRigidBody.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, BeaconVisual> registrar("BeaconVisual");

const char* const DEPLOYED_GROUP = "deployed";
const char* const HOVERING_GROUP = "hovering";
const char* const NOT_DEPLOYED_GROUP = "not_deployed";
const char* const HEAL_GROUP = "heal";
const char* const ROTATE_NODE = "rotate";
const char* const HEALTH_BAR = "beacon_health_bar";
const char* const EXPLOSION_EFFECT = "beacon_explosion";

constexpr float BOB_AMPLITUDE = 0.05f; // m
constexpr float BOB_RATE = 2.0f;       // rad/s
constexpr float SPIN_RATE = -2.0f;     // rad/s about the vertical

void enableGroup(osg::Node* node, const char* group, bool on)
{
    EnableGroupVisitor visitor(group, on);
    node->accept(visitor);
}
} // namespace

// The observers capture this, so they are removed before the members go; a later event would
// otherwise call into a destroyed object.
BeaconVisual::~BeaconVisual() { handles_.deregisterAll(); }

std::string BeaconVisual::getType() const { return "BeaconVisual"; }

Beacon* BeaconVisual::getBeacon() const { return dynamic_cast<Beacon*>(getRigidBody()); }

void BeaconVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    Beacon* beacon = getBeacon();
    osg::Node* model = getModelNode();
    OMBREL_ASSERT(beacon && model);
    if (!beacon || !model || !model->asGroup())
        return;
    // The observers and the bar are made once. If the set-up runs again, the existing bar is only
    // attached to the current model, and no event gets a second observer.
    if (!health_bar_geode_)
    {
        for (std::uint32_t event :
             {BE_DEPLOYED_CHANGED, BE_HOVERING_CHANGED, BE_INSIDE_RADIUS_CHANGED, BE_CARRIED_CHANGED})
            beacon->addObserver([this]() { updatePhaseGroups(); }, event, handles_);
        const float r = beacon->getBodyRadius();
        health_bar_ = new HudBar(HEALTH_BAR);
        health_bar_->setDrawCallback(new DrawBillboardStyle(Vector(0.0f, r, 0.0f)));
        health_bar_geode_ = new osg::Geode;
        health_bar_geode_->addDrawable(health_bar_.get());
        osg::StateSet* state = health_bar_geode_->getOrCreateStateSet();
        // The bar is drawn with the fixed-function state, like the HUD.
        state->setAttributeAndModes(new osg::Program, osg::StateAttribute::OVERRIDE);
        state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        // OSG draws render bins in ascending order, so bin 2 comes after the default bin 0.
        state->setRenderBinDetails(2, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
        // Hidden until the first update has compared the hitpoints.
        health_bar_geode_->setNodeMask(NODE_MASK_INVISIBLE);
    }
    model->asGroup()->addChild(health_bar_geode_.get());

    const std::vector<osg::Node*> rotate = SceneGraphUtils::findNodesByName(ROTATE_NODE, model);
    if (rotate.size() != 1)
        throw Exception("Beacon contains zero or more than one outer nodes");
    rotate_transform_ = SceneGraphUtils::insertLocalTransform(rotate[0]);
    // The observers only report changes, so this call is needed to show the phase the beacon is in
    // already.
    updatePhaseGroups();
    model->setUpdateCallback(this);
}

// Exactly one of the three groups ends up on. A moving beacon inside a radius shows "hovering",
// but the same beacon in state BS_DISPENSED falls through to "not_deployed"; a static one is
// "deployed" whatever the other values say.
void BeaconVisual::updatePhaseGroups()
{
    Beacon* beacon = getBeacon();
    osg::Node* model = getModelNode();
    if (!beacon || !model)
        return;
    const bool deployed_group = beacon->isStatic();
    const bool hover_group =
        !deployed_group && beacon->isInsideRadius() && beacon->getState() != BS_DISPENSED;
    const bool undeployed_group = !deployed_group && !hover_group;
    OMBREL_ASSERT(!(deployed_group && hover_group));
    OMBREL_ASSERT(!(deployed_group && undeployed_group));
    OMBREL_ASSERT(!(hover_group && undeployed_group));
    enableGroup(model, HOVERING_GROUP, hover_group);
    enableGroup(model, DEPLOYED_GROUP, deployed_group);
    enableGroup(model, NOT_DEPLOYED_GROUP, undeployed_group);
}

void BeaconVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    RigidBodyVisual::operator()(node, visitor);
    Beacon* beacon = getBeacon();
    OsgNodeWrapper* wrapper = getOsgWrapper();
    if (!beacon || !wrapper)
        return;
    // Without a frame stamp the time is 0, which gives no bob and no spin.
    const float t =
        float(visitor && visitor->getFrameStamp() ? visitor->getFrameStamp()->getSimulationTime() : 0.0);

    if (beacon->getTeamId() == TEAM_ATTACKER && (beacon->isStatic() || beacon->getState() == BS_HOVERING) &&
        beacon->getTarget())
    {
        // The bob starts from the body's position each time, so offsets never add up. At t = 0.785
        // s the sine is about 1 and the beacon stands 0.05 m higher.
        Vector position = beacon->getTarget()->getPosition();
        position.y_ += BOB_AMPLITUDE * std::sin(BOB_RATE * t);
        wrapper->setPosition(position);
    }

    const std::uint32_t hitpoints = beacon->getHitpoints();
    const std::uint32_t max_hitpoints = beacon->getMaxHitpoints();
    // A beacon without hitpoints to lose shows an empty bar rather than
    // dividing by zero.
    if (health_bar_)
        health_bar_->setValue(max_hitpoints > 0 ? float(hitpoints) / float(max_hitpoints) : 0.0f);
    if (rotate_transform_)
        rotate_transform_->setMatrix(osg::Matrixd::rotate(double(SPIN_RATE * t), osg::Vec3d(0.0, 1.0, 0.0)));
    // At 50 of 100 hitpoints the bar is half full and visible unless the beacon is carried. With 0
    // of 0 the two are equal, so the empty bar stays hidden.
    if (health_bar_geode_)
        health_bar_geode_->setNodeMask(hitpoints == max_hitpoints || beacon->getState() == BS_CARRIED
                                           ? NODE_MASK_INVISIBLE
                                           : NODE_MASK_VISIBLE);
    // Switching a group sends a visitor through the model, so it is done only when the state
    // differs from the one last applied.
    const bool healing = beacon->isHealing();
    if (healing != heal_shown_)
    {
        heal_shown_ = healing;
        if (osg::Node* model = getModelNode())
            enableGroup(model, HEAL_GROUP, healing);
    }
}

// The effect is handed the scene's root node rather than this model. Without a factory or a
// wrapper nothing happens.
void BeaconVisual::explode()
{
    const OvmOsgVisitor::EffectFactory& factory = OvmOsgVisitor::getEffectFactory();
    OsgNodeWrapper* wrapper = getOsgWrapper();
    if (!factory || !wrapper)
        return;
    factory(EXPLOSION_EFFECT, wrapper->getPosition(), Vector(0.0f, 1.0f, 0.0f), false,
            SceneManager::instance().getRootNode());
}
