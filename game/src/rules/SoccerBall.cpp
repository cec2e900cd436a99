/*
 * Replicates a ball whose place can travel twice: in the body's own state and as an offset in the
 * frame of the object it is attached to. The writer looks the attached id up in the game state and
 * sends the offset only when that finds a body. The reader checks the offset, keeps it and sets
 * the ball down relative to where that object stands on the reading side. Both directions need
 * setGameState first, or the ball counts as unattached.
 */
#include "rules/SoccerBall.h"

#include <cmath>

#include "Exception.h"
#include "objects/GameState.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObject, SoccerBall> registrar("SoccerBall");
} // namespace

std::string SoccerBall::getType() const { return "SoccerBall"; }

void SoccerBall::frameMove(float dt) { RigidBody::frameMove(dt); }

void SoccerBall::init() {}

RigidBody* SoccerBall::findAttached() const
{
    // The range is checked before the cast, since an id of 65536 would wrap to 0 and find an
    // unrelated object.
    if (!game_state_ || attached_id_ < 0 || attached_id_ > 0xffff)
        return nullptr;
    return dynamic_cast<RigidBody*>(game_state_->getGameObject(std::uint16_t(attached_id_)));
}

void SoccerBall::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    RigidBody::writeStateToBitstream(stream, type);
    const RigidBody* attached = findAttached();
    // The bit follows the lookup and not the id, so an object that has gone is sent as no
    // attachment.
    stream.write(attached != nullptr);
    if (!attached)
        return;
    stream.write(std::uint16_t(attached_id_));
    const Vector relative = attached->getTransform(false).inverseTransformPoint(getPosition());
    stream.writeVector(relative.x_, relative.y_, relative.z_);
}

void SoccerBall::readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp)
{
    RigidBody::readStateFromBitstream(stream, type, timestamp);
    bool has_attached = false;
    if (!stream.read(has_attached))
        throw Exception("The state of ") << *this << " ends before its attachment bit";
    if (!has_attached || !game_state_)
    {
        attached_id_ = NO_ATTACHED_OBJECT;
        // The writer's block is skipped, so that what follows stays readable.
        if (has_attached)
        {
            std::uint16_t id = 0;
            Vector ignored;
            if (!stream.read(id) || !stream.readVector(ignored.x_, ignored.y_, ignored.z_))
                throw Exception("The state of ") << *this << " ends inside its attachment";
        }
        return;
    }
    std::uint16_t id = 0;
    Vector relative;
    if (!stream.read(id) || !stream.readVector(relative.x_, relative.y_, relative.z_))
        throw Exception("The state of ") << *this << " ends inside its attachment";
    // The ball is placed by it: a forged offset must not throw it beyond
    // what the physics library can hold.
    if (!(relative.length() <= MAX_STATE_COORDINATE))
        throw Exception("The state of ")
            << *this << " places it " << relative.length() << " m from the object it is attached to";
    attached_id_ = id;
    relative_pos_ = relative;
    if (const RigidBody* attached = findAttached())
    {
        const Vector position = attached->getTransform(false).transformPoint(relative_pos_);
        // The offset is bounded, but the object may itself stand near the edge, so the sum is
        // checked for each axis. If it fails, the position from the body's state stays.
        if (std::fabs(position.x_) <= MAX_STATE_COORDINATE &&
            std::fabs(position.y_) <= MAX_STATE_COORDINATE && std::fabs(position.z_) <= MAX_STATE_COORDINATE)
            setPosition(position);
    }
}
