#include "physics/OdeCollisionSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>

#include <ode/ode.h>

#include "Assert.h"
#include "Log.h"
#include "profiler/Profiler.h"
#include "physics/OdeConversions.h"
#include "physics/OdeGeom.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"

namespace physics
{

namespace
{
// Contact points asked of ODE per pair.
const int MAX_CONTACTS = 20;
// Contact points closer than this (squared, m^2) become one joint.
const float MERGE_DISTANCE2 = 0.0025f;
// A one-sided contact shallower than this (m) is pushed out four times as hard,
// since only one body moves to resolve it.
const dReal ONE_SIDED_SHALLOW_DEPTH = 0.025;
const dReal ONE_SIDED_DEPTH_FACTOR = 4;
// Bounds the hits one ray query collects on one shape: every hit moves the ray
// on by at least this (m), so a degenerate shape cannot keep it going forever.
const dReal RAY_STEP = 0.001;
const int MAX_RAY_HITS_PER_SHAPE = 64;
// Contacts asked of ODE for a ray against a heightfield, of which the nearest
// is kept.
const int MAX_RAY_HEIGHTFIELD_CONTACTS = 64;

std::vector<OdeCollisionSpace*>& liveSpaces()
{
    static std::vector<OdeCollisionSpace*> spaces;
    return spaces;
}

OdeGeom* shapeOf(dGeomID id) { return static_cast<OdeGeom*>(dGeomGetData(id)); }

// A shape wholly above the terrain under it gets no contact from ODE's
// heightfield collider, which costs far more than finding that out first.
bool clearOfTerrain(const OdeGeom* terrain, dGeomID other)
{
    return terrain->getType() == GT_HEIGHTFIELD &&
           static_cast<const OdeHeightfieldGeom*>(terrain)->isClearAbove(other);
}

void writeGameObject(std::ostream& out, const OdeGeom* geom)
{
    if (geom && geom->getBody() && geom->getBody()->getUserData())
        geom->getBody()->printUserData(out);
    else
        out << "NULL";
}

// Merges contact points that lie close together: each kept point is the
// average of those merged into it, compared against its own first position.
// Writes at most count points to out and returns how many; runs for every
// touching pair of every step, so it allocates nothing.
int mergeContacts(const dContactGeom* in, int count, dContactGeom* out)
{
    bool merged[MAX_CONTACTS] = {};
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        if (merged[i])
            continue;
        dContactGeom sum = in[i];
        int n = 1;
        for (int j = i + 1; j < count; ++j)
        {
            if (merged[j])
                continue;
            OMBREL_ASSERT(in[i].g1 == in[j].g1);
            OMBREL_ASSERT(in[i].g2 == in[j].g2);
            const dReal dx = in[i].pos[0] - in[j].pos[0];
            const dReal dy = in[i].pos[1] - in[j].pos[1];
            const dReal dz = in[i].pos[2] - in[j].pos[2];
            if (dx * dx + dy * dy + dz * dz < MERGE_DISTANCE2)
            {
                for (int k = 0; k < 3; ++k)
                {
                    sum.pos[k] += in[j].pos[k];
                    sum.normal[k] += in[j].normal[k];
                }
                sum.depth += in[j].depth;
                merged[j] = true;
                ++n;
            }
        }
        if (n > 1)
        {
            const float scale = 1.0f / static_cast<float>(n);
            for (int k = 0; k < 3; ++k)
                sum.pos[k] *= scale;
            sum.depth *= scale;
            const dReal len2 =
                sum.normal[0] * sum.normal[0] + sum.normal[1] * sum.normal[1] + sum.normal[2] * sum.normal[2];
            if (len2 < 1e-4)
                continue; // opposing normals cancel: no usable direction
            const dReal len = std::sqrt(len2);
            for (int k = 0; k < 3; ++k)
                sum.normal[k] /= len;
        }
        out[kept++] = sum;
    }
    return kept;
}
} // namespace

OdeCollisionSpace::OdeCollisionSpace(const std::string& name, bool generateStartStopEvents)
    : name_(name), generate_start_stop_events_(generateStartStopEvents)
{
    space_id_ = dHashSpaceCreate(nullptr);
    // The shapes own their geoms: the space must never destroy them.
    dSpaceSetCleanup(space_id_, 0);
    liveSpaces().push_back(this);
}

OdeCollisionSpace::~OdeCollisionSpace()
{
    s_log << Log::debugClass('d') << "OdeCollisionSpace destructor\n";
    std::vector<OdeCollisionSpace*>& spaces = liveSpaces();
    spaces.erase(std::remove(spaces.begin(), spaces.end(), this), spaces.end());
    // Shapes still inside would keep a pointer to this space: let them go
    // first, so that their own destruction later does not touch a dead space.
    while (dSpaceGetNumGeoms(space_id_) > 0)
    {
        const dGeomID id = dSpaceGetGeom(space_id_, 0);
        OdeGeom* shape = shapeOf(id);
        dSpaceRemove(space_id_, id);
        if (shape)
        {
            s_log << Log::error << "Shape " << shape->getName() << " still in space " << name_
                  << " when the space was destroyed\n";
            shape->leaveDestroyedSpace();
        }
    }
    dSpaceDestroy(space_id_);
}

void OdeCollisionSpace::makeQuadTree(const Vector& centre, const Vector& extents, int depth)
{
    OMBREL_ASSERT(dSpaceGetNumGeoms(space_id_) == 0);
    if (dSpaceGetNumGeoms(space_id_) != 0)
        return; // the shapes inside would be lost; keep the hash space
    dSpaceDestroy(space_id_);
    dVector3 c = {centre.x_, centre.y_, centre.z_, 0};
    dVector3 e = {extents.x_, extents.y_, extents.z_, 0};
    space_id_ = dQuadTreeSpaceCreate(nullptr, c, e, depth);
    dSpaceSetCleanup(space_id_, 0);
}

void OdeCollisionSpace::makeSweepAndPrune()
{
    OMBREL_ASSERT(dSpaceGetNumGeoms(space_id_) == 0);
    if (dSpaceGetNumGeoms(space_id_) != 0)
        return;
    dSpaceDestroy(space_id_);
    // Sorted along x first: the ground spreads along x and z, y is up.
    space_id_ = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XZY);
    dSpaceSetCleanup(space_id_, 0);
}

void OdeCollisionSpace::collide(OdeCollisionSpace* other, bool checkStopped)
{
    profiler::ProfileScope profile("OdeCollisionSpace::collide(other_space)");
    OMBREL_ASSERT(!remember_disabled_geoms_ && "Nested call of OdeCollisionSpace::collide()!");
    OMBREL_ASSERT(potentially_colliding_geoms_.empty());
    if (remember_disabled_geoms_ || !potentially_colliding_geoms_.empty())
        return; // a nested pass would hand out pairs twice and break the event sets

    potentially_colliding_geoms_.emplace_back();
    if (other)
    {
        profiler::ProfileScope inner("dSpaceCollide2");
        // ODE cleans only the space it walks: shapes moved into the other one
        // since (bodies that fell asleep, callbacks of the first pass) would
        // still carry stale bounding boxes.
        dSpaceClean(other->space_id_);
        dSpaceClean(space_id_);
        dReal bounds[6];
        dGeomGetAABB(reinterpret_cast<dGeomID>(other->space_id_), bounds);
        dGeomGetAABB(reinterpret_cast<dGeomID>(space_id_), bounds);
        dSpaceCollide2(reinterpret_cast<dGeomID>(space_id_), reinterpret_cast<dGeomID>(other->space_id_),
                       this, &OdeCollisionSpace::spaceCollideCallback);
    }
    else
    {
        profiler::ProfileScope inner("dSpaceCollide");
        dSpaceCollide(space_id_, this, &OdeCollisionSpace::spaceCollideCallback);
    }

    remember_disabled_geoms_ = true;
    beginDispatch();
    handlePotentialCollisions();
    if (generate_start_stop_events_ && checkStopped)
        checkForStoppedCollisions();
    remember_disabled_geoms_ = false;
    endDispatch();
    removed_geoms_.clear();
}

void OdeCollisionSpace::spaceCollideCallback(void* data, dGeomID o1, dGeomID o2)
{
    OdeCollisionSpace* space = static_cast<OdeCollisionSpace*>(data);
    const int enabled1 = dGeomIsEnabled(o1);
    const int enabled2 = dGeomIsEnabled(o2);
    if (enabled1 && enabled2)
    {
        space->potentially_colliding_geoms_.back().push_back(GeomPair(o1, o2));
        return;
    }
    // ODE 0.16 does not test every pair it reports for being enabled (a swept
    // shape is disabled until its body has moved): such a pair is dropped
    // quietly, except for the debug log: both lines under its class, as
    // every step of a moving projectile brings one.
    const OdeGeom* g1 = shapeOf(o1);
    const OdeGeom* g2 = shapeOf(o2);
    Log& log = s_log;
    log << Log::debugClass('p') << "Non-enabled geoms in spaceCollideCallback: " << (g1 ? g1->getName() : "?")
        << ": " << enabled1 << ", " << (g2 ? g2->getName() : "?") << ": " << enabled2 << "\n";
    std::ostringstream objects;
    writeGameObject(objects, g1);
    objects << ", ";
    writeGameObject(objects, g2);
    log << Log::debugClass('p') << objects.str() << "\n";
}

bool OdeCollisionSpace::ShapePairSet::contains(const ShapePair& pair) const
{
    return std::binary_search(pairs_.begin(), pairs_.end(), pair);
}

bool OdeCollisionSpace::ShapePairSet::insert(const ShapePair& pair)
{
    const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), pair);
    if (it != pairs_.end() && *it == pair)
        return false;
    pairs_.insert(it, pair);
    return true;
}

bool OdeCollisionSpace::ShapePairSet::erase(const ShapePair& pair)
{
    const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), pair);
    if (it == pairs_.end() || *it != pair)
        return false;
    pairs_.erase(it);
    return true;
}

void OdeCollisionSpace::ShapePairSet::extractPairsOf(const OdeGeom* geom, std::vector<ShapePair>& out)
{
    const auto holds = [geom](const ShapePair& pair) { return pair.first == geom || pair.second == geom; };
    std::copy_if(pairs_.begin(), pairs_.end(), std::back_inserter(out), holds);
    pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(), holds), pairs_.end());
}

OdeCollisionSpace::ShapePair OdeCollisionSpace::makeShapePair(OdeGeom* a, OdeGeom* b)
{
    return std::less<OdeGeom*>()(b, a) ? ShapePair(b, a) : ShapePair(a, b);
}

bool OdeCollisionSpace::isRemoved(dGeomID id) const
{
    return std::find(removed_geoms_.begin(), removed_geoms_.end(), id) != removed_geoms_.end();
}

void OdeCollisionSpace::endDispatch()
{
    if (--dispatch_depth_ == 0 && !remember_disabled_geoms_)
        removed_geoms_.clear();
}

void OdeCollisionSpace::handlePotentialCollisions()
{
    profiler::ProfileScope profile("OdeCollisionSpace::handlePotentialCollisions");
    // Held by index: queries from callbacks push vectors of their own behind it.
    const std::size_t level = potentially_colliding_geoms_.size() - 1;
    for (std::size_t i = 0; i < potentially_colliding_geoms_[level].size(); ++i)
    {
        const GeomPair pair = potentially_colliding_geoms_[level][i];
        if (isRemoved(pair.first) || isRemoved(pair.second))
            continue;
        OdeGeom* g1 = shapeOf(pair.first);
        OdeGeom* g2 = shapeOf(pair.second);
        if (!g1 || !g2)
            continue;
        OdeRigidBody* b1 = g1->getBody();
        OdeRigidBody* b2 = g2->getBody();
        if (b1 == b2)
            continue;
        if (!g1->isSensor() && !g2->isSensor() && (!b1 || b1->isSleeping()) && (!b2 || b2->isSleeping()))
            continue;

        if (clearOfTerrain(g1, pair.second) || clearOfTerrain(g2, pair.first))
            continue;

        dContactGeom contacts[MAX_CONTACTS];
        int count;
        {
            profiler::ProfileScope profileCollide("dCollide");
            count = dCollide(pair.first, pair.second, MAX_CONTACTS, contacts, sizeof(dContactGeom));
        }
        if (count <= 0)
            continue;
        if (count == MAX_CONTACTS)
            s_log << Log::debugClass('p') << "max number of contacts (" << MAX_CONTACTS << ") reached.\n";

        const bool rayPair = g1->getType() == GT_RAY || g2->getType() == GT_RAY;
        int representative = 0;
        for (int c = 1; c < count; ++c)
        {
            if (rayPair ? contacts[c].depth > contacts[representative].depth
                        : contacts[c].depth < contacts[representative].depth)
                representative = c;
        }

        const unsigned r = handleCollisionEvent(g1, g2, contacts[representative]);
        // A callback may have deleted either shape, and with it its body.
        if (isRemoved(pair.first) || isRemoved(pair.second))
            continue;
        if (r == 0 || rayPair)
            continue;

        dContactGeom merged[MAX_CONTACTS];
        const int merged_count = mergeContacts(contacts, count, merged);

        dContact contact;
        std::memset(&contact, 0, sizeof(contact));
        contact.surface.mode = dContactBounce | dContactApprox1;
        contact.surface.mu = std::sqrt(std::max(0.0f, g1->getFriction() * g2->getFriction()));
        contact.surface.bounce = (g1->getBounciness() + g2->getBounciness()) * 0.5f;

        OMBREL_ASSERT(!b1 || !b2 || (b1->getSimulator() == b2->getSimulator()));
        OdeSimulator* simulator = b1 ? b1->getSimulator() : b2->getSimulator();

        bool oneSided = false;
        if (b1 && b1->isStatic())
            b1 = nullptr;
        if (b2 && b2->isStatic())
            b2 = nullptr;
        if (!(r & CG_OWN_BODY))
        {
            b1 = nullptr;
            oneSided = true;
        }
        if (!(r & CG_OTHER_BODY))
        {
            b2 = nullptr;
            oneSided = true;
        }
        if (!b1 && !b2)
            continue;
        if (b1 && b2 && b1->isClientSide() != b2->isClientSide())
        {
            // A body simulated on this client only must not push one that the
            // server drives: only the client-side body gives way.
            oneSided = true;
            if (b1->isClientSide())
            {
                b1->setSleeping(false);
                b2 = nullptr;
            }
            else
            {
                b2->setSleeping(false);
                b1 = nullptr;
            }
        }
        if (!simulator)
            continue;
        for (int m = 0; m < merged_count; ++m)
        {
            contact.geom = merged[m];
            if (oneSided && contact.geom.depth < ONE_SIDED_SHALLOW_DEPTH)
                contact.geom.depth *= ONE_SIDED_DEPTH_FACTOR;
            simulator->createContactJoint(contact, b1, b2);
        }
    }
    potentially_colliding_geoms_.pop_back();
}

unsigned OdeCollisionSpace::handleCollisionEvent(OdeGeom* g1, OdeGeom* g2, const dContactGeom& contact)
{
    profiler::ProfileScope profile("OdeCollisionSpace::handleCollisionEvent");
    const OdeRigidBody* b1 = g1->getBody();
    const OdeRigidBody* b2 = g2->getBody();
    if (b1 && b2 && b1->isStatic() && b2->isStatic() && !g1->isSensor() && !g2->isSensor())
    {
        s_log << Log::warning << "Colliding static geoms " << g1->getName() << ", " << g2->getName()
              << " with categories " << g1->getCategory() << " and " << g2->getCategory() << "\n";
        return 0;
    }
    if (!g1->getCollisionCallback() && !g2->getCollisionCallback())
        return (!g1->isSensor() && !g2->isSensor()) ? 3u : 0u;

    bool isNew = false;
    if (generate_start_stop_events_)
    {
        const ShapePair key = makeShapePair(g1, g2);
        isNew = !previous_colliding_geoms_.contains(key);
        if (!cur_colliding_geoms_.insert(key))
        {
            // Reported, but the log's debug classes stay as configured: turning
            // per-step physics lines on for good would flood the log and could
            // be written back into the configuration.
            s_log << Log::writeTimeStamp << Log::error << g1->getName() << " and " << g2->getName()
                  << " added to cur_colliding_geoms_ twice.\n"
                  << "potentially_colliding_geoms_ has size " << potentially_colliding_geoms_.size() << "\n"
                  << "new collision: " << (isNew ? 1 : 0) << "\n"
                  << "\n";
        }
    }

    CollisionInfo info;
    info.geom1 = g1;
    info.geom2 = g2;
    info.pos = toVector(contact.pos);
    info.normal = toVector(contact.normal);
    info.depth = static_cast<float>(contact.depth);
    info.type = isNew ? COLLISION_START : COLLISION_CONTINUE;

    const dGeomID id1 = g1->getId();
    const dGeomID id2 = g2->getId();
    unsigned r = 3;
    if (const CollisionCallback* callback = g1->getCollisionCallback())
    {
        // A copy: the callback may delete its own shape and with it the original.
        const CollisionCallback call = *callback;
        r = call(info).getValue() & 3u;
    }
    if (isRemoved(id1) || isRemoved(id2))
        return 0;
    if (const CollisionCallback* callback = g2->getCollisionCallback())
    {
        CollisionInfo swapped = info;
        swapped.geom1 = g2;
        swapped.geom2 = g1;
        swapped.normal = -info.normal;
        const CollisionCallback call = *callback;
        const unsigned other = call(swapped).getValue();
        // Both callbacks must agree before a body takes the contact.
        if (!(other & CG_OWN_BODY))
            r &= ~unsigned(CG_OTHER_BODY);
        if (!(other & CG_OTHER_BODY))
            r &= ~unsigned(CG_OWN_BODY);
    }
    return r;
}

void OdeCollisionSpace::checkForStoppedCollisions()
{
    profiler::ProfileScope profile("OdeCollisionSpace::checkForStoppedCollisions");
    OMBREL_ASSERT(generate_start_stop_events_);
    std::vector<ShapePair> stopped;
    for (const ShapePair& pair : previous_colliding_geoms_)
        if (!cur_colliding_geoms_.contains(pair))
            stopped.push_back(pair);
    for (const ShapePair& pair : stopped)
    {
        // An earlier stop callback may have deleted a shape of this pair; its
        // departure took the pair out of the set already.
        if (!previous_colliding_geoms_.erase(pair))
            continue;
        sendStopEvent(pair);
    }
    previous_colliding_geoms_.swap(cur_colliding_geoms_);
    cur_colliding_geoms_.clear();
}

void OdeCollisionSpace::sendStopEvent(const ShapePair& pair)
{
    OMBREL_ASSERT(generate_start_stop_events_);
    if (!pair.first->getCollisionCallback() && !pair.second->getCollisionCallback())
        return;
    const dGeomID id1 = pair.first->getId();
    const dGeomID id2 = pair.second->getId();
    beginDispatch();
    CollisionInfo info;
    info.pos = Vector(0, 0, 0);
    info.normal = Vector(0, 0, 0);
    info.depth = 0.0f;
    info.type = COLLISION_STOP;
    if (const CollisionCallback* callback = pair.first->getCollisionCallback())
    {
        info.geom1 = pair.first;
        info.geom2 = pair.second;
        const CollisionCallback call = *callback;
        call(info);
    }
    if (!isRemoved(id1) && !isRemoved(id2))
    {
        if (const CollisionCallback* callback = pair.second->getCollisionCallback())
        {
            info.geom1 = pair.second;
            info.geom2 = pair.first;
            const CollisionCallback call = *callback;
            call(info);
        }
    }
    endDispatch();
}

void OdeCollisionSpace::forgetGeom(OdeGeom* geom)
{
    if (dispatch_depth_ > 0 && geom->getId() && !isRemoved(geom->getId()))
        removed_geoms_.push_back(geom->getId());
    if (!generate_start_stop_events_)
        return;
    std::vector<ShapePair> ended;
    previous_colliding_geoms_.extractPairsOf(geom, ended);
    cur_colliding_geoms_.extractPairsOf(geom, ended);
    if (!ended.empty())
        sendStopEvent(ended.front());
}

void OdeCollisionSpace::forgetGeomInAllSpaces(OdeGeom* geom)
{
    // A stop callback could end a space; walk a copy.
    const std::vector<OdeCollisionSpace*> spaces = liveSpaces();
    for (OdeCollisionSpace* space : spaces)
    {
        const std::vector<OdeCollisionSpace*>& live = liveSpaces();
        if (std::find(live.begin(), live.end(), space) != live.end())
            space->forgetGeom(geom);
    }
}

void OdeCollisionSpace::collide2(OdeGeom* geom, CollisionCallback callback)
{
    if (!geom || !geom->getId() || !callback)
        return;
    const dGeomID query = geom->getId();
    potentially_colliding_geoms_.emplace_back();
    const std::size_t level = potentially_colliding_geoms_.size() - 1;
    beginDispatch();
    {
        profiler::ProfileScope profile("OdeCollisionSpace::collide2");
        dSpaceCollide2(reinterpret_cast<dGeomID>(space_id_), query, this,
                       &OdeCollisionSpace::spaceCollideCallback);
    }
    {
        profiler::ProfileScope profile("OdeCollisionSpace::handlePotentialCollisionsSingle");
        for (std::size_t i = 0; i < potentially_colliding_geoms_[level].size(); ++i)
        {
            GeomPair pair = potentially_colliding_geoms_[level][i];
            if (pair.second == query)
                std::swap(pair.first, pair.second);
            OMBREL_ASSERT(pair.first == query);
            if (pair.first != query || isRemoved(query) || isRemoved(pair.second))
                continue;
            OdeGeom* other = shapeOf(pair.second);
            if (!other)
                continue;
            dContactGeom contact;
            if (dCollide(pair.first, pair.second, 1, &contact, sizeof(dContactGeom)) <= 0)
                continue;
            CollisionInfo info;
            info.geom1 = geom;
            info.geom2 = other;
            info.pos = toVector(contact.pos);
            info.normal = toVector(contact.normal);
            info.depth = static_cast<float>(contact.depth);
            info.type = COLLISION_QUERY;
            callback(info);
        }
    }
    potentially_colliding_geoms_.pop_back();
    endDispatch();
}

void OdeCollisionSpace::collideRay(OdeRayGeom* ray, CollisionCallback callback)
{
    if (!ray || !ray->getId() || !callback)
        return;
    const dGeomID query = ray->getId();
    potentially_colliding_geoms_.emplace_back();
    const std::size_t level = potentially_colliding_geoms_.size() - 1;
    beginDispatch();
    struct Hit
    {
        CollisionInfo info;
        dGeomID other;
    };
    std::vector<Hit> hits;
    {
        profiler::ProfileScope profile("OdeCollisionSpace::collideRay");
        dSpaceCollide2(reinterpret_cast<dGeomID>(space_id_), query, this,
                       &OdeCollisionSpace::spaceCollideCallback);
        Vector start;
        Vector direction;
        ray->get(start, direction);
        const float length = ray->getLength();
        for (std::size_t i = 0; i < potentially_colliding_geoms_[level].size(); ++i)
        {
            GeomPair pair = potentially_colliding_geoms_[level][i];
            if (pair.second == query)
                std::swap(pair.first, pair.second);
            OMBREL_ASSERT(pair.first == query);
            OdeGeom* other = pair.first == query ? shapeOf(pair.second) : nullptr;
            if (!other)
                continue;
            float travelled = 0.0f;
            dContactGeom contact;
            if (other->getType() == GT_HEIGHTFIELD)
            {
                // ODE gives the first triangle it tests, not the nearest: a
                // ray would pass through a hill to a farther slope.
                dContactGeom contacts[MAX_RAY_HEIGHTFIELD_CONTACTS];
                const int n = dCollide(query, pair.second, MAX_RAY_HEIGHTFIELD_CONTACTS, contacts,
                                       sizeof(dContactGeom));
                if (n <= 0)
                    continue;
                const dContactGeom* nearest = std::min_element(
                    contacts, contacts + n,
                    [](const dContactGeom& a, const dContactGeom& b) { return a.depth < b.depth; });
                Hit hit;
                hit.info.geom1 = ray;
                hit.info.geom2 = other;
                hit.info.pos = toVector(nearest->pos);
                hit.info.normal = toVector(nearest->normal);
                hit.info.depth = static_cast<float>(nearest->depth);
                hit.info.type = COLLISION_QUERY;
                hit.other = pair.second;
                hits.push_back(hit);
                continue;
            }
            for (int n = 0; n < MAX_RAY_HITS_PER_SHAPE &&
                            dCollide(query, pair.second, 1, &contact, sizeof(dContactGeom)) > 0;
                 ++n)
            {
                Hit hit;
                hit.info.geom1 = ray;
                hit.info.geom2 = other;
                hit.info.pos = toVector(contact.pos);
                hit.info.normal = toVector(contact.normal);
                hit.info.depth = travelled + static_cast<float>(contact.depth);
                hit.info.type = COLLISION_QUERY;
                hit.other = pair.second;
                hits.push_back(hit);
                OMBREL_ASSERT(contact.depth < ray->getLength());
                if (other->getType() == GT_HEIGHTFIELD || !(contact.depth < ray->getLength()))
                    break;
                // Go on from just behind the hit, to find where the ray leaves
                // the shape again.
                ray->setLength(ray->getLength() - static_cast<float>(contact.depth));
                ray->set(hit.info.pos + direction * static_cast<float>(RAY_STEP), direction);
                travelled += static_cast<float>(contact.depth + RAY_STEP);
            }
            ray->set(start, direction);
            ray->setLength(length);
        }
    }
    potentially_colliding_geoms_.pop_back();
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.info.depth < b.info.depth; });
    for (const Hit& hit : hits)
    {
        if (isRemoved(query) || isRemoved(hit.other))
            continue;
        callback(hit.info);
    }
    endDispatch();
}

void OdeCollisionSpace::dump() const
{
    std::ostringstream text;
    text << "\n OdeCollisionSpace \"" << name_ << "\" : \n";
    const int count = dSpaceGetNumGeoms(space_id_);
    for (int i = 0; i < count; ++i)
    {
        const OdeGeom* geom = shapeOf(dSpaceGetGeom(space_id_, i));
        OMBREL_ASSERT(geom);
        if (!geom)
            continue;
        text << *geom << " from body ";
        if (!geom->getBody())
            text << "NULL";
        else if (geom->getBody()->getUserData())
            geom->getBody()->printUserData(text);
        else
            text << geom->getBody()->getName();
        text << "\n";
    }
    text << "\n";
    s_log << text.str();
}

} // namespace physics
