#pragma once

#include <cstdint>

namespace udpeer
{
class BitStream;
}

// One player's input at one moment: four driving buttons, seven action keys
// with their press and release states, and two aiming axes from the mouse.
// Filled on the client from key bindings and mouse motion, applied to the
// player's controllable and sent to the server in the player-input command.
// A plain value, copied as a whole.
class PlayerInput
{
public:
    // States of the action keys. On the receiving side only up and held exist:
    // the wire carries one bit per key.
    enum KEY_STATE : std::int32_t
    {
        KS_UP = 0,
        KS_HELD = 1,    // pressed before the current input period
        KS_PRESSED = 2, // pressed during the current period and still down
        KS_TAPPED = 3   // pressed and released within the current period
    };

    // Ranges of the axes on the wire; larger values are clamped.
    static constexpr float AXIS1_RANGE = 14.0f;
    static constexpr float AXIS2_RANGE = 8.0f;

    PlayerInput() = default;

    void clear() { *this = PlayerInput(); }

    void writeToBitstream(udpeer::BitStream& stream) const;
    // True only when all keys and both axes could be read. A field whose bits
    // the stream no longer holds keeps its value (the axes are 0 then).
    bool readFromBitstream(udpeer::BitStream& stream);

    // End of an input period, after the record was applied and sent: a key
    // pressed in the period is held from now on, a tapped key is up.
    void advanceKeyStates();

    static void pressKey(std::int32_t& state) { state = KS_PRESSED; }
    // A key released in the period it was pressed in still counts as down once.
    static void releaseKey(std::int32_t& state) { state = state == KS_PRESSED ? KS_TAPPED : KS_UP; }

    bool accelerate_ = false;
    bool decelerate_ = false;
    bool turn_left_ = false;
    bool turn_right_ = false;
    std::int32_t fire_cannon_ = KS_UP;
    std::int32_t fire_secondary_ = KS_UP;
    std::int32_t first_skill_ = KS_UP;
    std::int32_t second_skill_ = KS_UP;
    std::int32_t pickup_beacon_ = KS_UP;
    std::int32_t handbrake_ = KS_UP;
    std::int32_t flip_tank_ = KS_UP;
    float axis1_ = 0.0f; // aiming yaw rate
    float axis2_ = 0.0f; // aiming pitch rate
};
