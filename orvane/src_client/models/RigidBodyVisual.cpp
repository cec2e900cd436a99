/*
 * Registers the engine's visual classes and ties a model in the scene to a physics body. Control
 * starts in setup, which waits for the body; onInitValuesRead then loads the model through
 * setModel and setupNode. From there a moving body is followed by operator() in the update
 * traversal and a static one through its teleport event, and both paths end in updateTransform,
 * which also refreshes the shading. The model node is null while no model is placed, so the
 * methods test for it. Teardown goes through onGameObjectScheduledForDeletion, which has to drop
 * the other references to the visual before its own.
 */
#include "models/RigidBodyVisual.h"

#include <algorithm>
#include <filesystem>

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "models/ControllableVisual.h"
#include "scene/DeleteNodeVisitor.h"
#include "effects/EffectManager.h"
#include "scene/LodUpdater.h"
#include "scene/NodeUserData.h"
#include "scene/NodeMasks.h"
#include "scene/OsgConversions.h"
#include "scene/OsgNodeWrapper.h"
#include "effects/ParticleEffectNode.h"
#include "sound/SoundEffectNode.h"
#include "models/OvmOsgVisitor.h"
#include "models/ReaderWriterOvm.h"
#include "ovm/DataPaths.h"
#include "scene/SceneManager.h"
#include "sound/SoundManager.h"
#include "sound/SoundSource.h"
#include "terrain/TerrainDataClient.h"
#include "scene/UpdateVisitorUserData.h"
#include "water/WaterVisual.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"

namespace
{

// The engine's visuals, in one place so that their order is fixed.
struct EngineVisualRegistrar
{
    EngineVisualRegistrar()
    {
        auto& loader = dyn_class_loading::ClassLoader<GameObjectVisual>::instance();
        loader.registerClass("GameObjectVisual",
                             []() -> GameObjectVisual* { return new GameObjectVisual(); });
        loader.registerClass("RigidBodyVisual", []() -> GameObjectVisual* { return new RigidBodyVisual(); });
        loader.registerClass("ControllableVisual",
                             []() -> GameObjectVisual* { return new ControllableVisual(); });
        loader.registerClass("WaterVisual", []() -> GameObjectVisual* { return new WaterVisual(); });
    }
};
// Its constructor runs during static initialization, so the class loader's instance() has to be
// usable before main starts.
const EngineVisualRegistrar engine_visual_registrar;

// A body made only of sensors marks a place and is never drawn.
bool isOnlySensors(const RigidBody& body)
{
    const physics::OdeRigidBody* target = body.getTarget();
    // all_of is true for an empty range, so without this check a body with no geoms would pass for
    // a sensor body, and its missing model would no longer be logged as an error.
    if (!target || target->getGeoms().empty())
        return false;
    return std::all_of(target->getGeoms().begin(), target->getGeoms().end(),
                       [](const auto& geom) { return geom->isSensor(); });
}
} // namespace

RigidBodyVisual::RigidBodyVisual() : material_(new osg::Material) {}

// The groups are emptied first because their callbacks capture this. The asserts expect
// onGameObjectScheduledForDeletion to have released the model and detached the object by now;
// after it, removeTargetVisual finds nothing left to do.
RigidBodyVisual::~RigidBodyVisual()
{
    init_group_.deregisterAll();
    event_group_.deregisterAll();
    removeTargetVisual();
    OMBREL_ASSERT(!osg_wrapper_);
    OMBREL_ASSERT(!getGameObject());
}

std::string RigidBodyVisual::getType() const { return "RigidBodyVisual"; }

RigidBody* RigidBodyVisual::getRigidBody() const { return dynamic_cast<RigidBody*>(getGameObject()); }

osg::Node* RigidBodyVisual::getModelNode() const
{
    return osg_wrapper_ ? osg_wrapper_->getOsgNode() : nullptr;
}

// A non-null object adds one self reference, null adds none. Setting a second object without
// letting go of the first would leave one reference too many, and the count check at deletion
// would fail.
void RigidBodyVisual::setGameObject(GameObject* object)
{
    GameObjectVisual::setGameObject(object);
    if (object)
        ref();
}

// Gives back the reference taken in setGameObject. It may be the last one, so the visual must not
// be used afterwards.
void RigidBodyVisual::destroy() { unref(); }

void RigidBodyVisual::setup()
{
    RigidBody* body = getRigidBody();
    OMBREL_ASSERT(dynamic_cast<RigidBody*>(getGameObject()));
    if (!body)
        return;
    // This observer has a group of its own, so that onInitValuesRead can drop it without touching
    // the observers in getFpGroup().
    body->addObserver([this]() { onInitValuesRead(); }, RBE_BODY_CREATED, init_group_);
}

void RigidBodyVisual::onInitValuesRead()
{
    RigidBody* rb = getRigidBody();
    OMBREL_ASSERT(rb);
    // Runs once: a body made again (a new model) keeps its visual's model.
    init_group_.deregisterAll();
    if (!rb)
        return;
    // A body of sensors only (a pitch's half) needs no model: without a file
    // of its name, asking the model cache for one would only log its
    // creation as a miss of the level's preload, and fail. A name that is no
    // plain file name is not looked for here: the cache refuses it.
    if (isOnlySensors(*rb) && ovm::isPlainPathComponent(rb->getName()) &&
        !std::filesystem::exists(std::string(ReaderWriterOvm::MODEL_FOLDER) + rb->getName() + ".ovm"))
    {
        s_log << Log::debugClass('r') << "No model for the sensor body " << rb->getName() << "\n";
        // Leaving here also skips the observers below, which only serve a placed model.
        return;
    }
    try
    {
        // setModel clears osg_wrapper_ before it loads. In the handler a null wrapper therefore
        // means that the load failed, and a set one that a later step threw, in addToScene or
        // setupNode.
        setModel(rb->getName());
    }
    catch (Exception& e)
    {
        // A model the model's own rules refuse was placed first and stays
        // refused; a model this client lacks costs the body its drawing.
        // Thrown, it would also cost every command after the body's
        // creation in the same packet (the player's own tank among them).
        if (osg_wrapper_)
            throw;
        if (isOnlySensors(*rb))
            // It has no model to miss (a pitch's half).
            s_log << Log::debugClass('r') << "No model for the sensor body " << rb->getName() << "\n";
        else
            s_log << Log::error << e << "\n";
    }
    // A static body gets no update callback, so this event is what moves its model later. The
    // observers are added even after a failed load; updateTransform then returns at once.
    if (rb->isStatic())
        rb->addObserver([this]() { updateTransform(); }, RBE_TELEPORTED, getFpGroup());
    rb->addObserver([this]() { onInitComplete(); }, RBE_INIT_VALUES_READ, getFpGroup());
}

// The transform is set first, so that the LOD updater is handed a model already moved to its body.
void RigidBodyVisual::onInitComplete()
{
    updateTransform();
    if (osg_wrapper_)
        LodUpdater::instance().updateLodLevel(osg_wrapper_.get());
}

// The old model goes before the new one is loaded, so a failed load leaves the visual with no
// model rather than the old one. The wrapper is assigned before setupNode runs, because setupNode
// reaches the node through it.
void RigidBodyVisual::setModel(const std::string& name)
{
    releaseModel();
    try
    {
        osg_wrapper_ = ReaderWriterOvm::loadModel(name);
    }
    catch (Exception& e)
    {
        e.addHistory("GameObjectVisual::setModel(" + name + ")");
        throw;
    }
    osg_wrapper_->addToScene();
    setupNode();
}

void RigidBodyVisual::setupNode()
{
    if (osg::Node* node = getModelNode())
        node->setNodeMask(NODE_MASK_VISIBLE);
    RigidBody* rb = getRigidBody();
    OMBREL_ASSERT(rb);
    if (!rb)
        return;
    if (rb->isStatic())
    {
        updateTransform();
    }
    else
    {
        // The node's callback slot holds a reference to this visual, which releaseModel has to
        // take back.
        OMBREL_ASSERT(osg_wrapper_->getOsgNode());
        if (osg::Node* node = getModelNode())
            node->setUpdateCallback(this);
    }
    // The same material goes onto each model this visual loads. updateShading changes it in place,
    // so a new model starts at the brightness the old one had.
    if (osg::Node* node = getModelNode())
        node->getOrCreateStateSet()->setAttribute(material_.get());
}

void RigidBodyVisual::setVisible(bool visible)
{
    if (osg::Node* node = getModelNode())
        node->setNodeMask(visible ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
}

bool RigidBodyVisual::isVisible() const
{
    const osg::Node* node = getModelNode();
    // The mask is compared as a whole: a node with any other mask counts as not visible, even if
    // it shares bits with NODE_MASK_VISIBLE.
    return node && node->getNodeMask() == NODE_MASK_VISIBLE;
}

void RigidBodyVisual::traverseWithVelocity(osg::Node* node, osg::NodeVisitor* visitor)
{
    RigidBody* rb = getRigidBody();
    if (rb && rb->getTarget())
        visitor->setUserData(new UpdateVisitorUserData(rb->getTarget()->getLinearVel()));
    traverse(node, visitor);
    // The visitor goes on to nodes of other objects, which must not read this body's velocity.
    visitor->setUserData(nullptr);
}

// OSG leaves the descent to a node's update callback, so without the traversal the callbacks below
// the model would not run. The children are visited before the transform is set and so still see
// the previous one.
void RigidBodyVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    traverseWithVelocity(node, visitor);
    updateTransform();
    updateTransparency();
}

void RigidBodyVisual::updateTransform()
{
    RigidBody* rb = getRigidBody();
    if (!rb || !osg_wrapper_ || !rb->getTarget())
        return;
    // A proxy selects the interpolated transform. Without one, the body's own transform is used
    // and the target visual is not looked at.
    const bool interpolated = rb->getProxy() != nullptr;
    osg_wrapper_->setTransform(rb->getTransform(interpolated));
    if (interpolated)
    {
        const bool shown = PuppetMasterClient::areRenderTargetsShown();
        // This also runs inside the update traversal, where adding or removing nodes would change
        // child lists while they are walked, so the change waits for a scheduler event. The
        // pending flag keeps the frames until then from queueing more events.
        if ((target_visual_.get() != nullptr) != shown && !target_update_pending_)
        {
            target_update_pending_ = true;
            Scheduler::instance().addEvent(
                [this](void*) {
                    target_update_pending_ = false;
                    updateTargetVisual();
                },
                0.0f, nullptr, "updateTargetVisual", event_group_);
        }
        if (target_visual_)
            target_visual_->setMatrix(toOsgMatrix(rb->getTransform(false)));
    }
    updateShading();
}

// Reads the setting again, since it may have been switched back after the event was queued; then
// neither branch applies and nothing changes.
void RigidBodyVisual::updateTargetVisual()
{
    const bool shown = PuppetMasterClient::areRenderTargetsShown();
    RigidBody* rb = getRigidBody();
    osg::Group* model = getModelNode() ? getModelNode()->asGroup() : nullptr;
    if (!shown && target_visual_)
    {
        removeTargetVisual();
    }
    else if (shown && !target_visual_ && rb && !rb->isStatic() && model && model->getNumChildren())
    {
        target_visual_ = new osg::MatrixTransform;
        target_visual_->setName(rb->getName() + "-TARGET");
        // The model's first child is shared, not copied, so changes below it show in both places.
        // material_ sits on the model node above that child and does not shade the target.
        target_visual_->addChild(model->getChild(0));
        osg::StateSet* state = target_visual_->getOrCreateStateSet();
        // Adds the target's colour to what is already drawn, so it shows as a bright overlay on
        // the scene.
        state->setAttributeAndModes(new osg::BlendFunc(GL_ONE, GL_ONE), osg::StateAttribute::ON);
        SceneManager::instance().insertNode(target_visual_.get());
    }
}

void RigidBodyVisual::removeTargetVisual()
{
    if (!target_visual_)
        return;
    // The node has to leave the scene before the pointer is dropped; the assert below checks that
    // this member is then its last holder.
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        DeleteNodeVisitor remove(target_visual_.get());
        root->accept(remove);
    }
    OMBREL_ASSERT(target_visual_->referenceCount() == 1);
    target_visual_ = nullptr;
}

void RigidBodyVisual::updateShading()
{
    SceneManager& scene = SceneManager::instance();
    if (!scene.areShadersEnabled())
        return;
    RigidBody* rb = getRigidBody();
    if (!rb)
        return;
    // Static bodies go to full white at once and never sample the light map.
    if (rb->isStatic())
    {
        material_->setDiffuse(osg::Material::FRONT, osg::Vec4(1, 1, 1, 1));
        return;
    }
    const terrain::TerrainData* terrain_data = getCurrentTerrainData();
    OMBREL_ASSERT(terrain_data);
    // Between levels there is no terrain to take the light from: the shading
    // keeps its last value rather than reading through a null pointer.
    const auto* client_terrain = dynamic_cast<const terrain::TerrainDataClient*>(terrain_data);
    if (!client_terrain || !rb->getTarget())
        return;
    const Vector position = rb->getTarget()->getTransform().getTranslation();
    const Color color = client_terrain->getLightmapColor(position.x_, position.z_);
    // The strongest channel counts, and anything above 0.4 becomes full light: (0.2, 0.35, 0.3)
    // gives 0.35, while (0.1, 0.45, 0.2) gives 1. The ambient level is the lower limit.
    float light = std::max({color.r_, color.g_, color.b_});
    if (light > 0.4f)
        light = 1.0f;
    light = std::max(scene.getAmbient(), light);
    // Each call moves 2% of the way, which smooths hard light-map edges: from 1.0 toward 0.2 the
    // steps are 0.984, then about 0.968. The step is per call, so the speed follows the frame
    // rate.
    const osg::Vec4 old = material_->getDiffuse(osg::Material::FRONT);
    const osg::Vec4 target(light, light, light, 1.0f);
    material_->setDiffuse(osg::Material::FRONT, old * (1.0f - SHADING_RATE) + target * SHADING_RATE);
}

void RigidBodyVisual::updateTransparency()
{
    osg::Node* node = getModelNode();
    RigidBody* rb = getRigidBody();
    if (!node || !rb)
        return;
    // A lifetime of exactly 0, or one above FADE_TIME, leaves the model's state untouched.
    const float t = rb->getLifetime();
    if (t == 0.0f || t > FADE_TIME)
        return;
    // The blend state is built on the first fading frame only, so other bodies stay out of the
    // sorted bin. Bin 4 is drawn after the lower-numbered bins, so what lies behind the body is
    // there to blend with.
    if (!blend_color_)
    {
        blend_color_ = new osg::BlendColor;
        osg::StateSet* state = node->getOrCreateStateSet();
        state->setAttribute(blend_color_.get());
        state->setMode(GL_BLEND, osg::StateAttribute::ON);
        state->setAttribute(new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA));
        state->setRenderBinDetails(4, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    }
    osg::Vec4 colour = blend_color_->getConstantColor();
    // With a FADE_TIME of 0.6, a remaining 0.6 gives alpha 1, 0.3 gives 0.5 and 0.15 gives 0.25.
    colour.a() = 1.0f - std::max(FADE_TIME - t, 0.0f) / FADE_TIME;
    blend_color_->setConstantColor(colour);
}

Matrix RigidBodyVisual::getWorldTransform(const Vector&)
{
    return toMatrix(SceneManager::instance().getWorldMatrix(getModelNode()));
}

void RigidBodyVisual::releaseModel()
{
    if (!osg_wrapper_)
        return;
    osg::Node* node = osg_wrapper_->getOsgNode();
    // Only this visual's own callback is taken off. Left in place, it would keep the visual
    // referenced for as long as anything holds the node.
    if (node && node->getUpdateCallback() == this)
        node->setUpdateCallback(nullptr);
    osg_wrapper_->removeFromScene();
    osg_wrapper_ = nullptr;
}

void RigidBodyVisual::onGameObjectScheduledForDeletion()
{
    GameObject* object = getGameObject();
    s_log << Log::debugClass('d') << "GameObjectVisual::onGameObjectScheduledForDeletion for "
          << (object ? object->getId() : INVALID_GAMEOBJECT_ID) << "\n";
    init_group_.deregisterAll();
    event_group_.deregisterAll();
    // The event that would have cleared the flag was just deregistered, so it is cleared by hand.
    target_update_pending_ = false;
    // The model goes first, so that only the self reference is left.
    releaseModel();
    removeTargetVisual();
    // Any other holder of the visual shows up here. The base call below may free the visual, so no
    // member may be used after it.
    OMBREL_ASSERT(referenceCount() == 1);
    // Detaches from the object and lets go of the self reference.
    GameObjectVisual::onGameObjectScheduledForDeletion();
}

osg::Node* RigidBodyVisual::createEffect(const std::string& name, const std::string& group)
{
    osg::Node* model = getModelNode();
    osg::Group* parent = model ? model->asGroup() : nullptr;
    const OvmOsgVisitor::EffectFactory& factory = OvmOsgVisitor::getEffectFactory();
    if (!parent || !factory)
        return nullptr;
    if (group.empty())
    {
        // The pair's references end with this block, so the returned pointer stays valid only
        // while something else, such as the parent, holds the node. An exception from the factory
        // reaches the caller, unlike in the grouped branch.
        const auto nodes = factory(name, Vector(0.0f, 0.0f, 0.0f), Vector(0.0f, 0.0f, -1.0f), false, parent);
        return nodes.first ? nodes.first.get() : nodes.second.get();
    }
    try
    {
        // Kept when finished: the group switches it on and off for the
        // visual's whole life.
        const EffectManager::Nodes nodes = EffectManager::instance().createGroupedEffect(name, group, parent);
        return nodes.first.get();
    }
    catch (Exception& e)
    {
        s_log << Log::error << "Effect " << name << " for " << getType() << " is left out: " << e.getMessage()
              << "\n";
        return nullptr;
    }
}

osg::ref_ptr<SoundSource> RigidBodyVisual::attachLoopingSound(const std::string& buffer_name)
{
    // Without a model a null group is passed on. Callers have to expect a null result, since a
    // failed load ends as a warning.
    osg::Node* model = getModelNode();
    try
    {
        return SoundManager::instance().attachLoopingSound(buffer_name, model ? model->asGroup() : nullptr);
    }
    catch (Exception& e)
    {
        s_log << Log::warning << "No looping sound " << buffer_name << " for " << getType() << ": "
              << e.getMessage() << "\n";
        return nullptr;
    }
}
