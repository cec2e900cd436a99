#pragma once

// The client's side of the game targets: the client's settings, the files a
// client needs of each shipped level beside the server's (a lightmap and a
// detail map that fit the flat terrain), and the client's game modes without
// a window: no HUD, screens, sounds or effects, and input actions that only
// keep their bindings.

namespace fuzz
{

// Once per process; includes prepareProgramData().
void prepareClientGame();

} // namespace fuzz
