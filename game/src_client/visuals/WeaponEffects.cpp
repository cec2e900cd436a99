/*
 * Keeps one process-wide pointer to the installed hooks, null until set.
 */
#include "visuals/WeaponEffects.h"

namespace
{
WeaponEffects* g_effects = nullptr;
}

void setWeaponEffects(WeaponEffects* effects) { g_effects = effects; }

WeaponEffects* getWeaponEffects() { return g_effects; }
