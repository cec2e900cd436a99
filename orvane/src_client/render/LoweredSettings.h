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

// The player's own text for key while the run still holds the value the
// check lowered it to; null for a setting that was not lowered, or whose
// run value was changed since.
const std::string* chosenText(const std::string& key, const std::string& type_name);

// Forgets that key was lowered: its run value is the player's from now on.
void forget(const std::string& key);

// What the player chose for key, for a screen that shows the settings: the
// remembered choice of a lowered setting, the run's value of any other.
template<class T>
T chosen(const std::string& key)
{
    if (const std::string* text = chosenText(key, getTypeName<T>()))
        return fromString<T>(*text);
    return *GlobalParameters::instance().get<T>(key);
}

// The player's value for key, for this run and the settings file.
template<class T>
void setChosen(const std::string& key, const T& value)
{
    forget(key);
    GlobalParameters::instance().set<T>(key, value);
}

// As setChosen, except for a setting the check lowered: keeping its
// remembered choice keeps the lowered value for the run (a screen that shows
// the player's values saves them without undoing what the check lowered),
// and so does choosing the lowered value itself, which a box the check
// disabled shows.
template<class T>
void choose(const std::string& key, const T& value)
{
    if (const std::string* text = chosenText(key, getTypeName<T>()))
        if (fromString<T>(*text) == value || *GlobalParameters::instance().get<T>(key) == value)
            return;
    setChosen<T>(key, value);
}

// The global settings into the file's super section "config", with the
// player's own value for every lowered setting that still holds its lowered
// value (a value the player chose since is saved as it is). What
// ParameterManager::saveParameters returns.
bool saveUserSettings(const std::string& file);

// Forgets every lowered setting (tests).
void reset();

} // namespace lowered_settings
