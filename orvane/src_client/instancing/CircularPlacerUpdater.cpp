/*
 * Copies the simulation time of an update traversal into a circular placer for as long as that
 * placer lives.
 */
#include "instancing/CircularPlacerUpdater.h"

#include <osg/FrameStamp>
#include <osg/NodeVisitor>

#include "instancing/CircularPlacer.h"

CircularPlacerUpdater::CircularPlacerUpdater(CircularPlacer* placer) : placer_(placer) {}

void CircularPlacerUpdater::operator()(osg::Node*, osg::NodeVisitor* visitor)
{
    osg::ref_ptr<CircularPlacer> placer;
    const osg::FrameStamp* stamp = visitor ? visitor->getFrameStamp() : nullptr;
    // A successful lock also keeps the placer alive during setTime.
    if (stamp && placer_.lock(placer))
        placer->setTime(stamp->getSimulationTime());
}
