#pragma once

// Settings that the graphics capability check lowered below what the player
// chose (shadows off, simpler shaders and water on a weak driver). The
// program runs with the lowered values, but the user settings file keeps the
// player's own: a driver update or another machine must not inherit the
// limits of this one. Main thread only.

#include <string>

#include "GlobalParameters.h"
#include "TextValue.h"

namespace lowered_settings
{

// Called around the change of a setting: before, the player's value is
// remembered (once per key); after, the lowered value.
void rememberChosen(const std::string& key, const std::string& type_name);
void rememberLowered(const std::string& key, const std::string& type_name);

// Sets key to lowered and remembers the player's value.
template<class T>
void lower(const std::string& key, const T& lowered)
{
    rememberChosen(key, getTypeName<T>());
    GlobalParameters::instance().set<T>(key, lowered);
    rememberLowered(key, getTypeName<T>());
}

// The global settings into the file's super section "config", with the
// player's own value for every lowered setting that still holds its lowered
// value (a value the player chose since is saved as it is). What
// ParameterManager::saveParameters returns.
bool saveUserSettings(const std::string& file);

// Forgets every lowered setting (tests).
void reset();

} // namespace lowered_settings
