#pragma once

#include "instancing/InstanceProxy.h"

namespace terrain
{

// One object slot of an instance placer's cell: an instance that moves
// between the instanced geometry of the model it shows and the shared empty
// geometry, on which it is never drawn. Culling switches a shown slot between
// level of detail 0 and hidden (3); slots on the empty geometry stay as they
// are. The placer writes position, turn, scale and brightness into its record.
class PlacedInstance : public InstanceProxy
{
public:
    explicit PlacedInstance(InstancedGeometryDescription* description) : InstanceProxy(description) {}
    // On the same geometry at the same level, with a copy of the record.
    PlacedInstance(const PlacedInstance& other) = default;

    void addToScene() override;
    void removeFromScene() override;
    // Null means the empty geometry. The record travels along; the slot is
    // drawn at level 0 on a model's geometry and sits at level 3 on the empty
    // one.
    void setDescription(InstancedGeometryDescription* description);
    bool isParked() const;
    InstanceRecord* getRecord();

    // The shared empty geometry, named "dummy", built on first use.
    static InstancedGeometryDescription* getParkingDescription();

protected:
    ~PlacedInstance() override = default;
};

} // namespace terrain
