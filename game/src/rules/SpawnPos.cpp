/*
 * Places a start position on the terrain and answers which movable bodies overlap it. The
 * constructor builds an upright frame from the ground's normal and the shape's old heading, once;
 * the occupancy test then queries the spaces with that shape afresh at each call.
 */
#include "rules/SpawnPos.h"

#include <algorithm>

#include "Assert.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "terrain/TerrainData.h"

SpawnPos::SpawnPos(std::unique_ptr<physics::OdeGeom> geom, physics::OdeCollisionSpace* space,
                   const terrain::TerrainData* terrain, const std::string& team_name,
                   std::vector<physics::OdeCollisionSpace*> body_spaces)
    : geom_(std::move(geom)), space_(space), team_name_(team_name), body_spaces_(std::move(body_spaces))
{
    OMBREL_ASSERT(geom_ && geom_->getBody() == nullptr);
    OMBREL_ASSERT(space_);
    if (!geom_ || !terrain || !terrain->getHeightData())
        return;

    Matrix transform = geom_->getWorldTransform();
    Vector position = transform.getTranslation();
    float height = 0.0f;
    Vector normal;
    terrain->getHeightAndNormal(position.x_, position.z_, height, normal);
    position.y_ = height;

    // Upright along the ground's normal, the heading kept as far as the
    // slope allows.
    Vector y = normal;
    if (!(y.normalizeChecked() > 0.0f))
        y = Vector(0, 1, 0);
    // Removing the part of the old heading that lies along the normal leaves it in the ground
    // plane.
    Vector z = transform.getZ() - y * dot(transform.getZ(), y);
    if (!(z.normalizeChecked() > 1e-4f))
    {
        // The old heading was almost parallel to the normal, so world z is projected instead. If
        // that vanishes too, the normal runs along z, and the x axis is perpendicular to it.
        z = Vector(0, 0, 1) - y * y.z_;
        if (!(z.normalizeChecked() > 1e-4f))
            z = Vector(1, 0, 0);
    }
    Vector x = cross(y, z);
    x.normalizeChecked();
    transform.setX(x);
    transform.setY(y);
    transform.setZ(z);
    transform.setTranslation(position);
    geom_->setTransform(transform);
}

SpawnPos::~SpawnPos() = default;

Matrix SpawnPos::getTransform() const { return geom_->getWorldTransform(); }

bool SpawnPos::isOccupied()
{
    occupied_ = !getOccupants().empty();
    return occupied_;
}

std::vector<physics::OdeRigidBody*> SpawnPos::getOccupants()
{
    std::vector<physics::OdeRigidBody*> occupants;
    auto look = [&occupants](const physics::CollisionInfo& info) {
        OMBREL_ASSERT(info.type == physics::COLLISION_QUERY);
        physics::OdeRigidBody* body = info.geom2 ? info.geom2->getBody() : nullptr;
        // One body can be met through several shapes or in several spaces, hence the search before
        // it is added.
        if (body && !body->isStatic() &&
            std::find(occupants.begin(), occupants.end(), body) == occupants.end())
            occupants.push_back(body);
        // Only the overlap matters here, so no contact is requested.
        return false;
    };
    space_->collide2(geom_.get(), look);
    for (physics::OdeCollisionSpace* bodies : body_spaces_)
        if (bodies)
            bodies->collide2(geom_.get(), look);
    return occupants;
}
