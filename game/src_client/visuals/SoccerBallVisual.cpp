/*
 * Registers the soccer ball's visual under its class name and reports that name.
 */
#include "visuals/SoccerBallVisual.h"

#include "dyn_class_loading/ClassLoader.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, SoccerBallVisual> registrar("SoccerBallVisual");
}

std::string SoccerBallVisual::getType() const { return "SoccerBallVisual"; }
