#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objects/Controllable.h"
#include "tanks/HitpointTracker.h"
#include "LocalParameters.h"
#include "Matrix.h"
#include "Vector.h"
#include "tanks/Wheel.h"

class WeaponSystem;

namespace physics
{
class OdeSimulator;
struct CollisionInfo;
} // namespace physics

namespace terrain
{
class TerrainData;
}

// The player's vehicle: a controllable hull that drives on four wheel rays,
// aims a turret with a barrel and a missile launcher, carries four weapons and
// tracks its hitpoints. The same class is the server's authoritative tank, a
// client's mirror of every tank (location 1), and the client's replay copy of
// its own tank (location 2), which owns no weapons. Owned by its game state
// (or by the local player for the replay copy); owns its weapons and its
// parameter set. Driving lives in TankDriving.cpp, the turret in
// TankTurret.cpp.
class Tank : public Controllable, public HitpointTracker
{
public:
    static constexpr unsigned NUM_WEAPON_SLOTS = 4;
    using WeaponSlots = std::array<WeaponSystem*, NUM_WEAPON_SLOTS>;

    // Bits of one weapon's state inside the extra state: 32 bits ammunition
    // and three flags.
    static constexpr std::size_t WEAPON_STATE_BITS = 35;
    // The tank's own part after the core state: the stabilisation bit and
    // three 16-bit angles.
    static constexpr std::size_t TURRET_STATE_BITS = 1 + 3 * 16;
    // The tracker's 32 hitpoint bits and three flags, then four weapons.
    static constexpr std::size_t EXTRA_STATE_BITS = 35 + NUM_WEAPON_SLOTS * WEAPON_STATE_BITS;

    // Reads the heal settings "server.logic.tank_heal_start_val" and
    // "server.logic.tank_heal_increment" (ParamNotFoundException when absent).
    Tank();
    ~Tank() override;

    std::string getType() const override;
    void frameMove(float dt) override;
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    // Checks the whole state before it applies any of it: a short or corrupt
    // state throws Exception and leaves the tank as it was.
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;
    void handleProxyInterpolation() override;
    // Parameters, full health, turret geoms and wheels, once the body exists.
    void init() override;
    bool compareState(const Controllable& other) override;
    // Also the turret, the barrel, the steering and the stabilisation bit of
    // the core state.
    bool isUnchangedSinceSent() const override;
    void rememberSentState(std::uint32_t network_time) override;
    std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) override;
    void setLocallyControlled(bool locally_controlled) override;

    // Loads one parameter file (its root sections, or the named super
    // section) into the tank's own set and refreshes every cached value.
    void loadParameters(const std::string& file, const std::string& super_section);

    void getTurretAngles(float& yaw, float& pitch) const;
    void getProxyTurretAngles(float& yaw, float& pitch) const;
    float getProxySteerAngle() const { return proxy_steer_angle_; }
    float getSteerAngle() const { return steer_angle_; }
    bool isBraking() const { return braking_; }
    float getStabilizedElevation() const { return stabilized_elevation_; }
    bool isDoingStabilization() const { return doing_stabilization_; }
    bool isStabilizationEnabled() const { return stabilization_enabled_; }

    WeaponSlots getWeaponSystems() const;
    LocalParameters& getParameters() { return params_; }
    const LocalParameters& getParameters() const { return params_; }
    float getMaxSpeed() const { return max_speed_; }

    // Not owned.
    RigidBody* getCarriedObject() const { return carried_object_; }
    // False (and nothing carried) when, on the server, level geometry or
    // another object lies between the turret and the docking position.
    bool carryObject(RigidBody* object);
    void dropCarriedObject();
    void updateCarriedObject();
    bool isPickupLatched() const { return pickup_latched_; }
    void setPickupLatched(bool latched) { pickup_latched_ = latched; }

    void setBoost(bool on);
    bool isBoostOn() const { return boost_on_; }
    // For one physics step; also suspends turret stabilisation for a while.
    void applyImpulse(const Vector& impulse, const Vector& world_point);

    bool hasRamUpgrade() const;
    void clearRamUpgrade();

    void updateWheelGeoms(unsigned category);
    const std::vector<Wheel>& getWheels() const { return wheels_; }

    static void setTerrainData(const terrain::TerrainData* terrain);
    static const terrain::TerrainData* getTerrainData();

    // The world transforms of the barrel and the launcher frames, from the
    // real body and the real angles.
    Matrix getBarrelTransform() const;
    Matrix getLauncherTransform() const;
    const Vector& getTurretPosition() const { return turret_pos_; }
    const Vector& getBarrelPosition() const { return barrel_pos_; }

    // Driving; public for the wheel callbacks and for tests that step a tank
    // by hand.
    float getWheelCompression(const Wheel& wheel, const physics::CollisionInfo& info) const;
    void applyAloftDampening();
    void applyTirePhysics(float dt);
    // The turret of the proxy body (client's own tank) or of the real body.
    void updateTurret(float dt, bool proxy);

    // The process-wide switch behind the console variable "calc_tire_physics".
    static bool& calcTirePhysics();

    static const char* const CONFIG_FOLDER;

    // Turret, barrel and steering angles that move less than this (radians)
    // since the last state sent leave a parked tank parked: 13 steps of the
    // 16-bit angles on the wire.
    static constexpr float REST_ANGLE_TOLERANCE = 0.002f;

protected:
    // The replay copy: see clone.
    Tank(const Tank& other, physics::OdeSimulator* simulator);

private:
    void registerCommon();
    bool isPredictionCopy() const { return getLocation() == CL_CLIENT_PREDICTION; }
    void onParameterLoaded(const std::string& key, const std::string& value);
    void setWeaponSlot(const std::string& key, const std::string& value);
    void createDummyWeapons();
    void cacheParameters();
    // The value of a parameter read every step: looked up by its key once,
    // then read through its address. Parameter stores set values in place and
    // never drop a key, and no program assigns a tank's or the global store as
    // a whole, so the address stays valid for the store's life and shows later
    // changes (upgrades, equipment, the console) at once.
    template<class T>
    static const T& stepParameter(const T*& address, const ParameterManager& params, const char* key)
    {
        if (!address)
            address = params.get<T>(key);
        return *address;
    }
    float cachedFloat(const char* key) const;
    void setupWheels();
    void takeTurretGeoms();
    // The elevation the core state carries.
    float sentElevation() const { return doing_stabilization_ ? stabilized_elevation_ : barrel_pitch_; }

    float steer_angle_ = 0.0f; // radians, positive to the left
    float proxy_steer_angle_ = 0.0f;
    float turret_yaw_ = 0.0f;   // radians, relative to the hull
    float barrel_pitch_ = 0.0f; // radians, relative to the turret, positive up
    float proxy_turret_yaw_ = 0.0f;
    float proxy_barrel_pitch_ = 0.0f;
    float stabilized_elevation_ = 0.0f; // radians above the world horizontal
    float proxy_stabilized_elevation_ = 0.0f;
    Vector turret_pos_;         // hull model frame
    Vector barrel_pos_;         // relative to the turret
    Matrix launcher_transform_; // relative to the turret
    RigidBody* carried_object_ = nullptr;
    unsigned docking_geom_count_ = 0;
    bool docking_path_clear_ = true;
    bool braking_ = false;
    std::vector<Wheel> wheels_;
    std::array<std::unique_ptr<WeaponSystem>, NUM_WEAPON_SLOTS> weapon_systems_;
    bool stabilization_enabled_ = true;
    bool doing_stabilization_ = true;
    LocalParameters params_;
    bool pickup_latched_ = false;
    float max_speed_ = 0.0f; // m/s

    // Cached by loadParameters.
    float steer_speed_ = 0.0f;
    float max_steer_angle_ = 0.0f;
    float steer_retreat_factor_ = 0.0f;
    float suspension_k_ = 0.0f;
    float suspension_d_ = 0.0f;
    float force_dependent_slip_ = 0.0f;
    float static_mu_lat_brake_ = 0.0f;
    float static_mu_lat_ = 0.0f;
    float static_mu_long_brake_ = 0.0f;
    float static_mu_long_acc_ = 0.0f;
    float engine_brake_mu_ = 0.0f;
    float rolling_mu_ = 0.0f;
    float inv_gravity_ = 0.0f;
    float turret_stabilization_threshold_ = 0.0f;
    float max_barrel_pitch_ = 0.0f;
    float min_barrel_pitch_ = 0.0f;
    float max_yaw_speed_ = 0.0f;
    float max_barrel_yaw_ = 0.0f;
    float max_pitch_speed_ = 0.0f;

    // Parameters read every step, looked up on first use (see stepParameter).
    const bool* heal_skill_ = nullptr;
    // Asked for every contact of the hull.
    mutable const bool* ram_upgrade_ = nullptr;
    const float* heal_velocity_threshold_ = nullptr;
    const float* aloft_ang_dampening_ = nullptr;
    const float* aloft_lin_dampening_ = nullptr;
    const float* drag_point_offset_ = nullptr;

    bool boost_on_ = false;
    // Made from the server's init values, whose model is the server's word.
    bool created_by_server_ = false;
    float saved_max_speed_ = 0.0f;
    float saved_static_mu_long_acc_ = 0.0f;

    // The tank's own part of the last core state sent.
    struct SentTurret
    {
        bool doing_stabilization = false;
        float yaw = 0.0f;
        float elevation = 0.0f;
        float steer = 0.0f;
    };
    SentTurret sent_turret_;
};
