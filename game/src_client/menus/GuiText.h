#pragma once

#include <string>

#include <CEGUI/String.h>

// The one way text enters and leaves the GUI's strings. Texts come from
// other players, servers, the master's list and files, so what reaches the
// GUI is first made valid UTF-8: the GUI's decoder trusts its input and
// reads past the end of a truncated sequence.
CEGUI::String fromUtf8(const std::string& text);
// The UTF-8 text of a GUI string.
std::string toUtf8(const CEGUI::String& text);

// How the menus name a server's game mode (the host screen's choice, the
// server browser's column): a mode's class name runs its words together
// ("TeamDeathmatch"), the player reads them apart. The server is told the
// class name.
std::string gameModeLabel(const std::string& mode);
