/*
 * Pins the tables that translate key and modifier names to codes, and the two functions that
 * convert between them. parseKey() packs a key code and the masks of two modifiers into 32 bits,
 * and keyCodeToName() goes back from the 16-bit key code. The expected numbers are written out
 * here, so a changed constant or a moved row shows up as a failure. Key names and modifier names
 * are separate sets, even where a name is in both.
 */
#include <cstdint>
#include <set>
#include <string>

#include <SDL/SDL_events.h>
#include <gtest/gtest.h>

#include "Exception.h"
#include "ThrownMessage.h"
#include "input/KeyNames.h"

using namespace input_handler;

namespace
{
// ADD_FAILURE() marks the test as failed but lets it go on; the fatal macros cannot be used in a
// function that returns a value. Returning row 0 keeps the caller's indexing within the table.
std::size_t rowOf(const std::string& name)
{
    for (std::size_t i = 0; i < key_table.size(); ++i)
        if (key_table[i].name == name)
            return i;
    ADD_FAILURE() << "no key row " << name;
    return 0;
}

// The codes the key maps of earlier versions were written with; the table is
// built from SDL's constants, so this pins both to the stored form.
TEST(KeyNamesTest, KeyTableHoldsThePseudoKeysThenTheSdlKeysInTheirRuns)
{
    // The 238 rows are 6 pseudo keys, 231 SDL keys and INVALID. The check is fatal because the
    // fixed indexes below would otherwise read past the end of a shorter table.
    ASSERT_EQ(key_table.size(), 238u);
    const KeyEntry pseudo[] = {{"LeftButton", 0xAA00}, {"RightButton", 0xAA02}, {"MiddleButton", 0xAA01},
                               {"WheelUp", 0xAA03},    {"WheelDown", 0xAA04},   {"Mouse", 0xAA05}};
    for (std::size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(key_table[i].name, pseudo[i].name) << "row " << i;
        EXPECT_EQ(key_table[i].code, pseudo[i].code) << "row " << i;
    }

    // Within a run the code rises by one per row, so the first and last names fix the rows between
    // them. SPACE to DOLLAR spans codes 32 to 36; 37 has no key, so a new run begins at 38.
    const struct
    {
        const char* first;
        const char* last;
        std::uint16_t firstCode;
    } runs[] = {
        {"BACKSPACE", "BACKSPACE", 8}, {"TAB", "TAB", 9},       {"CLEAR", "CLEAR", 12},
        {"RETURN", "RETURN", 13},      {"PAUSE", "PAUSE", 19},  {"ESCAPE", "ESCAPE", 27},
        {"SPACE", "DOLLAR", 32},       {"AMPERSAND", "AT", 38}, {"LEFTBRACKET", "z", 91},
        {"DELETE", "DELETE", 127},     {"WORLD_0", "F15", 160}, {"NUMLOCK", "UNDO", 300},
    };
    std::size_t expectedRow = 6;
    for (const auto& run : runs)
    {
        const std::size_t first = rowOf(run.first);
        const std::size_t last = rowOf(run.last);
        // expectedRow chains the runs without a gap: six single keys fill rows 6 to 11, SPACE must
        // be row 12, DOLLAR is then row 16 and AMPERSAND must be row 17.
        EXPECT_EQ(first, expectedRow) << run.first;
        for (std::size_t row = first; row <= last; ++row)
            EXPECT_EQ(key_table[row].code, run.firstCode + (row - first)) << key_table[row].name;
        expectedRow = last + 1;
    }
    EXPECT_EQ(expectedRow, 237u);
    EXPECT_EQ(key_table[237].name, "INVALID");
    EXPECT_EQ(key_table[237].code, 0xFFFF);

    // Spot checks inside the runs, against the names a key map uses.
    EXPECT_EQ(key_table[rowOf("0")].code, 48);
    EXPECT_EQ(key_table[rowOf("a")].code, 97);
    EXPECT_EQ(key_table[rowOf("WORLD_95")].code, 255);
    EXPECT_EQ(key_table[rowOf("KP0")].code, 256);
    EXPECT_EQ(key_table[rowOf("UP")].code, 273);
    EXPECT_EQ(key_table[rowOf("F1")].code, 282);
    EXPECT_EQ(key_table[rowOf("LCTRL")].code, 306);
}

TEST(KeyNamesTest, ModifierTableHoldsTheSdlMasks)
{
    // SHIFT, CONTROL, ALT and META hold both sides at once, such as 0x0040 | 0x0080 = 0x00C0 for
    // CONTROL. The row order is checked as well.
    const KeyEntry expected[] = {
        {"NONE", 0x0000},    {"SHIFT", 0x0003},    {"LSHIFT", 0x0001},   {"RSHIFT", 0x0002},
        {"CONTROL", 0x00C0}, {"LCONTROL", 0x0040}, {"RCONTROL", 0x0080}, {"ALT", 0x0300},
        {"LALT", 0x0100},    {"RALT", 0x0200},     {"CAPSLOCK", 0x2000}, {"META", 0x0C00},
        {"NUMLOCK", 0x1000},
    };
    ASSERT_EQ(modifier_table.size(), 13u);
    for (std::size_t i = 0; i < modifier_table.size(); ++i)
    {
        EXPECT_EQ(modifier_table[i].name, expected[i].name) << "row " << i;
        EXPECT_EQ(modifier_table[i].code, expected[i].code) << "row " << i;
    }
}

TEST(KeyNamesTest, EveryKeyNameRoundTripsThroughItsCode)
{
    std::set<std::uint16_t> codes;
    for (const KeyEntry& row : key_table)
    {
        const std::string name(row.name);
        // insert() gives false in second for a code already present. Two names for one code would
        // break the way back, since keyCodeToName() can return just one of them.
        EXPECT_TRUE(codes.insert(row.code).second) << "code of " << name << " is taken twice";
        EXPECT_EQ(parseKey(name, "NONE", "NONE"), static_cast<std::uint32_t>(row.code) << 16) << name;
        EXPECT_EQ(keyCodeToName(row.code), name);
    }
}

TEST(KeyNamesTest, KeyEventsOfSdlNameTheirKeyAndModifiers)
{
    // The SDLMod cast is needed because combining enumerators with | gives an int, which C++ does
    // not turn back into the enum by itself. Both meta keys together take a single modifier slot,
    // as META covers 0x0C00.
    const struct
    {
        SDLKey sym;
        SDLMod mod;
        const char* key;
        const char* modifier1;
        const char* modifier2;
    } cases[] = {
        {SDLK_a, KMOD_NONE, "a", "NONE", "NONE"},
        {SDLK_F1, KMOD_LALT, "F1", "LALT", "NONE"},
        {SDLK_SPACE, SDLMod(KMOD_LSHIFT | KMOD_LCTRL), "SPACE", "LSHIFT", "LCONTROL"},
        {SDLK_KP_ENTER, SDLMod(KMOD_RSHIFT | KMOD_NUM), "KP_ENTER", "RSHIFT", "NUMLOCK"},
        {SDLK_ESCAPE, KMOD_CAPS, "ESCAPE", "CAPSLOCK", "NONE"},
        {SDLK_UNDO, SDLMod(KMOD_LMETA | KMOD_RMETA), "UNDO", "META", "NONE"},
    };
    for (const auto& c : cases)
    {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = c.sym;
        event.key.keysym.mod = c.mod;
        // The largest symbol used here, SDLK_UNDO, is 322, so 16 bits lose nothing.
        const std::uint16_t code = static_cast<std::uint16_t>(event.key.keysym.sym);
        EXPECT_EQ(keyCodeToName(code), c.key);
        // For SPACE with left shift and left control, 32 is 0x0020 and 0x0001 | 0x0040 is 0x0041,
        // so both sides give 0x00200041.
        EXPECT_EQ(parseKey(c.key, c.modifier1, c.modifier2),
                  (static_cast<std::uint32_t>(code) << 16) | event.key.keysym.mod)
            << c.key;
    }
}

TEST(KeyNamesTest, ParseCombinesKeyAndModifierMasks)
{
    // The masks are combined with a bitwise or, not added: SHIFT with LSHIFT stays 0x0003, where a
    // sum would give 0x0004. NONE contributes 0 in either slot.
    const struct
    {
        const char* key;
        const char* modifier1;
        const char* modifier2;
        std::uint32_t code;
    } cases[] = {
        {"a", "NONE", "NONE", 0x00610000},
        {"LeftButton", "NONE", "NONE", 0xAA000000},
        {"Mouse", "NONE", "NONE", 0xAA050000},
        {"F1", "ALT", "NONE", 0x011A0300},
        {"a", "LSHIFT", "LCONTROL", 0x00610041},
        {"a", "SHIFT", "SHIFT", 0x00610003},
        {"a", "SHIFT", "LSHIFT", 0x00610003},
        {"a", "NONE", "RALT", 0x00610200},
        {"INVALID", "NONE", "NONE", 0xFFFF0000},
        // A name in both tables means the key here and the mask there.
        {"LSHIFT", "LSHIFT", "NONE", 0x01300001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseKey(c.key, c.modifier1, c.modifier2), c.code)
            << c.key << " " << c.modifier1 << " " << c.modifier2;
}

TEST(KeyNamesTest, UnknownNamesAreRefusedWithTheNameInTheMessage)
{
    // Lookup is case-sensitive, as "A" and "shift" show, and uses the table of its slot: LCONTROL
    // is a modifier but no key, LCTRL a key but no modifier. Both modifiers are checked before
    // anything is thrown, so MODE and x appear in one message.
    const struct
    {
        const char* key;
        const char* modifier1;
        const char* modifier2;
        const char* message;
    } cases[] = {
        {"A", "NONE", "NONE", "Key \"A\" is unknown."},
        {"LCONTROL", "NONE", "NONE", "Key \"LCONTROL\" is unknown."},
        {"", "NONE", "NONE", "Key \"\" is unknown."},
        // The key is looked up first.
        {"Q", "LCTRL", "NONE", "Key \"Q\" is unknown."},
        {"a", "LCTRL", "NONE", "Modifier \"LCTRL\" unknown."},
        {"a", "NONE", "shift", "Modifier \"\", \"shift\" unknown."},
        {"a", "MODE", "x", "Modifier \"MODE\", \"x\" unknown."},
        {"a", "", "NONE", "Modifier \"\" unknown."},
        {"a", "NONE", "", "Modifier \"\", \"\" unknown."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownMessage([&] { parseKey(c.key, c.modifier1, c.modifier2); }), c.message)
            << c.key << " " << c.modifier1 << " " << c.modifier2;
}

TEST(KeyNamesTest, CodesWithoutARowNameInvalid)
{
    EXPECT_EQ(keyCodeToName(0x0061), "a");
    EXPECT_EQ(keyCodeToName(0xAA01), "MiddleButton");
    EXPECT_EQ(keyCodeToName(0), "INVALID");
    // 37 lies in the gap between DOLLAR and AMPERSAND, and 0xAA06 is one past the last pseudo key.
    // 0xFFFF has a row of its own named INVALID, so the name alone does not tell a missing row
    // from that one.
    EXPECT_EQ(keyCodeToName(37), "INVALID");
    EXPECT_EQ(keyCodeToName(0xAA06), "INVALID");
    EXPECT_EQ(keyCodeToName(0xFFFF), "INVALID");
}
} // namespace
