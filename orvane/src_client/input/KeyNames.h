#pragma once

// The names by which key maps, the options screen and the console name keys,
// mouse buttons and modifier keys, and the numbers the input handler compares.
// A binding is stored under a combined key code: the key code (an SDL 1.2 key
// symbol, or a mouse pseudo-key from 0xAA00) in the upper 16 bits, the OR of
// the SDL modifier masks in the lower 16. Both tables are constant and need no
// construction, so they may be read from anywhere, at any time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace input_handler
{
struct KeyEntry
{
    // Compared byte for byte: "a" is a key, "A" is not.
    std::string_view name;
    // A key code in the key table, a modifier mask in the modifier table.
    std::uint16_t code;
};

// Mouse buttons, the wheel and mouse motion, bound like keys.
constexpr std::uint16_t KEY_LEFT_BUTTON = 0xAA00;
constexpr std::uint16_t KEY_MIDDLE_BUTTON = 0xAA01;
constexpr std::uint16_t KEY_RIGHT_BUTTON = 0xAA02;
constexpr std::uint16_t KEY_WHEEL_UP = 0xAA03;
constexpr std::uint16_t KEY_WHEEL_DOWN = 0xAA04;
constexpr std::uint16_t KEY_MOUSE_MOTION = 0xAA05;
// The code of the last key-table row, "INVALID".
constexpr std::uint16_t KEY_INVALID = 0xFFFF;

constexpr std::size_t KEY_TABLE_SIZE = 238;
constexpr std::size_t MODIFIER_TABLE_SIZE = 13;

// Scanned in order; the first row with a matching name or code wins.
extern const std::array<KeyEntry, KEY_TABLE_SIZE> key_table;
extern const std::array<KeyEntry, MODIFIER_TABLE_SIZE> modifier_table;

// (key code << 16) | modifier mask. Throws Exception naming the key, or the
// unknown modifier(s), when a name is not in its table; the key is looked up
// first. Callers pass "NONE" for a missing modifier.
std::uint32_t parseKey(const std::string& key, const std::string& modifier1, const std::string& modifier2);

// The name of the first key-table row with the code, else "INVALID".
std::string keyCodeToName(std::uint16_t code);

constexpr std::uint16_t keyCodeOf(std::uint32_t combined)
{
    return static_cast<std::uint16_t>(combined >> 16);
}
constexpr std::uint16_t modifiersOf(std::uint32_t combined)
{
    return static_cast<std::uint16_t>(combined & 0xFFFF);
}
} // namespace input_handler
