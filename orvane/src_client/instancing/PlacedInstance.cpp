/*
 * Moves an instance between the geometry of the model it shows and a shared empty one, and
 * switches it between drawn and hidden. The record lives in the description, not here, so a move
 * takes it out of one and puts it into the other.
 */
#include "instancing/PlacedInstance.h"

#include "Assert.h"
#include "instancing/InstanceManager.h"
#include "instancing/InstancedGeometryDescription.h"
#include "scene/SceneManager.h"

namespace terrain
{

InstancedGeometryDescription* PlacedInstance::getParkingDescription()
{
    return SceneManager::instance().getInstanceManager().getEmptyDescription("dummy");
}

bool PlacedInstance::isParked() const { return desc_ == getParkingDescription(); }

// The pointer holds only until instances at this level are added or removed.
InstanceRecord* PlacedInstance::getRecord() { return desc_ ? desc_->getInstanceData(this) : nullptr; }

void PlacedInstance::addToScene()
{
    OMBREL_ASSERT(desc_);
    if (!desc_ || isParked())
        return;
    setLodLevel(0);
}

void PlacedInstance::removeFromScene()
{
    OMBREL_ASSERT(desc_);
    if (!desc_ || isParked())
        return;
    setLodLevel(InstancedGeometryDescription::HIDDEN_LEVEL);
}

void PlacedInstance::setDescription(InstancedGeometryDescription* description)
{
    OMBREL_ASSERT(desc_);
    if (!description)
        description = getParkingDescription();
    // An unchanged description leaves the level alone, so a hidden slot stays hidden.
    if (!desc_ || description == desc_)
        return;
    // Removal finds the record by the old level, so it must precede both assignments; addInstance
    // then files it under the new one.
    const InstanceRecord kept = desc_->removeInstance(this);
    desc_ = description;
    lod_level_ = description == getParkingDescription() ? InstancedGeometryDescription::HIDDEN_LEVEL : 0;
    desc_->addInstance(this, kept);
}

} // namespace terrain
