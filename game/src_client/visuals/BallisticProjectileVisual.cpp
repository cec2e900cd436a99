/*
 * Registers the visual with the class loader under the same name that getType() returns.
 */
#include "visuals/BallisticProjectileVisual.h"

#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, BallisticProjectileVisual>
    registrar("BallisticProjectileVisual");
}

std::string BallisticProjectileVisual::getType() const { return "BallisticProjectileVisual"; }
