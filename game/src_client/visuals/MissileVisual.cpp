/*
 * Registers the missile's visual under its class name and reports that name.
 */
#include "visuals/MissileVisual.h"

#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, MissileVisual> registrar("MissileVisual");
}

std::string MissileVisual::getType() const { return "MissileVisual"; }
