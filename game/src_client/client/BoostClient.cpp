/*
 * Registers BoostClient with the class loader as a WeaponSystem under its type name.
 */
#include "client/BoostClient.h"

#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<WeaponSystem, BoostClient> registrar("BoostClient");
}

std::string BoostClient::getType() const { return "BoostClient"; }
