#pragma once

#include <string>
#include <string_view>

// Text from the network as a part of one log line: line breaks and every
// other control byte become "\xNN", so that a peer cannot start a line of
// its own (a forged "ERROR") in the log. The log escapes the other control
// bytes of every piece itself, but keeps line breaks, which are its layout.
std::string logText(std::string_view text);
