/*
 * Translates the key and modifier names of key maps into the combined codes that bindings are
 * compared by, and key codes back into names. Both directions search the same constant tables from
 * the front, so a row added to a table serves parsing and printing alike. The tables are checked
 * at compile time, and the last key row doubles as the answer for codes that have no row. Nothing
 * here changes at run time, so calls do not depend on one another.
 */
#include "input/KeyNames.h"

#include <SDL/SDL_keysym.h>

#include "Exception.h"

namespace input_handler
{
namespace
{
// The row's name is the SDL key constant without its prefix, so name and code
// cannot drift apart.
#define SDL_KEY(name)                                                                                        \
    KeyEntry { #name, static_cast < std::uint16_t>(SDLK_##name) }

// Being constexpr lets the static assertions below run it over whole tables. An empty name marks a
// row that no initialiser filled.
constexpr bool allRowsNamed(const KeyEntry* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].name.empty())
            return false;
    return true;
}
} // namespace

// Names are compared exactly, including case: SDL_KEY(a) makes the row "a", so a key map has to
// write "a" and not "A". The row count has to match KEY_TABLE_SIZE: extra rows do not compile, and
// missing ones leave unnamed rows that the assertion below catches. New rows go before INVALID,
// which has to stay last. Mouse buttons, the wheel and mouse motion are rows like the keys, so
// they are bound in the same way.
constexpr std::array<KeyEntry, KEY_TABLE_SIZE> key_table = {{
    {"LeftButton", KEY_LEFT_BUTTON},
    {"RightButton", KEY_RIGHT_BUTTON},
    {"MiddleButton", KEY_MIDDLE_BUTTON},
    {"WheelUp", KEY_WHEEL_UP},
    {"WheelDown", KEY_WHEEL_DOWN},
    {"Mouse", KEY_MOUSE_MOTION},
    SDL_KEY(BACKSPACE),
    SDL_KEY(TAB),
    SDL_KEY(CLEAR),
    SDL_KEY(RETURN),
    SDL_KEY(PAUSE),
    SDL_KEY(ESCAPE),
    SDL_KEY(SPACE),
    SDL_KEY(EXCLAIM),
    SDL_KEY(QUOTEDBL),
    SDL_KEY(HASH),
    SDL_KEY(DOLLAR),
    SDL_KEY(AMPERSAND),
    SDL_KEY(QUOTE),
    SDL_KEY(LEFTPAREN),
    SDL_KEY(RIGHTPAREN),
    SDL_KEY(ASTERISK),
    SDL_KEY(PLUS),
    SDL_KEY(COMMA),
    SDL_KEY(MINUS),
    SDL_KEY(PERIOD),
    SDL_KEY(SLASH),
    SDL_KEY(0),
    SDL_KEY(1),
    SDL_KEY(2),
    SDL_KEY(3),
    SDL_KEY(4),
    SDL_KEY(5),
    SDL_KEY(6),
    SDL_KEY(7),
    SDL_KEY(8),
    SDL_KEY(9),
    SDL_KEY(COLON),
    SDL_KEY(SEMICOLON),
    SDL_KEY(LESS),
    SDL_KEY(EQUALS),
    SDL_KEY(GREATER),
    SDL_KEY(QUESTION),
    SDL_KEY(AT),
    SDL_KEY(LEFTBRACKET),
    SDL_KEY(BACKSLASH),
    SDL_KEY(RIGHTBRACKET),
    SDL_KEY(CARET),
    SDL_KEY(UNDERSCORE),
    SDL_KEY(BACKQUOTE),
    SDL_KEY(a),
    SDL_KEY(b),
    SDL_KEY(c),
    SDL_KEY(d),
    SDL_KEY(e),
    SDL_KEY(f),
    SDL_KEY(g),
    SDL_KEY(h),
    SDL_KEY(i),
    SDL_KEY(j),
    SDL_KEY(k),
    SDL_KEY(l),
    SDL_KEY(m),
    SDL_KEY(n),
    SDL_KEY(o),
    SDL_KEY(p),
    SDL_KEY(q),
    SDL_KEY(r),
    SDL_KEY(s),
    SDL_KEY(t),
    SDL_KEY(u),
    SDL_KEY(v),
    SDL_KEY(w),
    SDL_KEY(x),
    SDL_KEY(y),
    SDL_KEY(z),
    SDL_KEY(DELETE),
    SDL_KEY(WORLD_0),
    SDL_KEY(WORLD_1),
    SDL_KEY(WORLD_2),
    SDL_KEY(WORLD_3),
    SDL_KEY(WORLD_4),
    SDL_KEY(WORLD_5),
    SDL_KEY(WORLD_6),
    SDL_KEY(WORLD_7),
    SDL_KEY(WORLD_8),
    SDL_KEY(WORLD_9),
    SDL_KEY(WORLD_10),
    SDL_KEY(WORLD_11),
    SDL_KEY(WORLD_12),
    SDL_KEY(WORLD_13),
    SDL_KEY(WORLD_14),
    SDL_KEY(WORLD_15),
    SDL_KEY(WORLD_16),
    SDL_KEY(WORLD_17),
    SDL_KEY(WORLD_18),
    SDL_KEY(WORLD_19),
    SDL_KEY(WORLD_20),
    SDL_KEY(WORLD_21),
    SDL_KEY(WORLD_22),
    SDL_KEY(WORLD_23),
    SDL_KEY(WORLD_24),
    SDL_KEY(WORLD_25),
    SDL_KEY(WORLD_26),
    SDL_KEY(WORLD_27),
    SDL_KEY(WORLD_28),
    SDL_KEY(WORLD_29),
    SDL_KEY(WORLD_30),
    SDL_KEY(WORLD_31),
    SDL_KEY(WORLD_32),
    SDL_KEY(WORLD_33),
    SDL_KEY(WORLD_34),
    SDL_KEY(WORLD_35),
    SDL_KEY(WORLD_36),
    SDL_KEY(WORLD_37),
    SDL_KEY(WORLD_38),
    SDL_KEY(WORLD_39),
    SDL_KEY(WORLD_40),
    SDL_KEY(WORLD_41),
    SDL_KEY(WORLD_42),
    SDL_KEY(WORLD_43),
    SDL_KEY(WORLD_44),
    SDL_KEY(WORLD_45),
    SDL_KEY(WORLD_46),
    SDL_KEY(WORLD_47),
    SDL_KEY(WORLD_48),
    SDL_KEY(WORLD_49),
    SDL_KEY(WORLD_50),
    SDL_KEY(WORLD_51),
    SDL_KEY(WORLD_52),
    SDL_KEY(WORLD_53),
    SDL_KEY(WORLD_54),
    SDL_KEY(WORLD_55),
    SDL_KEY(WORLD_56),
    SDL_KEY(WORLD_57),
    SDL_KEY(WORLD_58),
    SDL_KEY(WORLD_59),
    SDL_KEY(WORLD_60),
    SDL_KEY(WORLD_61),
    SDL_KEY(WORLD_62),
    SDL_KEY(WORLD_63),
    SDL_KEY(WORLD_64),
    SDL_KEY(WORLD_65),
    SDL_KEY(WORLD_66),
    SDL_KEY(WORLD_67),
    SDL_KEY(WORLD_68),
    SDL_KEY(WORLD_69),
    SDL_KEY(WORLD_70),
    SDL_KEY(WORLD_71),
    SDL_KEY(WORLD_72),
    SDL_KEY(WORLD_73),
    SDL_KEY(WORLD_74),
    SDL_KEY(WORLD_75),
    SDL_KEY(WORLD_76),
    SDL_KEY(WORLD_77),
    SDL_KEY(WORLD_78),
    SDL_KEY(WORLD_79),
    SDL_KEY(WORLD_80),
    SDL_KEY(WORLD_81),
    SDL_KEY(WORLD_82),
    SDL_KEY(WORLD_83),
    SDL_KEY(WORLD_84),
    SDL_KEY(WORLD_85),
    SDL_KEY(WORLD_86),
    SDL_KEY(WORLD_87),
    SDL_KEY(WORLD_88),
    SDL_KEY(WORLD_89),
    SDL_KEY(WORLD_90),
    SDL_KEY(WORLD_91),
    SDL_KEY(WORLD_92),
    SDL_KEY(WORLD_93),
    SDL_KEY(WORLD_94),
    SDL_KEY(WORLD_95),
    SDL_KEY(KP0),
    SDL_KEY(KP1),
    SDL_KEY(KP2),
    SDL_KEY(KP3),
    SDL_KEY(KP4),
    SDL_KEY(KP5),
    SDL_KEY(KP6),
    SDL_KEY(KP7),
    SDL_KEY(KP8),
    SDL_KEY(KP9),
    SDL_KEY(KP_PERIOD),
    SDL_KEY(KP_DIVIDE),
    SDL_KEY(KP_MULTIPLY),
    SDL_KEY(KP_MINUS),
    SDL_KEY(KP_PLUS),
    SDL_KEY(KP_ENTER),
    SDL_KEY(KP_EQUALS),
    SDL_KEY(UP),
    SDL_KEY(DOWN),
    SDL_KEY(RIGHT),
    SDL_KEY(LEFT),
    SDL_KEY(INSERT),
    SDL_KEY(HOME),
    SDL_KEY(END),
    SDL_KEY(PAGEUP),
    SDL_KEY(PAGEDOWN),
    SDL_KEY(F1),
    SDL_KEY(F2),
    SDL_KEY(F3),
    SDL_KEY(F4),
    SDL_KEY(F5),
    SDL_KEY(F6),
    SDL_KEY(F7),
    SDL_KEY(F8),
    SDL_KEY(F9),
    SDL_KEY(F10),
    SDL_KEY(F11),
    SDL_KEY(F12),
    SDL_KEY(F13),
    SDL_KEY(F14),
    SDL_KEY(F15),
    SDL_KEY(NUMLOCK),
    SDL_KEY(CAPSLOCK),
    SDL_KEY(SCROLLOCK),
    SDL_KEY(RSHIFT),
    SDL_KEY(LSHIFT),
    SDL_KEY(RCTRL),
    SDL_KEY(LCTRL),
    SDL_KEY(RALT),
    SDL_KEY(LALT),
    SDL_KEY(RMETA),
    SDL_KEY(LMETA),
    SDL_KEY(LSUPER),
    SDL_KEY(RSUPER),
    SDL_KEY(MODE),
    SDL_KEY(COMPOSE),
    SDL_KEY(HELP),
    SDL_KEY(PRINT),
    SDL_KEY(SYSREQ),
    SDL_KEY(BREAK),
    SDL_KEY(MENU),
    SDL_KEY(POWER),
    SDL_KEY(EURO),
    SDL_KEY(UNDO),
    {"INVALID", KEY_INVALID},
}};

#undef SDL_KEY

// Written out without a macro because some names differ from SDL's, such as CONTROL for KMOD_CTRL.
// SHIFT, CONTROL, ALT and META carry the bits of both sides, so SHIFT gives the same mask as
// LSHIFT together with RSHIFT. NONE adds no bits but has to be present, as it fills the place of a
// modifier that is not given.
constexpr std::array<KeyEntry, MODIFIER_TABLE_SIZE> modifier_table = {{
    {"NONE", KMOD_NONE},
    {"SHIFT", KMOD_SHIFT},
    {"LSHIFT", KMOD_LSHIFT},
    {"RSHIFT", KMOD_RSHIFT},
    {"CONTROL", KMOD_CTRL},
    {"LCONTROL", KMOD_LCTRL},
    {"RCONTROL", KMOD_RCTRL},
    {"ALT", KMOD_ALT},
    {"LALT", KMOD_LALT},
    {"RALT", KMOD_RALT},
    {"CAPSLOCK", KMOD_CAPS},
    {"META", KMOD_META},
    {"NUMLOCK", KMOD_NUM},
}};

// A short initialiser list would leave value-initialised rows behind silently.
static_assert(allRowsNamed(key_table.data(), key_table.size()), "every key row needs a name");
// Without this, an unnamed modifier row would match an empty modifier name and add no bits, where
// parseKey() should throw.
static_assert(allRowsNamed(modifier_table.data(), modifier_table.size()), "every modifier row needs a name");
// keyCodeToName() returns the last row's name when its search fails, so a row appended after
// INVALID would be reported for unknown codes.
static_assert(key_table.back().name == "INVALID" && key_table.back().code == KEY_INVALID,
              "the last key row stands for unknown codes");

// Throws Exception for an unknown key before the modifiers are looked at, so a message about
// modifiers means that the key name was found.
std::uint32_t parseKey(const std::string& key, const std::string& modifier1, const std::string& modifier2)
{
    const KeyEntry* keyRow = nullptr;
    for (const KeyEntry& row : key_table)
    {
        if (row.name == key)
        {
            keyRow = &row;
            break;
        }
    }
    if (!keyRow)
        throw Exception("Key \"" + key + "\" is unknown.");

    std::uint16_t mask = 0;
    bool found1 = false;
    bool found2 = false;
    // One pass looks for both modifiers and does not stop at a hit, since the other name may be in
    // a later row. The bits are combined with OR, so the order of the two does not matter and
    // naming one twice changes nothing: LSHIFT and LCONTROL give 0x0001 | 0x0040 = 0x0041 either
    // way round.
    for (const KeyEntry& row : modifier_table)
    {
        if (row.name == modifier1)
        {
            mask |= row.code;
            found1 = true;
        }
        if (row.name == modifier2)
        {
            mask |= row.code;
            found2 = true;
        }
    }
    // NONE is found like any other row, so a modifier that is not given passes this test, while an
    // empty string does not.
    if (!found1 || !found2)
    {
        // The quotes are closed piece by piece: with FOO and BAR both unknown the text becomes
        // Modifier "FOO", "BAR" unknown.
        std::string text = "Modifier \"";
        if (!found1)
            text += modifier1;
        if (!found2)
            text += "\", \"" + modifier2;
        throw Exception(text + "\" unknown.");
    }
    // The cast comes before the shift because a 16-bit value would otherwise be promoted to a
    // signed int, which a code of 0x8000 or more would overflow. "a" (0x61) with mask 0x0041 gives
    // 0x00610041.
    return (static_cast<std::uint32_t>(keyRow->code) << 16) | mask;
}

// Takes the key half of a combined code, without the modifiers. If rows shared a code, the first
// of them would give the name.
std::string keyCodeToName(std::uint16_t code)
{
    for (const KeyEntry& row : key_table)
        if (row.code == code)
            return std::string(row.name);
    // No row has this code, so the answer is "INVALID" and not an exception, which lets log lines
    // use the result directly.
    return std::string(key_table.back().name);
}
} // namespace input_handler
