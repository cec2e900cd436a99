/*
 * Represents one instance of a shared geometry description. Position, yaw and the other values
 * live in a record held by the description, and the proxy looks it up through record() for each
 * access. Showing, hiding and changing detail all go through setLodLevel, where the level
 * NUM_LOD_LVLS means hidden.
 */
#include "instancing/InstanceProxy.h"

#include <cmath>

#include "Assert.h"
#include "Matrix.h"
#include "instancing/InstancedGeometryDescription.h"
#include "scene/LodUpdater.h"
#include "scene/NodeUserData.h"

InstanceProxy::InstanceProxy(InstancedGeometryDescription* description)
    : desc_(description), lod_level_(InstancedGeometryDescription::HIDDEN_LEVEL)
{
    if (desc_)
        desc_->addInstance(this, InstanceRecord());
}

InstanceProxy::InstanceProxy(const InstanceProxy& other)
    : OsgNodeWrapper(), desc_(other.desc_), lod_level_(other.lod_level_)
{
    if (desc_)
    {
        // The copy gets a record of its own, starting with the source's values, so the two can
        // then move independently.
        const InstanceRecord* source = other.record();
        desc_->addInstance(this, source ? *source : InstanceRecord());
    }
}

InstanceProxy::~InstanceProxy()
{
    OMBREL_ASSERT(desc_);
    if (desc_)
        desc_->removeInstance(this);
}

InstanceRecord* InstanceProxy::record() const
{
    return desc_ ? desc_->getInstanceData(const_cast<InstanceProxy*>(this)) : nullptr;
}

void InstanceProxy::setLodLevel(unsigned lvl)
{
    OMBREL_ASSERT(lvl <= NUM_LOD_LVLS);
    OMBREL_ASSERT(desc_);
    if (lvl > NUM_LOD_LVLS || !desc_ || lvl == lod_level_)
        return;
    // The record is carried over by value, and lod_level_ changes between removal and insertion.
    // Pointers from record() should be fetched again afterwards.
    const InstanceRecord kept = desc_->removeInstance(this);
    lod_level_ = lvl;
    desc_->addInstance(this, kept);
}

std::vector<float> InstanceProxy::getLodDists() const
{
    return desc_ ? desc_->getLodDists() : std::vector<float>(NUM_LOD_LVLS, 0.0f);
}

// The distances belong to the description shared by all its instances, so they can't be set
// through one proxy.
void InstanceProxy::setLodDists(const std::vector<float>&) { OMBREL_ASSERT(false); }

void InstanceProxy::setTransform(const Matrix& m)
{
    OMBREL_ASSERT(desc_);
    InstanceRecord* r = record();
    if (!r)
        return;
    // Only the turn about the vertical axis is kept: m_[8] = 1 with m_[0] = 0 gives a yaw of pi /
    // 2.
    r->yaw = std::atan2(m.m_[8], m.m_[0]);
    const Vector t = m.getTranslation();
    r->position[0] = t.x_;
    r->position[1] = t.y_;
    r->position[2] = t.z_;
    desc_->dirtyBound(lod_level_);
}

void InstanceProxy::addToScene()
{
    OMBREL_ASSERT(desc_);
    // The coarsest drawn level until the updater decides.
    setLodLevel(NUM_LOD_LVLS - 1);
    LodUpdater::instance().addNode(this);
}

void InstanceProxy::removeFromScene()
{
    OMBREL_ASSERT(desc_);
    // Hidden, but still registered with the description, so the record survives until addToScene.
    setLodLevel(NUM_LOD_LVLS);
    LodUpdater::instance().removeNode(this);
}

Vector InstanceProxy::getPosition() const
{
    const InstanceRecord* r = record();
    return r ? Vector(r->position[0], r->position[1], r->position[2]) : Vector(0, 0, 0);
}

void InstanceProxy::setPosition(const Vector& position)
{
    if (InstanceRecord* r = record())
    {
        r->position[0] = position.x_;
        r->position[1] = position.y_;
        r->position[2] = position.z_;
    }
}

float InstanceProxy::getRadius() const { return desc_ ? desc_->getRadius() : 0.0f; }

void InstanceProxy::setInstanceValue(float value)
{
    if (InstanceRecord* r = record())
        r->value5 = value;
}
