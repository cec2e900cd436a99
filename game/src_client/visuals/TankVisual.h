#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/ref_ptr>

#include "models/ControllableVisual.h"
#include "visuals/WeaponEffects.h"
#include "visuals/WheelVisual.h"

namespace osg
{
class MatrixTransform;
}
class SoundSource;
class Tank;

// The drawing of a tank on the client: on top of the controllable's model
// and label it turns the turret and barrel with the tank's aim, spins the
// machine-gun barrels while they fire, rolls, steers and springs each wheel
// on its own ray, switches the model's state groups (damage smoke, healing,
// boost, invincibility, shield), plays the engine with a pitch that follows
// the speed and the weapons' sounds and muzzle flashes, and hides the
// outside of the tank while the camera sits inside it.
//
// Model conventions: exactly one "turret" and one "barrel" node, any number
// of "mg" nodes, wheel nodes "wheel1", "wheel2", ... without gaps, effect
// nodes "muzzle_flash" and "wheel_dirt"; the groups "level0", "in",
// "external", "internal", "heal", "boost", "smoke", "invincible", "shield",
// and one group per equipment choice named by its section ("primary_weapon0",
// "secondary_weapon1", "first_skill2", ...), hidden until the tank carries it.
class TankVisual : public ControllableVisual
{
public:
    // Machine-gun spin: radians per second gained (or lost) per second, and
    // the top speed.
    static constexpr float MG_SPIN_ACCELERATION = 50.0f;
    static constexpr float MG_MAX_SPIN = 25.0f;
    // Dust particles per second per m/s of forward speed, and the share of
    // that speed the particles leave with.
    static constexpr float DIRT_RATE = 15.0f;
    static constexpr float DIRT_SPEED = 0.4f;
    // Engine pitch at standstill.
    static constexpr float ENGINE_BASE_PITCH = 0.5f;

    TankVisual();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
    std::string getType() const override;
    // The barrel's world transform with the offset given in barrel
    // coordinates.
    Matrix getWorldTransform(const Vector& offset) override;

    void setInternalView(bool internal);
    bool isInternalView() const { return internal_view_; }
    void setMgFiring(bool firing) { mg_firing_ = firing; }
    // The "boost" group.
    void setEffectEnabled(bool enabled);
    // A one-shot sound at the position; at the listener in the internal view.
    void playSound(const std::string& name, const Vector& position);
    // The muzzle flashes (outside the internal view) and the sound.
    void fireCannon(const std::string& name);
    // Switches a named group of the model.
    void enableGroup(const std::string& name, bool on);
    // Shows the parts of one equipment choice, the group named by its
    // section (slot name + choice, "secondary_weapon1"), and hides those of
    // the slot's other choices.
    void showEquipment(const std::string& slot, const std::string& section);
    // The emitters of the model's particle effects of that name; kept by the
    // visual, valid while it lives.
    std::vector<WeaponEffects::TracerEmitter*> getTracerEmitters(const std::string& node_name);

    Tank* getTank() const;
    const std::vector<WheelVisual>& getWheels() const { return wheels_; }
    float getMgSpinSpeed() const { return mg_spin_speed_; }
    float getMgAngle() const { return mg_angle_; }
    std::size_t getNumMgTransforms() const { return mg_transforms_.size(); }
    osg::MatrixTransform* getTurretTransform() const { return turret_.get(); }
    osg::MatrixTransform* getBarrelTransform() const { return barrel_.get(); }
    // The dust the wheels would throw now: particles per second and their
    // speed (m/s); zero when standing or reversing.
    float getWheelDirtRate() const { return wheel_dirt_rate_; }
    float getWheelDirtSpeed() const { return wheel_dirt_speed_; }
    bool isSmokeShown() const { return smoke_shown_; }
    // The wheel dust effects of the model (particle effect nodes).
    const std::vector<osg::Node*>& getWheelDirtNodes() const { return wheel_dirt_; }
    SoundSource* getEngineSound() const { return engine_sound_.get(); }

    // Backs the console variable "engine_factor" (0.08 at start).
    static float& engineFactor();

    void updateTurretAndBarrel();
    void updateSmoke();
    void updateWheelDirt();
    void updateMgSpin(float dt);

protected:
    ~TankVisual() override;
    void setupNode() override;

private:
    void setupWheels();
    void updateGroups();

    osg::ref_ptr<osg::MatrixTransform> turret_;
    osg::ref_ptr<osg::MatrixTransform> barrel_;
    std::vector<osg::ref_ptr<osg::MatrixTransform>> mg_transforms_;
    // Not owned: they hang below the model.
    std::vector<osg::Node*> wheel_dirt_;
    std::vector<WheelVisual> wheels_;
    bool mg_firing_ = false;
    float mg_angle_ = 0.0f;      // radians
    float mg_spin_speed_ = 0.0f; // radians per second
    osg::ref_ptr<SoundSource> engine_sound_;
    bool engine_sound_tried_ = false;
    // Not owned: they hang below the model.
    std::vector<osg::Node*> muzzle_flashes_;
    std::vector<std::unique_ptr<WeaponEffects::TracerEmitter>> tracer_emitters_;
    bool internal_view_ = false;
    bool view_set_ = false;
    double last_time_ = 0.0; // frame-stamp simulation time, seconds
    bool heal_shown_ = false;
    bool invincible_shown_ = false;
    bool shield_shown_ = false;
    bool smoke_shown_ = true;
    float wheel_dirt_rate_ = 0.0f;
    float wheel_dirt_speed_ = 0.0f;
};
