/*
 * Lets a mine go off under what touches it. handleCollision() runs inside the physics step, where
 * it deals damage and push at once but only queues the report; the next frameMove() empties the
 * queue, has destroyed tanks killed by the game logic, announces the hits and schedules the mine's
 * deletion. The same frameMove() arms the mine against its layer and counts down its lifetime.
 * Apart from that, a file-wide selection of one team or one owner decides which mines are shown
 * normally.
 */
#include "weapons/TankMine.h"

#include <algorithm>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "weapons/WeaponLogicServer.h"

WeaponLogicServer* TankMine::game_logic_server_ = nullptr;

namespace
{
const dyn_class_loading::ClassRegistrar<GameObject, TankMine> registrar("TankMine");

// At most one of the two is set, as each setter resets the other. At the start neither is, so
// isShownNormally() is false for every mine.
std::uint8_t g_visible_team = TankMine::NO_TEAM;
udpeer::SystemAddress g_visible_owner = udpeer::UNASSIGNED;
} // namespace

std::string TankMine::getType() const { return "TankMine"; }

void TankMine::init()
{
    RigidBody::init();
    if (getTarget())
        setSleeping(false);
}

void TankMine::installCollisionCallback()
{
    if (getTarget())
        getTarget()->setCollisionCallback(
            [this](const physics::CollisionInfo& info) { return handleCollision(info); }, "");
}

physics::ContactGenerationWrapper TankMine::handleCollision(const physics::CollisionInfo& info)
{
    // The terrain and the static level objects carry the mine like any body.
    if (!info.geom2 || info.geom2->isStatic())
        return true;
    RigidBody* other = info.geom2->getUserData();
    Tank* tank = dynamic_cast<Tank*>(other);

    // Laid under its own hull, the mine waits until that tank has left it.
    if (!armed_ && tank && tank->getOwner() == getOwner())
    {
        // Remembered for frameMove(), which arms the mine once a step has passed without this
        // contact. Returning false creates no contacts, so the hull does not bump against the
        // mine.
        touched_layer_ = true;
        return false;
    }
    // Contacts that go on, or that meet a mine already on its way out, keep it solid but set off
    // nothing more.
    if (info.type != physics::COLLISION_START || isScheduledForDeletion())
        return true;
    OMBREL_ASSERT(info.geom1 && info.geom1->getUserData() == this);
    // One report per object, however many of its shapes touch the mine.
    if (other && isPending(other->getId()))
        return true;

    // Starts as a hit on something that is no tank, with no victim and nothing killed; the tank
    // branch fills in the rest. The victim is held by id because it may be gone when the report is
    // sent.
    PendingHit hit{
        udpeer::UNASSIGNED, false, false, getOwner(), other ? other->getId() : INVALID_GAMEOBJECT_ID,
        getPosition()};
    if (tank)
    {
        // All settings are read before the tank is touched, so a failing read leaves it without
        // damage or push.
        const GlobalParameters& params = GlobalParameters::instance();
        const unsigned damage = *params.get<unsigned>(section_ + ".damage");
        const float impulse = *params.get<float>(section_ + ".impact_impulse");
        const float fps = *params.get<float>("physics.fps");

        // Driving onto one's own mine credits nobody.
        if (getOwner() == tank->getOwner())
            hit.attacker = udpeer::UNASSIGNED;
        tank->dealDamage(static_cast<int>(damage), hit.attacker, HD_SIDE);
        // The mine's own up axis, not the world's: on a slope the tank is thrown off at an angle.
        Vector up = getTransform(false).getY();
        up.normalizeChecked();
        if (tank->getTarget())
            tank->getTarget()->addForceAtPos(up * (impulse * fps), info.pos);
        hit.victim = tank->getOwner();
        hit.victim_is_tank = true;
        // Read after the damage. The kill itself waits for reportHits(), outside the physics step.
        hit.killed = tank->getHitpoints() == 0;
    }
    pending_.push_back(hit);
    return true;
}

bool TankMine::isPending(std::uint16_t id) const
{
    return std::any_of(pending_.begin(), pending_.end(),
                       [id](const PendingHit& hit) { return hit.victim_id == id; });
}

void TankMine::frameMove(float dt)
{
    RigidBody::frameMove(dt);
    if (!pending_.empty())
        reportHits();

    // A proxy neither arms nor ages by itself.
    if (getProxy())
        return;
    // The contacts of the step that ran since the last frame step decide
    // whether the layer's tank has left the mine.
    if (!armed_ && steps_ > 0 && !touched_layer_)
        armed_ = true;
    // Cleared so that the next step's contacts start afresh. The first call never arms, because
    // steps_ is still 0; after that, the first call with no layer contact since the previous one
    // does.
    touched_layer_ = false;
    ++steps_;

    if (isScheduledForDeletion())
        return;
    // Tested before the subtraction: with 1.0 left and dt 0.5, the calls see 1.0, 0.5 and 0, and
    // the third schedules the deletion.
    if (lifetime_ <= 0.0f)
        scheduleForDeletion();
    else
        lifetime_ -= dt;
}

void TankMine::reportHits()
{
    std::vector<PendingHit> hits;
    // Emptied before any report goes out, so a hit queued meanwhile cannot disturb the loop.
    hits.swap(pending_);
    if (!game_logic_server_)
        return;
    GameState* state = game_logic_server_->getGameState();
    for (const PendingHit& hit : hits)
    {
        if (hit.killed && state)
        {
            // The victim may have left the game since the step.
            if (auto* tank = dynamic_cast<Tank*>(state->getGameObject(hit.victim_id)))
                if (!tank->isScheduledForDeletion())
                    game_logic_server_->killTank(KILL_KIND_MINE, tank, hit.attacker);
        }
        // Sent for every queued hit, also when the victim was no tank or has left the game.
        reportHit(hit.victim, HIT_KIND_MINE, hit.victim_is_tank, hit.position);
    }
}

void TankMine::explodeAsHit()
{
    // The check keeps a mine that has already gone off, or run out, from being reported again.
    if (!isScheduledForDeletion())
        reportHit(udpeer::UNASSIGNED, HIT_KIND_MINE, false, getPosition());
}

void TankMine::reportHit(const udpeer::SystemAddress& victim, std::uint8_t weapon, bool victim_is_tank,
                         const Vector& position)
{
    if (game_logic_server_)
    {
        // The queue keeps only a position, so the contact is built anew with a normal pointing
        // straight up.
        physics::CollisionInfo contact;
        contact.pos = position;
        contact.normal = Vector(0, 1, 0);
        game_logic_server_->sendHitCommand(getOwner(), victim, contact, weapon, victim_is_tank ? 1 : 0);
    }
    // Outside the check above, so the mine is removed even without a game logic.
    scheduleForDeletion();
}

void TankMine::writeInitValuesToBitstream(udpeer::BitStream& stream)
{
    RigidBody::writeInitValuesToBitstream(stream);
    stream.write(team_id_);
}

void TankMine::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                           std::uint32_t timestamp)
{
    RigidBody::readInitValuesFromBitstream(stream, game_state, timestamp);
    std::uint8_t team = NO_TEAM;
    if (!stream.read(team))
        throw Exception("Truncated team in the init values of ") << *this;
    team_id_ = team;
}

void TankMine::setVisibleMineTeam(std::uint8_t team)
{
    g_visible_team = team;
    g_visible_owner = udpeer::UNASSIGNED;
}

void TankMine::setVisibleMineOwner(const udpeer::SystemAddress& owner)
{
    g_visible_owner = owner;
    g_visible_team = NO_TEAM;
}

std::uint8_t TankMine::getVisibleMineTeam() { return g_visible_team; }

const udpeer::SystemAddress& TankMine::getVisibleMineOwner() { return g_visible_owner; }

bool TankMine::isShownNormally() const
{
    // The second test keeps a mine without owner from matching while no owner is selected; NO_TEAM
    // is ruled out below for the same reason.
    if (getOwner() == g_visible_owner && g_visible_owner != udpeer::UNASSIGNED)
        return true;
    return team_id_ != NO_TEAM && team_id_ == g_visible_team;
}
