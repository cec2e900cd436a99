/*
 * Runs the particle manager's removal pass on each visit, without traversing further.
 */
#include "scene/SystemDeactivationUpdater.h"

#include "effects/ParticleManager.h"

void SystemDeactivationUpdater::operator()(osg::Node*, osg::NodeVisitor*)
{
    ParticleManager::instance().removeDeadSystems();
}
