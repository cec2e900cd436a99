#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from the network as a part of one log line: line breaks and every
// other control byte become "\xNN", so that a peer cannot start a line of
// its own (a forged "ERROR") in the log. The log escapes the other control
// bytes of every piece itself, but keeps line breaks, which are its layout.
// A text longer than LOG_TEXT_MAX_BYTES keeps that many bytes (whole
// characters) and says how long it was: a peer's texts cannot make the
// lines a bound on lines admits any longer than the game's own.
inline constexpr std::size_t LOG_TEXT_MAX_BYTES = 256;
std::string logText(std::string_view text);
