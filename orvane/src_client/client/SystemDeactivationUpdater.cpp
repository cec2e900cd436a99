/*
 * Node callback that makes the particle manager remove dead systems whenever it runs.
 */
#include "client/SystemDeactivationUpdater.h"

#include "client/ParticleManager.h"

void SystemDeactivationUpdater::operator()(osg::Node*, osg::NodeVisitor*)
{
    ParticleManager::instance().removeDeadSystems();
}
