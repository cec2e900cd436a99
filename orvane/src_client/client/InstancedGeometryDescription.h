/*
 * An empty polymorphic base; its virtual destructor lets derived objects be deleted through it.
 */
#pragma once

class InstancedGeometryDescription
{
public:
    virtual ~InstancedGeometryDescription() = default;
};
