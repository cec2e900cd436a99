#pragma once

// Installs the client game logic's services that reach the tank HUD, the
// bodies' visuals, the mines' filters and the level's ambient sounds. The
// client program calls it once at start, beside its own scene and sound
// services; members another part of the program installs are left alone.
void installClientServices();

class PuppetMasterClient;
class TankVisualEffects;

// Hands the weapons' calls that belong to the client game logic to the logic
// of the client's current level: a firing tank is revealed on the minimap,
// and an instant-hit weapon's own hit message is shown as the server's hit
// command. Between levels they are dropped. The client program joins them
// once for the life of a game.
void joinWeaponEffects(TankVisualEffects& effects, PuppetMasterClient& client);
