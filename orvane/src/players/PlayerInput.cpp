/*
 * Packs an input record into a bit stream, unpacks it at the receiver and ages its key states
 * between input periods. Writer and reader share no description of the layout, so both must go
 * through the buttons, keys and axes in the same order. Axes travel as fractions of their range
 * behind a presence bit, which lets an idle axis cost a single bit.
 */
#include "players/PlayerInput.h"

#include <algorithm>
#include <cmath>

#include "udpeer/BitStream.h"

namespace
{

void writeAxis(udpeer::BitStream& stream, float scaled)
{
    // Garbage from the mouse code must not reach the server as garbage.
    if (!std::isfinite(scaled))
    {
        scaled = 0.0f;
    }
    // With the first axis at 21, the division by 14 gives 1.5, which goes out as 1 and is read
    // back as 14.
    scaled = std::clamp(scaled, -1.0f, 1.0f);
    if (scaled == 0.0f)
    {
        stream.write(false);
        return;
    }
    stream.write(true);
    stream.writeCompressed(scaled);
}

bool readAxis(udpeer::BitStream& stream, float& axis, float range)
{
    bool present = false;
    if (!stream.read(present))
    {
        return false;
    }
    if (!present)
    {
        return true;
    }
    float value = 0.0f;
    if (!stream.readCompressed(value))
    {
        return false;
    }
    axis = value * range;
    return true;
}

bool readKey(udpeer::BitStream& stream, std::int32_t& state)
{
    bool down = false;
    if (!stream.read(down))
    {
        return false;
    }
    state = down ? PlayerInput::KS_HELD : PlayerInput::KS_UP;
    return true;
}

} // namespace

void PlayerInput::writeToBitstream(udpeer::BitStream& stream) const
{
    stream.write(accelerate_);
    stream.write(decelerate_);
    stream.write(turn_left_);
    stream.write(turn_right_);
    // The wire order of the keys is not their order in the record.
    for (std::int32_t state :
         {pickup_beacon_, handbrake_, flip_tank_, fire_cannon_, fire_secondary_, first_skill_, second_skill_})
    {
        // Held, pressed and tapped all become a set bit, so a tap shorter than one period still
        // reaches the receiver.
        stream.write(state != KS_UP);
    }
    writeAxis(stream, axis1_ / AXIS1_RANGE);
    writeAxis(stream, axis2_ * (1.0f / AXIS2_RANGE));
}

bool PlayerInput::readFromBitstream(udpeer::BitStream& stream)
{
    bool ok = stream.read(accelerate_) && stream.read(decelerate_) && stream.read(turn_left_) &&
              stream.read(turn_right_);
    for (std::int32_t* state : {&pickup_beacon_, &handbrake_, &flip_tank_, &fire_cannon_, &fire_secondary_,
                                &first_skill_, &second_skill_})
    {
        ok = ok && readKey(stream, *state);
    }
    // readAxis leaves its target alone when the axis is absent, so old values are cleared first.
    axis1_ = 0.0f;
    axis2_ = 0.0f;
    ok = ok && readAxis(stream, axis1_, AXIS1_RANGE);
    ok = ok && readAxis(stream, axis2_, AXIS2_RANGE);
    return ok;
}

void PlayerInput::advanceKeyStates()
{
    for (std::int32_t* state : {&fire_cannon_, &fire_secondary_, &first_skill_, &second_skill_,
                                &pickup_beacon_, &handbrake_, &flip_tank_})
    {
        if (*state == KS_PRESSED)
        {
            *state = KS_HELD;
        }
        else if (*state == KS_TAPPED)
        {
            *state = KS_UP;
        }
    }
}
