#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Vector.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeForward.h"

namespace physics
{

class OdeGeom;
class OdeRayGeom;

// One ODE collision space. Turns ODE's potential pairs into game events and
// contact joints: asks the shapes' collision callbacks whether and for which
// bodies contacts are wanted, tells them when a collision starts, continues and
// stops, reduces ODE's contact points and has the simulator make the joints.
// Also answers queries of one shape or one ray against the space.
//
// Every pair is gathered from ODE before any is handled, so callbacks never run
// while ODE walks (and locks) a space: they may move or delete shapes and start
// queries of their own. Owned by its simulator; the shapes in it are owned
// elsewhere and must leave it before it goes.
class OdeCollisionSpace
{
public:
    OdeCollisionSpace(const std::string& name, bool generateStartStopEvents);
    virtual ~OdeCollisionSpace();

    OdeCollisionSpace(const OdeCollisionSpace&) = delete;
    OdeCollisionSpace& operator=(const OdeCollisionSpace&) = delete;

    const std::string& getName() const { return name_; }
    dSpaceID getSpaceId() const { return space_id_; }

    // Replace the (empty) hash space by another kind; the shapes come later.
    // The static space is a quadtree over the terrain.
    void makeQuadTree(const Vector& centre, const Vector& extents, int depth);
    // Sweep and prune keeps its sorted lists from step to step: the cheaper
    // kind for many shapes that all move.
    void makeSweepAndPrune();

    // Collides the space with itself (other null) or with the other space and
    // handles the pairs; with checkStopped, ends with the stop events of the
    // step. Never nested.
    void collide(OdeCollisionSpace* other, bool checkStopped);
    // The shape against the space: the callback gets one query answer per
    // shape touched. No joints. May be called from inside a callback.
    void collide2(OdeGeom* geom, CollisionCallback callback);
    // The ray against the space: every entry and exit point along the ray (a
    // heightfield only its first), given to the callback nearest first. The ray
    // ends as it began. May be called from inside a callback.
    void collideRay(OdeRayGeom* ray, CollisionCallback callback);

    // The shape leaves: its waiting pairs are skipped and its recorded pairs
    // end, the first with a stop event.
    void forgetGeom(OdeGeom* geom);
    // forgetGeom in every space alive; used when a shape is destroyed, since
    // the actor space also records pairs with shapes of the static space.
    static void forgetGeomInAllSpaces(OdeGeom* geom);

    // Writes every shape of the space to the log.
    void dump() const;

private:
    using GeomPair = std::pair<dGeomID, dGeomID>;
    using ShapePair = std::pair<OdeGeom*, OdeGeom*>;

    // The touching pairs of one step, kept sorted as an ordered set keeps
    // them; a vector, so that refilling it every step reuses its storage
    // instead of allocating a node per pair.
    class ShapePairSet
    {
    public:
        bool contains(const ShapePair& pair) const;
        // False when the pair was there already.
        bool insert(const ShapePair& pair);
        // False when the pair was not there.
        bool erase(const ShapePair& pair);
        // Moves every pair that holds the shape to the end of out.
        void extractPairsOf(const OdeGeom* geom, std::vector<ShapePair>& out);
        void clear() { pairs_.clear(); }
        void swap(ShapePairSet& other) { pairs_.swap(other.pairs_); }
        std::vector<ShapePair>::const_iterator begin() const { return pairs_.begin(); }
        std::vector<ShapePair>::const_iterator end() const { return pairs_.end(); }

    private:
        std::vector<ShapePair> pairs_;
    };

    // The pair vectors of the running collide, collide2 and collideRay calls,
    // innermost last. A vector popped keeps its storage for the next push,
    // so that the passes of every step allocate nothing once they have
    // seen their largest number of pairs.
    class PairVectorStack
    {
    public:
        void emplace_back()
        {
            if (depth_ == levels_.size())
                levels_.emplace_back();
            levels_[depth_++].clear();
        }
        void pop_back() { --depth_; }
        std::vector<GeomPair>& back() { return levels_[depth_ - 1]; }
        // A reference is good only until the next push: index again after it.
        std::vector<GeomPair>& operator[](std::size_t level) { return levels_[level]; }
        std::size_t size() const { return depth_; }
        bool empty() const { return depth_ == 0; }

    private:
        std::vector<std::vector<GeomPair>> levels_;
        std::size_t depth_ = 0;
    };

    static void spaceCollideCallback(void* data, dGeomID o1, dGeomID o2);
    static ShapePair makeShapePair(OdeGeom* a, OdeGeom* b);

    void handlePotentialCollisions();
    unsigned handleCollisionEvent(OdeGeom* geom1, OdeGeom* geom2, const dContactGeom& contact);
    void checkForStoppedCollisions();
    void sendStopEvent(const ShapePair& pair);
    bool isRemoved(dGeomID id) const;
    void beginDispatch() { ++dispatch_depth_; }
    void endDispatch();

    std::string name_;
    // One vector per running collide, collide2 or collideRay: queries started
    // from a callback push their own.
    PairVectorStack potentially_colliding_geoms_;
    ShapePairSet previous_colliding_geoms_;
    ShapePairSet cur_colliding_geoms_;
    // Shapes that left while pairs or events were being handled.
    std::vector<dGeomID> removed_geoms_;
    bool remember_disabled_geoms_ = false; // a collide pass is running
    int dispatch_depth_ = 0;               // passes, queries and events running
    bool generate_start_stop_events_;
    dSpaceID space_id_ = nullptr;
};

} // namespace physics
