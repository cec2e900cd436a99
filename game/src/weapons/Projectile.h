#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objects/RigidBody.h"
#include "physics/CollisionInfo.h"

class Tank;
class WeaponLogicServer;

// Base of what weapons launch: a replicated rigid body that flies under the
// physics simulation, keeps the nearest contact along its swept path as its
// hit and explodes in the step after it: a direct report and, within its
// section's splash radius, one graded report per object to the server game
// logic, which decides damage and effects. Then it schedules its deletion.
// Created by a weapon on the server; owned by the game state.
class Projectile : public RigidBody
{
public:
    Projectile();
    ~Projectile() override;

    std::string getType() const override;
    // Explodes a stored hit (once), then the rigid body's step.
    void frameMove(float dt) override;
    // The rigid body's record, then the section.
    void writeInitValuesToBitstream(udpeer::BitStream& stream) override;
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    // Wakes the body and flies it without gravity.
    void init() override;

    void setSection(const std::string& section) { section_ = section; }
    const std::string& getSection() const { return section_; }
    void setAdditionalDamage(std::uint32_t damage) { additional_damage_ = damage; }
    // ".damage" + the additional damage.
    float getDamage() const;
    float getSplashRadius() const;

    // A body of the class from the section's ".projectile_desc_file", made
    // by the logic for the tank's weapon: section and owner set, collision
    // callback installed, not yet added to the game. Throws for a missing key
    // or a description that cannot be loaded.
    static std::unique_ptr<RigidBody> createForWeapon(WeaponLogicServer& logic, const Tank& tank,
                                                      const std::string& section,
                                                      const std::string& class_name);

    // The collision callback the launching weapon installs on every shape of
    // the body. Never generates contacts: a projectile does not bounce.
    physics::ContactGenerationWrapper handleCollision(const physics::CollisionInfo& info);
    // Installs handleCollision on every shape of the body.
    void installCollisionCallback();

    // The push a hit gives the target, called by the game logic for every hit
    // it accepts. factor 1 is a direct hit.
    void applyImpactImpulse(RigidBody* target, float factor, const Vector& position, const Vector& normal,
                            float scale);

    // Whether a hit is stored for the next step's explosion.
    bool hasHit() const { return hit_info_.depth != 0.0f; }
    std::uint16_t getHitObjectId() const { return hit_object_id_; }
    const physics::CollisionInfo& getHitInfo() const { return hit_info_; }
    bool hasHitWater() const { return hit_water_; }

    // The logic set by the server game logic for its lifetime; null on clients.
    static void setGameLogicServer(WeaponLogicServer* logic) { game_logic_server_ = logic; }
    static WeaponLogicServer* getGameLogicServer() { return game_logic_server_; }

protected:
    // Reports the stored hit and the splash hits.
    void explode();
    float sectionFloat(const char* key) const;

    static WeaponLogicServer* game_logic_server_;

private:
    // One entry per object touched by the splash sphere, with its deepest
    // contact; the contacts without object share the id 0xffff.
    using SplashList = std::vector<std::pair<std::uint16_t, physics::CollisionInfo>>;
    static SplashList& splashList();
    void collectSplash(float radius);

    std::uint16_t hit_object_id_ = INVALID_GAMEOBJECT_ID;
    physics::CollisionInfo hit_info_;
    std::string section_;
    std::uint32_t additional_damage_ = 0;
    bool hit_water_ = false;
};
