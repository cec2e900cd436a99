#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Controllable;
class GameState;
class Projectile;
class RigidBody;
class WeaponSystem;

namespace physics
{
struct CollisionInfo;
}

namespace udpeer
{
struct SystemAddress;
}

// What the server halves of the weapons, their projectiles and mines ask of
// the server game logic: to create and add bodies, to turn hits into damage
// and messages, and to handle a tank a mine destroyed. The common server game
// logic implements it and hands itself to WeaponSystem, Projectile and
// TankMine for its lifetime, so that the weapons need not know the game
// modes. Never owned by the weapons.
class WeaponLogicServer
{
public:
    virtual ~WeaponLogicServer() = default;

    // The game state the weapons act in (its simulator, its objects).
    virtual GameState* getGameState() const = 0;
    // A body of the class from the rigid-body description of the name, in the
    // game state's simulator, not yet added to the game. Throws Exception when
    // it cannot be made.
    virtual std::unique_ptr<RigidBody> createRigidBody(const std::string& object_name,
                                                       const std::string& class_name) = 0;
    // Adds the body to the game with its creation sent to every client;
    // returns it as stored.
    virtual RigidBody* addWeaponObject(std::unique_ptr<RigidBody> object) = 0;

    // factor 1: direct hit; below 1: splash share. target may be null (the
    // terrain, or nothing). send_hit: the impact is to be shown.
    virtual void onProjectileHit(Projectile* projectile, RigidBody* target, float factor,
                                 const physics::CollisionInfo& contact, bool send_hit) = 0;
    // An instant-hit weapon's ray met the target.
    virtual void onInstantHit(WeaponSystem* weapon, RigidBody* target) = 0;
    // The hit message (game command 0) to every ready player.
    virtual void sendHitCommand(const udpeer::SystemAddress& attacker, const udpeer::SystemAddress& victim,
                                const physics::CollisionInfo& contact, std::uint8_t hit_kind,
                                std::uint8_t target_kind) = 0;
    // The common processing of a destroyed tank; kind is the kill cause.
    virtual void killTank(std::uint32_t kind, Controllable* tank, const udpeer::SystemAddress& killer) = 0;
    // The player's team, 255 for none.
    virtual std::uint8_t getTeamId(const udpeer::SystemAddress& player) const = 0;
};
