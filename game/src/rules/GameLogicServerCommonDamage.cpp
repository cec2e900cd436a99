// Damage and kills: hits of projectiles and instant-hit weapons, ramming,
// the level's void, destroyed tanks, assists, upgrades and equipment.

#include "rules/GameLogicServerCommon.h"

#include <cmath>
#include <map>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "replication/PuppetMasterServer.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "physics/CollisionCategories.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "rules/GameCommands.h"
#include "rules/ProjectileHit.h"
#include "tanks/Tank.h"
#include "weapons/Projectile.h"
#include "weapons/TankMine.h"
#include "weapons/WeaponSystem.h"

namespace
{

// The lookup runs again on each call and its result is dereferenced directly, so the key must name
// an existing float parameter.
float logicSetting(const char* key) { return *GlobalParameters::instance().get<float>(key); }

// A section that is not in the table is reported as KK_OTHER, so a new projectile section still
// kills correctly but is not told apart until it is added here.
std::uint32_t projectileKillKind(const std::string& section)
{
    // Built once, on the first call, and shared by later ones.
    static const std::map<std::string, std::uint32_t> kinds = {
        {"splash_cannon", game_command::KK_SPLASH_CANNON},
        {"armor_piercing_cannon", game_command::KK_ARMOR_PIERCING_CANNON},
        {"heavy_impact_cannon", game_command::KK_HEAVY_IMPACT_CANNON},
        {"soccer_cannon", game_command::KK_SOCCER_CANNON},
        {"missile", game_command::KK_MISSILE},
    };
    const auto it = kinds.find(section);
    return it == kinds.end() ? std::uint32_t(game_command::KK_OTHER) : it->second;
}

// Counterpart of projectileKillKind for weapons that hit without a projectile; onInstantHit uses
// it with the weapon's section.
std::uint32_t instantHitKillKind(const std::string& section)
{
    if (section == "mg")
        return game_command::KK_MACHINE_GUN;
    if (section == "flamethrower")
        return game_command::KK_FLAMETHROWER;
    if (section == "laser")
        return game_command::KK_LASER;
    return game_command::KK_OTHER;
}

// Passes a null geom through as a null body, so callers can feed the result straight into a
// dynamic_cast, which yields null for null.
RigidBody* bodyOf(const physics::OdeGeom* geom) { return geom ? geom->getUserData() : nullptr; }

} // namespace

// --- destroyed tanks -------------------------------------------------------------------------

void GameLogicServerCommon::killTank(std::uint32_t kind, Controllable* controllable,
                                     const udpeer::SystemAddress& killer_address)
{
    OMBREL_ASSERT(controllable);
    if (!controllable)
        return;
    // Copied because the tank loses its owner further down. A tank without an owner is skipped,
    // which also keeps one that was just killed and still waits to become a wreck from being
    // scored and scheduled for a respawn a second time.
    const udpeer::SystemAddress victim = controllable->getOwner();
    if (victim == udpeer::UNASSIGNED)
        return;
    s_log << Log::debugClass('l') << killer_address.toString() << " killed " << victim.toString() << "\n";
    auto* tank = dynamic_cast<Tank*>(controllable);
    OMBREL_ASSERT(tank);
    OMBREL_ASSERT(!controllable->isScheduledForDeletion());
    if (!tank || tank->isScheduledForDeletion())
        return;

    // A player who destroys his own tank is reported as having no killer. The deathmatch rules
    // assert in onTankKilled that killer and owner differ, and rely on this.
    const udpeer::SystemAddress killer = killer_address == victim ? udpeer::UNASSIGNED : killer_address;

    // The void kills tanks that still have hitpoints, so they are forced to zero here rather than
    // expected to be there already.
    tank->setHitpoints(0, true);
    tank->setInvincible(false);
    tank->clearRamUpgrade();

    // These steps need the tank to belong to the victim still, since onTankKilled reads its owner.
    // Taking the tank away from the player therefore comes last.
    sendKill(killer, victim, kind, false);
    scheduleRespawn(victim);
    onTankKilled(tank, killer);
    puppet_master_->setControllable(victim, nullptr);

    // The swap is queued instead of done here because callers go on using the tank after killTank
    // returns: handleProjectileHit pushes it and onTankContact reads its hitpoints. Only the id is
    // captured, as the object may be gone when the event runs.
    const std::uint16_t id = tank->getId();
    Scheduler::instance().addEvent([this, id](void*) { replaceByWreck(id); }, 0.0f, nullptr,
                                   "GameLogicServerCommon::replaceByWreck", wreck_events_);
}

void GameLogicServerCommon::replaceByWreck(std::uint16_t tank_id)
{
    // An id that no longer leads to a tank gives null here, and the event then does nothing.
    auto* tank = dynamic_cast<Tank*>(puppet_master_->getGameState()->getGameObject(tank_id));
    if (!tank || tank->isScheduledForDeletion())
        return;
    puppet_master_->replaceGameObject(tank, "d");
}

// Gives a player points for damage done to a tank that somebody else destroyed. A share equal to
// the threshold is enough: with a threshold of 0.3, a share of 0.3 is credited and 0.29 is not.
void GameLogicServerCommon::creditAssist(const udpeer::SystemAddress& assistant,
                                         const udpeer::SystemAddress& victim, float share,
                                         std::uint16_t score_points, std::uint16_t upgrade_points,
                                         bool same_team_check)
{
    if (share < logicSetting("server.logic.damage_percentage_assist_threshold"))
        return;
    // A player without a score entry cannot be credited, so nothing is announced either.
    PlayerScore* score = score_.getPlayerScore(assistant);
    if (!score)
        return;
    if (same_team_check)
    {
        // Helping to destroy a team mate earns nothing when the check is on. A victim without a
        // score entry has no team to compare, and the assist then counts.
        const PlayerScore* victim_score = score_.getPlayerScore(victim);
        if (victim_score && victim_score->getTeam() == score->getTeam())
            return;
    }
    // The sums are computed as int and cast back to the 16-bit types the score keeps.
    score->setScore(std::int16_t(score->getScore() + score_points));
    score->setUpgradePoints(std::uint16_t(score->getUpgradePoints() + upgrade_points));
    s_log << Log::debugClass('l') << assistant.toString() << " assisted in killing " << victim.toString()
          << "\n";
    // The last argument marks the message as an assist; killTank passes false there. No weapon is
    // known at this point, hence KK_OTHER.
    sendKill(assistant, victim, game_command::KK_OTHER, true);
    sendScore(assistant, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

// --- hits ----------------------------------------------------------------------------------------

void GameLogicServerCommon::onProjectileHit(Projectile* projectile, RigidBody* target, float factor,
                                            const physics::CollisionInfo& contact, bool send_hit)
{
    if (!projectile)
        return;
    // The values are copied out so that handleProjectileHit, including the deathmatch version,
    // works without the Projectile object.
    ProjectileHit hit;
    hit.owner = projectile->getOwner();
    hit.section = projectile->getSection();
    hit.damage = projectile->getDamage();
    hit.velocity = projectile->getLinearVel();
    const std::uint16_t id = projectile->getId();
    // The projectile may be gone by the time the push is given: it is
    // looked up again.
    hit.apply_impulse = [this, id](RigidBody* object, float f, const Vector& position, const Vector& normal,
                                   float scale) {
        // If the id no longer leads to a projectile only the push is lost; damage, score and
        // messages do not depend on it.
        if (auto* p = dynamic_cast<Projectile*>(getGameState()->getGameObject(id)))
            p->applyImpactImpulse(object, f, position, normal, scale);
    };
    handleProjectileHit(hit, target, factor, contact, send_hit);
}

// Applies one hit according to what was struck. Tanks take damage and may die, water only reports
// direct hits, and the rest, a missing target included, counts towards the shooter's hits. The
// push comes last and is common to the three cases.
void GameLogicServerCommon::handleProjectileHit(const ProjectileHit& projectile, RigidBody* target,
                                                float factor, const physics::CollisionInfo& contact,
                                                bool send_hit)
{
    const udpeer::SystemAddress& owner = projectile.owner;
    // The comparison is exact: a factor of precisely 1 means a direct hit and any other value
    // means splash, so callers must pass 1 unscaled for a direct hit.
    const bool direct = factor == 1.0f;
    const bool splash_cannon = projectile.section == "splash_cannon";
    const bool soccer_cannon = projectile.section == "soccer_cannon";
    float impulse_scale = 1.0f;

    if (auto* tank = dynamic_cast<Tank*>(target))
    {
        // Leaves before damage, message and push, so splash of this projectile does nothing to a
        // tank.
        if (soccer_cannon && !direct)
            return;
        // Read before killTank, which takes the tank from its player; the hit command further down
        // still needs the address.
        const udpeer::SystemAddress victim = tank->getOwner();
        // Damage a player does to his own tank is booked without an attacker.
        const udpeer::SystemAddress attacker = victim == owner ? udpeer::UNASSIGNED : owner;
        // For a direct hit the source is a point back along the flight path: a tank at the origin
        // struck with velocity (0, 0, -50) gives (0, 0, 50), the side the projectile came from.
        // Splash has no such path and uses the contact position.
        const Vector source = direct ? tank->getPosition() - projectile.velocity : contact.pos;
        const int zone = calcHitDirection(tank->getTransform(false), source);
        // The cast drops the fraction: damage 25 at factor 0.5 deals 12, and a product below 1
        // deals nothing.
        tank->dealDamage(int(projectile.damage * factor), attacker, zone);
        // This is also true for a tank that was dead before the hit; killTank sorts that out by
        // the missing owner. It gets the plain owner, not attacker, because it handles
        // self-inflicted kills itself.
        if (tank->getHitpoints() == 0)
            killTank(projectileKillKind(projectile.section), tank, owner);
        // Splash takes precedence over the weapon, so HK_DIRECT_SPLASH_CANNON is reported for
        // direct hits of that cannon only.
        const std::uint8_t hit_kind = !direct         ? game_command::HK_SPLASH
                                      : splash_cannon ? game_command::HK_DIRECT_SPLASH_CANNON
                                                      : game_command::HK_DIRECT;
        sendHitCommand(owner, victim, contact.pos, contact.normal, hit_kind, game_command::TK_TANK);
        // Splash of this weapon has left already, so this weakens the push of a direct hit to a
        // tenth. Objects other than tanks get the full push.
        if (soccer_cannon)
            impulse_scale = 0.1f;
    }
    else if (target && target->getType() == "Water")
    {
        // Water neither counts as a hit for the shooter nor looks at send_hit, and splash on it
        // passes without a message.
        if (direct)
            sendHitCommand(owner, udpeer::UNASSIGNED, contact.pos, contact.normal, game_command::HK_DIRECT,
                           game_command::TK_WATER);
    }
    else
    {
        if (direct)
        {
            // The count goes up whether or not send_hit is set; that flag only holds back the hit
            // command below.
            if (PlayerScore* score = score_.getPlayerScore(owner))
                score->setHits(std::uint16_t(score->getHits() + 1));
            // Only the shooter is told about the new count, and a projectile without an owner has
            // nobody to tell.
            if (owner != udpeer::UNASSIGNED)
                sendScore(owner, owner, NCS_SINGLE);
            if (send_hit)
                sendHitCommand(owner, udpeer::UNASSIGNED, contact.pos, contact.normal,
                               splash_cannon ? game_command::HK_DIRECT_SPLASH_CANNON
                                             : game_command::HK_DIRECT,
                               game_command::TK_OTHER);
        }
        // Splash gets here as well, and factor plays no part in the points given.
        if (target)
            target->applyActivationPoints(std::uint32_t(projectile.damage), "wd");
    }

    // A tank killed above can still be pushed, since its replacement by a wreck waits for the
    // scheduler. A hit may also come without an impulse function.
    if (target && projectile.apply_impulse)
        projectile.apply_impulse(target, factor, contact.pos, contact.normal, impulse_scale);
}

// Handles weapons that strike at once, with no projectile in between. Mines explode and tanks take
// damage; other targets are left alone.
void GameLogicServerCommon::onInstantHit(WeaponSystem* weapon, RigidBody* target)
{
    // Tested before the weapon is looked at, so a mine goes off even when no weapon is given.
    if (auto* mine = dynamic_cast<TankMine*>(target))
    {
        mine->explodeAsHit();
        return;
    }
    auto* tank = dynamic_cast<Tank*>(target);
    if (!tank || !weapon)
        return;
    // The shooting tank supplies both the direction of the hit and the owner who is credited, so
    // without it the hit is dropped.
    auto* shooter = dynamic_cast<Tank*>(weapon->getTank());
    OMBREL_ASSERT(shooter);
    if (!shooter)
        return;
    // There is no flight path to trace back, so the shooter's position serves as the source.
    const int zone = calcHitDirection(tank->getTransform(false), shooter->getPosition());
    tank->dealDamage(int(weapon->getDamage()), shooter->getOwner(), zone);
    if (tank->getHitpoints() == 0)
        killTank(instantHitKillKind(weapon->getSection()), tank, shooter->getOwner());
}

// --- ramming and the void ---------------------------------------------------------------------------

bool GameLogicServerCommon::isRamHit(Tank* rammer, RigidBody* other, const Vector& direction) const
{
    // A ram needs three things: the upgrade, a movement along the tank's own front, and, for
    // movable objects, that the object lies ahead. The direction must have unit length, or the dot
    // product below is not a cosine.
    if (!rammer->hasRamUpgrade())
        return false;
    // The setting is the cosine of the largest allowed angle, so a greater value means a narrower
    // cone: 0.5 would accept up to 60 degrees off the front.
    const float threshold = logicSetting("server.logic.cos_ram_damage_angle_threshold");
    // A tank faces along its negative z axis.
    const Vector forward = -rammer->getTransform(false).getZ();
    if (dot(direction, forward) < threshold)
        return false;
    // For static objects and geometry without a body the direction of movement alone decides.
    if (other && !other->isStatic())
    {
        Vector towards = other->getPosition() - rammer->getPosition();
        // Two objects at the same position have no direction between them and make no ram. Written
        // as a negated comparison, the test turns away a NaN length too.
        if (!(towards.normalizeChecked() > 0.0f) || dot(towards, forward) < threshold)
            return false;
    }
    return true;
}

// Deals the damage that one tank does to the other; onTankContact calls it once for each
// direction. If only one tank rams, it takes nothing and the other is hit with the ram factor. If
// both ram, both are hit with that factor, and if neither does, both are hit with factor 1.
void GameLogicServerCommon::applyRamDamage(Tank* from, Tank* to, bool from_rams, bool to_rams, float speed)
{
    if (to_rams && !from_rams)
        return;
    const float factor = from_rams ? logicSetting("server.logic.ram_damage_factor") : 1.0f;
    to->dealCollisionDamage(speed, to->getMaxSpeed(), from->getOwner(), factor);
}

// Called with a tank's geom first and whatever it touches second. The returned value tells the
// physics whether to generate a contact for the pair; damage and kills are side effects along the
// way.
physics::ContactGenerationWrapper GameLogicServerCommon::onTankContact(const physics::CollisionInfo& info)
{
    // Projectiles bring their damage through the hit methods above. The test for a missing geom2
    // must precede the one for its category.
    if (info.type == physics::COLLISION_STOP || !info.geom2 ||
        info.geom2->getCategory() == physics::SCC_PROJECTILE)
        return false;
    RigidBody* other = bodyOf(info.geom2);
    if (other && other->getType() == "TankMine")
        return false;
    auto* tank = dynamic_cast<Tank*>(bodyOf(info.geom1));
    // Still a contact, but there is no tank to take damage.
    if (!tank)
        return true;
    auto* other_tank = dynamic_cast<Tank*>(other);
    // Both tanks' callbacks see the pair; the one with the greater id acts.
    if (other_tank && tank->getId() < other_tank->getId())
        return true;

    // From here on the velocity is relative to the other body, so two tanks driving side by side
    // at equal speed do not hurt each other.
    Vector velocity = tank->getLinearVel();
    if (info.geom2->getBody() && !info.geom2->getBody()->isStatic())
        velocity = velocity - info.geom2->getBody()->getLinearVel();
    // Only the part along the contact normal counts: velocity (3, 0, 4) against normal (0, 0, 1)
    // gives 4. The sign is dropped because either direction of the normal must give the same
    // speed.
    const float speed = std::fabs(dot(velocity, info.normal));
    if (speed < 0.0001f)
        return false;
    // Only the direction is needed from here on, the speed having been taken. The test above rules
    // out a zero vector.
    velocity.normalizeChecked();

    if (other_tank)
    {
        // Both verdicts are in before any damage is dealt. Seen from the other tank the same
        // movement runs the opposite way, hence the negated velocity.
        const bool tank_rams = isRamHit(tank, other_tank, velocity);
        const bool other_rams = isRamHit(other_tank, tank, -velocity);
        applyRamDamage(tank, other_tank, tank_rams, other_rams, speed);
        applyRamDamage(other_tank, tank, other_rams, tank_rams, speed);
        // Both owners are copied before the first kill. When both tanks die in one collision, the
        // first killTank takes away its tank's owner, who must still be credited for the second.
        const udpeer::SystemAddress tank_owner = tank->getOwner();
        const udpeer::SystemAddress other_owner = other_tank->getOwner();
        if (tank->getHitpoints() == 0)
            killTank(game_command::KK_RAMMING, tank, other_owner);
        if (other_tank->getHitpoints() == 0)
            killTank(game_command::KK_RAMMING, other_tank, tank_owner);
        return true;
    }

    // A tank that rams an object other than a tank takes no damage itself, and the object gets no
    // activation points from this contact.
    if (isRamHit(tank, other, velocity))
        return true;
    // Terrain and other ownerless things leave the kill without an attacker.
    const udpeer::SystemAddress attacker = other ? other->getOwner() : udpeer::UNASSIGNED;
    tank->dealCollisionDamage(speed, tank->getMaxSpeed(), attacker, 1.0f);
    // The points come from the tank's own damage formula at twice the speed: an impact at 3 is
    // valued as one at 6.
    if (other)
        other->applyActivationPoints(
            std::uint32_t(tank->computeCollisionDamage(2.0f * speed, tank->getMaxSpeed())), "cd");
    if (tank->getHitpoints() == 0)
        killTank(game_command::KK_RAMMING, tank, attacker);
    return true;
}

// Reacts to objects that touch the void, geom1 being the void's own shape. The effects belong to
// the start of a collision, while the answer about contacts is the same for each event.
physics::ContactGenerationWrapper GameLogicServerCommon::onVoidCollision(const physics::CollisionInfo& info)
{
    // A sensor only detects, so no contact is generated for it.
    const bool generate = !(info.geom1 && info.geom1->isSensor());
    if (info.type != physics::COLLISION_START)
        return generate;
    RigidBody* object = bodyOf(info.geom2);
    // An object already on its way out is not handled again, for instance when a second of its
    // shapes reaches the void.
    if (!object || object->isScheduledForDeletion())
        return generate;
    s_log << Log::debugClass('l') << *object << " collided with void\n";
    // A tank is killed rather than deleted, so that its player gets a respawn and the usual kill
    // handling. Static objects stay.
    if (auto* tank = dynamic_cast<Tank*>(object))
        killTank(game_command::KK_NO_ATTACKER, tank, udpeer::UNASSIGNED);
    else if (!object->isStatic())
    {
        s_log << Log::debugClass('l') << *object << " scheduled for deletion because of void collision.\n";
        object->scheduleForDeletion();
    }
    return generate;
}

// --- upgrades and equipment --------------------------------------------------------------------------

void GameLogicServerCommon::requestUpgrade(const udpeer::SystemAddress& sender, udpeer::BitStream& payload)
{
    game_command::UpgradeRequest request;
    request.read(payload);
    // The player named in the payload must be the one who sent it, so nobody can spend another
    // player's points. Past this line both addresses are equal.
    if (request.player != sender)
        throw Exception() << "upgrade request names another player, " << request.player.toString();
    // The category comes from the client and selects entries of the score below, so its range is
    // settled before the first use.
    if (request.category >= NUM_UPGRADE_CATEGORIES)
        throw Exception() << "upgrade category " << unsigned(request.category) << " does not exist";
    PlayerScore* score = score_.getPlayerScore(request.player);
    if (!score)
    {
        // admitComplaint bounds how many log lines one sender can cause.
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning
                  << "onUpgradeRequested received for nonexisting player: " << request.player.toString()
                  << "\n";
        return;
    }
    const unsigned category = request.category;
    // The subtraction further down has no check of its own and relies on this one.
    if (!score->canUpgrade(category))
        return;
    // Cost and new level are both taken from the score before it changes. With 10 points and a
    // cost of 3, a player at level 1 ends with 7 points at level 2.
    const std::uint32_t cost = score->getUpgradeCost(category);
    const unsigned level = score->getUpgradeLevel(category) + 1u;
    ServerPlayer* player = puppet_master_->getPlayer(request.player);
    s_log << "Player " << (player ? logText(player->getName()) : request.player.toString()) << " requested "
          << getUpgradeCategoryName(category) << " upgrade and now is at level " << level << "\n";
    score->setUpgradePoints(std::uint16_t(score->getUpgradePoints() - cost));
    score->setUpgradeLevel(category, std::uint8_t(level));
    sendUpgradeLevel(request.player, category, udpeer::UNASSIGNED, NCS_READY_EXCEPT);
    sendScore(request.player, request.player, NCS_SINGLE);
    // A player without a tank keeps the level he paid for; applyUpgrades puts it on the next tank.
    if (player && player->getControllable())
    {
        try
        {
            applyUpgrade(player->getControllable(), category, level);
        }
        catch (Exception& e)
        {
            // Granted all the same: the tank that fails to take it now is
            // the upgrades file's fault, which every later spawn meets too.
            logDataError("an upgrade cannot be applied: " + e.getMessage());
            return;
        }
    }
    s_log << Log::debugClass('l') << "Request granted.\n";
}

namespace
{
// The level follows the name without a separator: a category named "armor" would read section
// "armor2" at level 2.
std::string upgradeSection(unsigned category, unsigned level)
{
    return getUpgradeCategoryName(category) + std::to_string(level);
}
// Loading and the search for broken parts both get their section names from these helpers. If one
// side built them differently, a broken part would no longer be recognised.
std::string equipmentSection(const PlayerScore& score, unsigned slot)
{
    return getEquipmentSlotName(slot) + std::to_string(unsigned(score.getEquipment(slot)));
}
// The file is part of the key because both files could contain a section of the same name.
std::string partKey(const char* file, const std::string& section)
{
    return std::string(file) + " " + section;
}
} // namespace

// Remembers a part that fails to load and passes the exception on, since the callers react
// differently: requestUpgrade keeps the upgrade and logs, fitOut takes the tank away again.
void GameLogicServerCommon::loadTankPart(Tank* tank, const char* file, const std::string& section)
{
    try
    {
        tank->loadParameters(file, section);
    }
    catch (Exception&)
    {
        broken_tank_parts_.insert(partKey(file, section));
        throw;
    }
}

// Tells before a spawn whether the player's tank would need a part that failed earlier, so that
// spawnTank need not build a tank only to discard it.
bool GameLogicServerCommon::needsBrokenTankPart(const udpeer::SystemAddress& player)
{
    const PlayerScore* score = score_.getPlayerScore(player);
    // With no broken parts on record the section names need not be built at all.
    if (broken_tank_parts_.empty() || !score)
        return false;
    // These loops must visit the same sections as applyEquipment and applyUpgrades; a part left
    // out here would be tried again at each spawn.
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        if (broken_tank_parts_.count(partKey(EQUIPMENT_FILE, equipmentSection(*score, slot))))
            return true;
    for (unsigned category = 0; category < NUM_UPGRADE_CATEGORIES; ++category)
        for (unsigned level = 1; level <= score->getUpgradeLevel(category); ++level)
            if (broken_tank_parts_.count(partKey(UPGRADES_FILE, upgradeSection(category, level))))
                return true;
    return false;
}

// Loads this one level only. The levels below it must be on the tank already, as they are after
// applyUpgrades.
void GameLogicServerCommon::applyUpgrade(Controllable* controllable, unsigned category, unsigned level)
{
    auto* tank = dynamic_cast<Tank*>(controllable);
    if (!tank)
        return;
    loadTankPart(tank, UPGRADES_FILE, upgradeSection(category, level));
}

// The score is found through the tank's owner, so the tank must have been given to its player
// before; otherwise nothing is loaded.
void GameLogicServerCommon::applyEquipment(Tank* tank)
{
    if (!tank)
        return;
    const PlayerScore* score = score_.getPlayerScore(tank->getOwner());
    if (!score)
        return;
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        loadTankPart(tank, EQUIPMENT_FILE, equipmentSection(*score, slot));
}

void GameLogicServerCommon::applyUpgrades(Tank* tank)
{
    if (!tank)
        return;
    const PlayerScore* score = score_.getPlayerScore(tank->getOwner());
    if (!score)
        return;
    // Levels build on each other and are loaded in ascending order: level 3 loads sections 1, 2
    // and 3, level 0 loads none.
    for (unsigned category = 0; category < NUM_UPGRADE_CATEGORIES; ++category)
        for (unsigned level = 1; level <= score->getUpgradeLevel(category); ++level)
            applyUpgrade(tank, category, level);
}
