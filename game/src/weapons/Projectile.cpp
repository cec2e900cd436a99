/*
 * Turns contacts found by the physics step into hit reports for the game logic. The collision
 * callback reports water at once but otherwise only stores the nearest contact; the next
 * frameMove() explodes it, reports the direct hit and then the splash hits, and schedules the
 * deletion. The logic pointer and the splash list are shared by all projectiles, and without a
 * logic no hit is stored or reported. applyImpactImpulse() works the other way, turning a reported
 * hit into a push on the target.
 */
#include "weapons/Projectile.h"

#include <algorithm>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "network/BitstreamEncodings.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeSphereGeom.h"
#include "tanks/Tank.h"
#include "weapons/WeaponLogicServer.h"

WeaponLogicServer* Projectile::game_logic_server_ = nullptr;

namespace
{
RigidBody* objectOf(const physics::OdeGeom* geom) { return geom ? geom->getUserData() : nullptr; }
} // namespace

Projectile::Projectile() = default;

Projectile::~Projectile() = default;

std::string Projectile::getType() const { return "Projectile"; }

void Projectile::frameMove(float dt)
{
    // Once scheduled, the body leaves the game before it could explode again.
    if (hasHit() && !isScheduledForDeletion())
    {
        explode();
        scheduleForDeletion();
    }
    RigidBody::frameMove(dt);
}

void Projectile::writeInitValuesToBitstream(udpeer::BitStream& stream)
{
    RigidBody::writeInitValuesToBitstream(stream);
    network::writeToBitstream(stream, section_);
}

void Projectile::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                             std::uint32_t timestamp)
{
    RigidBody::readInitValuesFromBitstream(stream, game_state, timestamp);
    // Read into a local first, so that a truncated stream throws and leaves section_ as it was.
    std::string section;
    if (!network::readFromBitstream(stream, section))
        throw Exception("Truncated weapon section in the init values of ") << *this;
    section_ = section;
}

void Projectile::init()
{
    RigidBody::init();
    if (getTarget())
    {
        getTarget()->setGravityMode(false);
        setSleeping(false);
    }
}

// The parts are added as whole numbers and then converted: a setting of 40 with 5 additional gives
// 45.0.
float Projectile::getDamage() const
{
    const unsigned damage = *GlobalParameters::instance().get<unsigned>(section_ + ".damage");
    return static_cast<float>(damage + additional_damage_);
}

float Projectile::getSplashRadius() const { return sectionFloat("splash_radius"); }

float Projectile::sectionFloat(const char* key) const
{
    return *GlobalParameters::instance().get<float>(section_ + "." + key);
}

std::unique_ptr<RigidBody> Projectile::createForWeapon(WeaponLogicServer& logic, const Tank& tank,
                                                       const std::string& section,
                                                       const std::string& class_name)
{
    const std::string desc =
        *GlobalParameters::instance().get<std::string>(section + ".projectile_desc_file");
    std::unique_ptr<RigidBody> body = logic.createRigidBody(desc, class_name);
    // A body of another class is returned without section, owner or callback, so callers cast the
    // result and check it themselves.
    if (auto* projectile = dynamic_cast<Projectile*>(body.get()))
    {
        projectile->setSection(section);
        projectile->setOwner(tank.getOwner());
        projectile->installCollisionCallback();
    }
    return body;
}

void Projectile::installCollisionCallback()
{
    // The lambda holds a bare this, so the callback must not run once the projectile is gone.
    if (getTarget())
        getTarget()->setCollisionCallback(
            [this](const physics::CollisionInfo& info) { return handleCollision(info); }, "");
}

physics::ContactGenerationWrapper Projectile::handleCollision(const physics::CollisionInfo& info)
{
    OMBREL_ASSERT(game_logic_server_);
    // Only the start of a contact counts; other events neither store nor report anything.
    if (!game_logic_server_ || info.type != physics::COLLISION_START)
        return false;

    RigidBody* own = objectOf(info.geom1);
    RigidBody* other = objectOf(info.geom2);
    // Tested before the owner and never stored, so water cannot displace a nearer or farther real
    // hit and hasHit() stays as it was.
    if (other && other->getType() == "Water")
    {
        // The shell flies on through the water; what it hits later is not shown.
        hit_water_ = true;
        game_logic_server_->onProjectileHit(this, other, 1.0f, info, true);
        return false;
    }
    // createForWeapon() gave the projectile its tank's owner, so it passes through that tank and
    // whatever else has the same owner.
    if (other && own && other->getOwner() == own->getOwner())
        return false;

    // The nearest contact along the swept path wins, whether or not it has an
    // object: the terrain in front of a tank shields it.
    if (!hasHit() || info.depth < hit_info_.depth)
    {
        // Smaller depth means nearer here: contacts with depths 3, 1.5 and 2 leave the one with
        // 1.5. Depth 0 is kept for "no hit", which is what hasHit() tests.
        hit_info_ = info;
        // The id is kept instead of the pointer, because the object may leave the game before the
        // next frame step explodes the hit.
        hit_object_id_ = other ? other->getId() : INVALID_GAMEOBJECT_ID;
    }
    return false;
}

Projectile::SplashList& Projectile::splashList()
{
    static SplashList list;
    return list;
}

// Fills the shared list from a temporary sphere around the stored hit, so it has to run before
// explode() clears that hit. The static and the actor space feed the same list.
void Projectile::collectSplash(float radius)
{
    GameState* state = game_logic_server_->getGameState();
    physics::OdeSimulator* simulator = state ? state->getSimulator() : nullptr;
    if (!simulator)
        return;
    physics::OdeSphereGeom sphere(radius, true);
    sphere.setCategory(physics::SCC_PROJECTILE, simulator);
    sphere.setPosition(hit_info_.pos);
    SplashList& list = splashList();
    const auto collect = [&list,
                          this](const physics::CollisionInfo& info) -> physics::ContactGenerationWrapper {
        OMBREL_ASSERT(info.type == physics::COLLISION_QUERY);
        const RigidBody* object = objectOf(info.geom2);
        if (object == this)
            return false;
        const std::uint16_t id = object ? object->getId() : INVALID_GAMEOBJECT_ID;
        // One object can touch the sphere with several shapes; depths of 0.5 and 2 become a single
        // entry with 2. Unlike in handleCollision(), the larger depth wins, as it means the object
        // reaches farther into the sphere.
        auto entry = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.first == id; });
        if (entry == list.end())
            list.emplace_back(id, info);
        else if (info.depth > entry->second.depth)
            entry->second = info;
        return false;
    };
    simulator->getStaticSpace()->collide2(&sphere, collect);
    simulator->getActorSpace()->collide2(&sphere, collect);
}

void Projectile::explode()
{
    OMBREL_ASSERT(game_logic_server_);
    if (!game_logic_server_)
        return;
    GameState* state = game_logic_server_->getGameState();
    // Resolves an id only when it is needed; an object that has left the game, or a contact that
    // had none, gives null.
    const auto lookUp = [state](std::uint16_t id) -> RigidBody* {
        if (!state || id == INVALID_GAMEOBJECT_ID)
            return nullptr;
        return dynamic_cast<RigidBody*>(state->getGameObject(id));
    };
    RigidBody* direct = lookUp(hit_object_id_);

    const float radius = getSplashRadius();
    // A radius of 0 means no splash. The list then stays empty, so the division by radius further
    // down is never reached.
    if (radius != 0.0f)
    {
        OMBREL_ASSERT(radius > 0.0f);
        if (radius > 0.0f)
            collectSplash(radius);
    }

    // Local copies, so that all reports of this explosion carry the same contact whatever a report
    // does to the members.
    const physics::CollisionInfo hit = hit_info_;
    const bool show = !hit_water_;
    // Sent even when direct is null, as after hitting bare terrain, so that the logic learns of
    // the impact.
    game_logic_server_->onProjectileHit(this, direct, 1.0f, hit, show);

    // Taken out first: a report may start another explosion.
    SplashList splash;
    splash.swap(splashList());
    for (const auto& entry : splash)
    {
        RigidBody* object = lookUp(entry.first);
        // The direct target already had its report with factor 1. When direct is null, this also
        // skips the entries that resolve to no object.
        if (object == direct)
            continue;
        // With radius 4, a depth of 1 gives 0.25 and a depth of 6 is capped at 1.
        const float factor = std::min(entry.second.depth / radius, 1.0f);
        game_logic_server_->onProjectileHit(this, object, factor, hit, show);
    }
    // Makes hasHit() false again, so the same hit cannot explode twice.
    hit_info_ = physics::CollisionInfo();
    hit_object_id_ = INVALID_GAMEOBJECT_ID;
}

void Projectile::applyImpactImpulse(RigidBody* target, float factor, const Vector& position,
                                    const Vector& normal, float scale)
{
    if (!target || target->isStatic() || !target->getTarget())
        return;
    target->setSleeping(false);
    physics::OdeRigidBody* body = target->getTarget();

    const double projectile_mass = sectionFloat("mass");
    const double target_mass = body->getMass();
    // The reduced mass of the two bodies times scale: 30 against 10 gives 300 / 40 = 7.5. It stays
    // below the lighter mass, so a very heavy target takes little more than the projectile's own
    // mass into account.
    const float k =
        static_cast<float>(target_mass * projectile_mass / (target_mass + projectile_mass) * scale);
    // A force acts for one physics step of 1 / fps seconds, so an impulse is multiplied by fps:
    // 7.5 at 50 steps per second becomes a force of 375.
    const float fps = *GlobalParameters::instance().get<float>("physics.fps");

    if (factor == 1.0f)
    {
        Vector direction = getLinearVel();
        const float speed = direction.normalizeChecked();
        // Blends the flight direction with the surface: flying along (1, 0, 0) with the normal (0,
        // 1, 0) gives (1, -1, 0), which is normalized before use.
        Vector push = direction - normal;
        // A shell at rest, or one that meets a surface head-on along its
        // normal, has no direction to push in.
        if (speed == 0.0f || push.normalizeChecked() == 0.0f)
            return;
        // Applied at the contact point, so an off-centre hit also turns the target.
        body->addForceAtPos(push * (speed * k * fps), position);
    }
    else
    {
        // A splash pushes away from the explosion through the target's centre, so it adds no spin.
        // The direction is normalized; the falloff comes from factor alone.
        Vector push = target->getPosition() - position;
        if (push.normalizeChecked() == 0.0f)
            return;
        body->addForce(push * (sectionFloat("splash_impulse") * k * factor * fps));
    }
}
