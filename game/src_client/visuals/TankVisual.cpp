/*
 * Animates a tank's model and the effects and sounds attached to it. setupNode finds the named
 * nodes and prepares transforms, wheels and emitters; the update callback then drives them from
 * the tank's current state. Flags remember which groups are shown, so the model is searched only
 * when a state changes. The internal view is shared state: it decides how sounds are placed,
 * whether the muzzle flashes and whether damage smoke shows.
 */
#include "visuals/TankVisual.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/RadialShooter>

#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "instancing/CircularPlacer.h"
#include "scene/EnableGroupVisitor.h"
#include "scene/NodeUserData.h"
#include "effects/ParticleEffectNode.h"
#include "visuals/ParticleTracerEmitter.h"
#include "scene/OsgConversions.h"
#include "scene/SceneManager.h"
#include "render/SceneShadow.h"
#include "sound/SoundManager.h"
#include "sound/SoundSource.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, TankVisual> registrar("TankVisual");

// The group names below a node that are a slot's choices: the slot's name
// followed by the choice's number.
class SlotGroupCollector : public osg::NodeVisitor
{
public:
    explicit SlotGroupCollector(const std::string& slot)
        : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), slot_(slot)
    {
        // Together with TRAVERSE_ALL_CHILDREN this reaches nodes that are masked out or switched
        // off; a choice that is hidden at the moment would otherwise be missed.
        setNodeMaskOverride(0xffffffff);
    }

    // For the slot "level", the names "level0" and "level12" match, while "level" has no number
    // and "level0b" has something after it. The set keeps a name once, however many nodes carry
    // it.
    void apply(osg::Node& node) override
    {
        if (const auto* user_data = dynamic_cast<const NodeUserData*>(node.getUserData()))
            for (const NodeUserData::NameSet& names : user_data->name_sets_)
                for (const std::string& name : names)
                    if (name.size() > slot_.size() && name.compare(0, slot_.size(), slot_) == 0 &&
                        name.find_first_not_of("0123456789", slot_.size()) == std::string::npos)
                        groups_.insert(name);
        traverse(node);
    }

    const std::set<std::string>& groups() const { return groups_; }

private:
    std::string slot_;
    std::set<std::string> groups_;
};

std::string globalString(const char* key) { return *GlobalParameters::instance().get<std::string>(key); }
} // namespace

TankVisual::TankVisual() = default;

TankVisual::~TankVisual()
{
    turret_ = nullptr;
    barrel_ = nullptr;
    mg_transforms_.clear();
    wheel_dirt_.clear();
    muzzle_flashes_.clear();
    tracer_emitters_.clear();
    wheels_.clear();
    engine_sound_ = nullptr;
}

std::string TankVisual::getType() const { return "TankVisual"; }

Tank* TankVisual::getTank() const { return dynamic_cast<Tank*>(getGameObject()); }

// One value shared by all tanks, returned by reference so that the console variable can change it
// in place.
float& TankVisual::engineFactor()
{
    static float factor = 0.08f;
    return factor;
}

void TankVisual::enableGroup(const std::string& name, bool on)
{
    if (osg::Node* model = getModelNode())
    {
        EnableGroupVisitor visitor(name, on);
        model->accept(visitor);
    }
}

// The choices are collected from the model itself, so no list of them is needed here. With slot
// "gun" and section "gun2", a model holding gun1 to gun3 gets gun1 and gun3 switched off, then
// gun2 switched on.
void TankVisual::showEquipment(const std::string& slot, const std::string& section)
{
    osg::Node* model = getModelNode();
    if (!model)
        return;
    SlotGroupCollector collector(slot);
    model->accept(collector);
    for (const std::string& group : collector.groups())
        if (group != section)
            enableGroup(group, false);
    enableGroup(section, true);
}

void TankVisual::setupNode()
{
    ControllableVisual::setupNode();
    osg::Node* model = getModelNode();
    if (!model)
        return;
    SceneManager& scene = SceneManager::instance();
    const std::vector<osg::Node*> turrets = scene.findNodesByName("turret", model);
    const std::vector<osg::Node*> barrels = scene.findNodesByName("barrel", model);
    // The aiming code drives a single turret and a single barrel, so any other count is refused
    // before a transform is inserted.
    if (turrets.size() != 1 || barrels.size() != 1)
        throw Exception("Tank model contains zero or more than one turret and/or barrel ovm nodes");
    turret_ = scene.insertLocalTransform(turrets.front());
    barrel_ = scene.insertLocalTransform(barrels.front());
    for (osg::Node* mg : scene.findNodesByName("mg", model))
        mg_transforms_.push_back(scene.insertLocalTransform(mg));

    enableGroup("level0", true);
    enableGroup("in", true);
    setInternalView(false);
    setupWheels();

    createEffect("tank_damaged_smoke", "smoke");
    // The invincibility effects circle the tank a sixth of a turn apart.
    for (int i = 0; i < 6; ++i)
        if (auto* effect = dynamic_cast<ParticleEffectNode*>(createEffect("tank_invincible", "invincible")))
            for (unsigned n = 0; n < effect->getNumEmitterPrograms(); ++n)
                if (auto* placer =
                        dynamic_cast<CircularPlacer*>(effect->getEmitterProgram(n).emitter_->getPlacer()))
                    placer->setStartAngle(placer->getStartAngle() + static_cast<float>(i) * 1.04719755f);
    // Grouped effects start running; these only show while invincible.
    enableGroup("invincible", false);

    for (osg::Node* flash : scene.findNodesByName("muzzle_flash", model))
    {
        OMBREL_ASSERT(flash);
        muzzle_flashes_.push_back(flash);
    }
    for (osg::Node* dirt : scene.findNodesByName("wheel_dirt", model))
    {
        auto* effect = dynamic_cast<ParticleEffectNode*>(dirt);
        if (!effect)
            continue;
        // Only nodes that passed the cast enter the list; updateWheelDirt relies on this for its
        // static_cast.
        wheel_dirt_.push_back(dirt);
        // Copies of a model share their emitters' counters and shooters;
        // this tank's dust follows this tank's speed alone.
        for (unsigned n = 0; n < effect->getNumEmitterPrograms(); ++n)
        {
            osgParticle::ModularEmitter* emitter = effect->getEmitterProgram(n).emitter_.get();
            // updateWheelDirt looks for exactly this counter type when it sets the rate. The
            // shooter is cloned rather than made anew, so it keeps the settings from the model.
            emitter->setCounter(new osgParticle::ConstantRateCounter);
            if (const osgParticle::Shooter* shooter = emitter->getShooter())
                emitter->setShooter(
                    static_cast<osgParticle::Shooter*>(shooter->clone(osg::CopyOp::DEEP_COPY_ALL)));
        }
    }
}

void TankVisual::setupWheels()
{
    Tank* tank = getTank();
    osg::Node* model = getModelNode();
    if (!tank || !model)
        return;
    SceneManager& scene = SceneManager::instance();
    std::vector<osg::Node*> wheel_nodes;
    // Wheels are numbered from 1 without gaps. With wheel1, wheel2 and wheel4 the search stops at
    // 3 and finds two wheels; a number used twice ends it as well.
    for (unsigned n = 1;; ++n)
    {
        const std::vector<osg::Node*> found = scene.findNodesByName("wheel" + std::to_string(n), model);
        if (found.size() != 1)
            break;
        wheel_nodes.push_back(found.front());
    }
    // Clearing before resizing gives freshly constructed wheels, with nothing left from an earlier
    // set-up.
    wheels_.clear();
    wheels_.resize(wheel_nodes.size());

    LocalParameters& params = tank->getParameters();
    const std::vector<float> steer = *params.get<std::vector<float>>("tank.visual_steer_factor");
    const std::vector<bool> handbraked = *params.get<std::vector<bool>>("tank.visual_handbraked");
    if (steer.size() != handbraked.size())
        throw Exception("visual_steer_factor and visual_handbraked have different size");
    // Entry i of both lists belongs to the node numbered i + 1, so the lists must be as long as
    // the row of wheels found.
    if (steer.size() != wheels_.size())
        throw Exception("Different number of wheel visuals than wheel parameters.");
    for (std::size_t i = 0; i < wheels_.size(); ++i)
        wheels_[i].init(*tank, wheel_nodes[i], steer[i], handbraked[i]);
}

void TankVisual::setInternalView(bool internal)
{
    enableGroup("external", !internal);
    enableGroup("internal", internal);
    Tank* tank = getTank();
    OMBREL_ASSERT(tank);
    // The attempt has its own flag because the pointer stays null when no sound was attached;
    // testing the pointer would try again at each change of view.
    if (!engine_sound_tried_)
    {
        engine_sound_tried_ = true;
        engine_sound_ = attachLoopingSound(globalString("sfx.engine"));
    }
    // With a rolloff of 0 the engine doesn't fade with distance while the view is inside the tank.
    if (engine_sound_)
        engine_sound_->setRolloffFactor(internal ? 0.0f : 1.0f);
    // The shadow casters change only when the view really flips. On the first call view_set_ is
    // still false, so the view is just recorded; asking for the same view twice doesn't add or
    // remove the model again.
    SceneShadow* shadow = SceneManager::instance().getShadow();
    if (shadow && view_set_ && internal != internal_view_)
    {
        if (internal)
            shadow->removeCaster(getModelNode());
        else
            shadow->addCaster(getModelNode());
    }
    // Stored last, since the test above compares against the previous view.
    internal_view_ = internal;
    view_set_ = true;
}

void TankVisual::setEffectEnabled(bool enabled) { enableGroup("boost", enabled); }

// From the internal view the given position is ignored: the sound is placed at the origin relative
// to the listener, so it stays with the viewer. A sound that can't be played is logged and the
// caller carries on.
void TankVisual::playSound(const std::string& name, const Vector& position)
{
    const Vector at = internal_view_ ? Vector(0.0f, 0.0f, 0.0f) : position;
    try
    {
        osg::ref_ptr<SoundSource> sound = SoundManager::instance().playSound(name, at, 1.0f);
        if (internal_view_)
            sound->setRelative(true);
    }
    catch (Exception& e)
    {
        s_log << Log::warning << "No sound " << name << ": " << e.getMessage() << "\n";
    }
}

// From the internal view there is no flash, and the position can stay at zero because playSound
// doesn't use it then.
void TankVisual::fireCannon(const std::string& name)
{
    Vector position(0.0f, 0.0f, 0.0f);
    Tank* tank = getTank();
    if (!internal_view_)
    {
        if (tank)
            position = tank->getBarrelTransform().getTranslation();
        for (osg::Node* flash : muzzle_flashes_)
            if (auto* effect = dynamic_cast<EffectNode*>(flash))
                // Starts the flash from its beginning, even when its last
                // one has run out.
                effect->reset();
    }
    playSound(name, position);
}

// The pose and the gun angles are refreshed first, so the result fits the tank's state at the time
// of the call and not that of the last update traversal.
Matrix TankVisual::getWorldTransform(const Vector& offset)
{
    updateTransform();
    updateTurretAndBarrel();
    Matrix barrel = toMatrix(SceneManager::instance().getWorldMatrix(barrel_.get()));
    Matrix shift;
    shift.setTranslation(offset);
    Matrix result;
    barrel.multiply(result, shift);
    return result;
}

void TankVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    ControllableVisual::operator()(node, visitor);
    const osg::FrameStamp* stamp = visitor ? visitor->getFrameStamp() : nullptr;
    // Without a frame stamp the time stands still: dt becomes 0, and neither the wheels nor the
    // machine guns advance.
    const double now = stamp ? stamp->getSimulationTime() : last_time_;
    const float dt = float(now - last_time_);
    // Stored before the early return below, so a tank that slept for 10 s wakes up with the step
    // of one frame and not with dt = 10.
    last_time_ = now;

    Tank* tank = getTank();
    // While the body sleeps, groups, dust, gun spin and engine pitch keep their last values.
    if (!tank || !tank->getTarget() || tank->getTarget()->isSleeping())
        return;

    // The carried object is moved first and its visual refreshed after it, so both follow the tank
    // within the same frame. The dynamic cast passes over an object that has no visual or one that
    // isn't a rigid body's.
    if (RigidBody* carried = tank->getCarriedObject())
    {
        tank->updateCarriedObject();
        if (auto* visual =
                dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(carried->getUserData())))
            visual->updateTransform();
    }
    updateSmoke();
    updateTurretAndBarrel();
    for (WheelVisual& wheel : wheels_)
        wheel.update(*tank, dt);
    updateGroups();
    updateWheelDirt();
    updateMgSpin(dt);

    // The factor is common to all tanks, so the first tank to get here registers it for all of
    // them.
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        Console& console = Console::instance();
        console.addVariable("engine_factor", &engineFactor(), console.getGlobalFpGroup());
    }
    // The pitch rises linearly with speed: with the initial factor of 0.08, 10 m/s adds 0.8 to the
    // base pitch.
    if (engine_sound_)
        engine_sound_->setPitch(tank->getTarget()->getLinearVel().length() * engineFactor() +
                                ENGINE_BASE_PITCH);
}

void TankVisual::updateGroups()
{
    Tank* tank = getTank();
    if (!tank)
        return;
    const bool invincible = tank->isInvincible();
    if (invincible != invincible_shown_)
    {
        enableGroup("invincible", invincible);
        invincible_shown_ = invincible;
    }
    const bool shield = tank->isShieldActive();
    if (shield != shield_shown_)
    {
        enableGroup("shield", shield);
        shield_shown_ = shield;
    }
    // The cast cuts off fractions, so a heal value of 0.7 shows nothing while 1.2 does.
    const bool heal = static_cast<int>(tank->getHealValue()) > 0;
    if (heal != heal_shown_)
    {
        enableGroup("heal", heal);
        heal_shown_ = heal;
    }
}

// Both matrices are built from the angles alone and replace the old ones, so calling this again
// within a frame, as getWorldTransform may do, doesn't turn the gun further.
void TankVisual::updateTurretAndBarrel()
{
    Tank* tank = getTank();
    if (!tank || !turret_ || !barrel_)
        return;
    float yaw = 0.0f;
    float pitch = 0.0f;
    tank->getProxyTurretAngles(yaw, pitch);
    Matrix barrel;
    barrel.loadCoordRotation(-pitch, 0);
    barrel_->setMatrix(toOsgMatrix(barrel));
    Matrix turret;
    turret.loadCoordRotation(yaw, 1);
    turret_->setMatrix(toOsgMatrix(turret));
}

// With a threshold of 30, a tank smokes from 30 hitpoints down to 1, but not at 31 or at 0. A
// change of view takes effect here at the next update, not in setInternalView.
void TankVisual::updateSmoke()
{
    Tank* tank = getTank();
    if (!tank)
        return;
    const unsigned threshold = *tank->getParameters().get<unsigned>("tank.hp_smoking_threshold");
    const std::uint32_t hp = tank->getHitpoints();
    const bool smoking = hp <= threshold && hp != 0 && !internal_view_;
    if (smoking != smoke_shown_)
    {
        enableGroup("smoke", smoking);
        smoke_shown_ = smoking;
    }
}

void TankVisual::updateWheelDirt()
{
    Tank* tank = getTank();
    if (!tank || !tank->getTarget())
        return;
    const float vz = tank->getTarget()->getLocalLinearVel().z_;
    // The tank drives toward -z: reversing throws no dust.
    const float speed = vz <= 0.0f ? -vz : 0.0f;
    // At a local z velocity of -8 the speed is 8 and both values scale with it; at +3 the speed is
    // 0 and no particles are created.
    wheel_dirt_rate_ = DIRT_RATE * speed;
    wheel_dirt_speed_ = DIRT_SPEED * speed;
    for (osg::Node* dirt : wheel_dirt_)
    {
        auto* effect = static_cast<ParticleEffectNode*>(dirt);
        for (unsigned n = 0; n < effect->getNumEmitterPrograms(); ++n)
        {
            osgParticle::ModularEmitter* emitter = effect->getEmitterProgram(n).emitter_.get();
            if (auto* counter = dynamic_cast<osgParticle::ConstantRateCounter*>(emitter->getCounter()))
                counter->setNumberOfParticlesPerSecondToCreate(wheel_dirt_rate_);
            // Equal ends of the range give every new particle the same speed.
            if (auto* shooter = dynamic_cast<osgParticle::RadialShooter*>(emitter->getShooter()))
                shooter->setInitialSpeedRange(wheel_dirt_speed_, wheel_dirt_speed_);
        }
    }
}

// The visual owns the wrappers, so the returned pointers are valid only as long as it lives. They
// are held through unique_ptr, so growth of the list doesn't move those handed out earlier.
std::vector<WeaponEffects::TracerEmitter*> TankVisual::getTracerEmitters(const std::string& node_name)
{
    std::vector<WeaponEffects::TracerEmitter*> found;
    osg::Node* model = getModelNode();
    if (!model)
        return found;
    for (osg::Node* node : SceneManager::instance().findNodesByName(node_name, model))
        if (auto* effect = dynamic_cast<ParticleEffectNode*>(node))
            for (unsigned n = 0; n < effect->getNumEmitterPrograms(); ++n)
            {
                tracer_emitters_.push_back(
                    std::make_unique<ParticleTracerEmitter>(effect->getEmitterProgram(n).emitter_.get()));
                found.push_back(tracer_emitters_.back().get());
            }
    return found;
}

// The guns speed up while firing and run down at the same rate afterwards, the clamp holding the
// speed between 0 and MG_MAX_SPIN.
void TankVisual::updateMgSpin(float dt)
{
    mg_spin_speed_ += (mg_firing_ ? MG_SPIN_ACCELERATION : -MG_SPIN_ACCELERATION) * dt;
    mg_spin_speed_ = std::clamp(mg_spin_speed_, 0.0f, MG_MAX_SPIN);
    // The exact comparison works because the clamp returns 0 itself for anything below it. The
    // guns then rest at the angle they last had.
    if (mg_spin_speed_ == 0.0f)
        return;
    // Kept within one turn so that the angle doesn't lose precision as it grows: 6.2 plus a step
    // of 0.2 becomes about 0.117.
    mg_angle_ = std::fmod(mg_angle_ + mg_spin_speed_ * dt, 6.28318531f);
    Matrix spin;
    spin.loadCoordRotation(mg_angle_, 2);
    for (const osg::ref_ptr<osg::MatrixTransform>& mg : mg_transforms_)
        mg->setMatrix(toOsgMatrix(spin));
}
