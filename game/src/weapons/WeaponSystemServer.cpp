/*
 * Registers the dummy weapon by its type name; firing does nothing beyond the base mechanics.
 */
#include "weapons/WeaponSystemServer.h"

#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, WeaponSystemServer> registrar("WeaponSystemServer");
}

std::string WeaponSystemServer::getType() const { return "WeaponSystemServer"; }
