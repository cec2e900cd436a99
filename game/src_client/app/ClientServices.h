#pragma once

// Installs the client game logic's services that reach the tank HUD, the
// bodies' visuals, the mines' filters and the level's ambient sounds. The
// client program calls it once at start, beside its own scene and sound
// services; members another part of the program installs are left alone.
void installClientServices();
