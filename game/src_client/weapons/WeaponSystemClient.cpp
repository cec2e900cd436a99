/*
 * Registers the dummy weapon under its type name; firing behaviour stays entirely WeaponSystem's.
 */
#include "weapons/WeaponSystemClient.h"

#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, WeaponSystemClient> registrar("WeaponSystemClient");
}

std::string WeaponSystemClient::getType() const { return "WeaponSystemClient"; }
