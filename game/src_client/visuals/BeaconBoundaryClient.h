#pragma once

// The territory border of one beaconstrike team on the client: a translucent
// textured wall standing on the ground along the outer arcs of the team's
// deployed beacons' circles, a line outline of the same arcs for the minimap,
// and the energy rays between the beacons the server says are connected.
// Owned by the team's ClientTeam from the level load on; the beaconstrike
// mode feeds it beacons and runs update periodically. Only the beacons whose
// border can have changed are rebuilt. Main thread only.
//
// Beacons are kept by pointer from addBeacon until deleteBeacon; their owner
// (the client game state) removes them here before they go.

#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <osg/ref_ptr>

#include "Vector.h"
#include "Vector2d.h"
#include "beaconstrike/BeaconBoundary.h"

namespace osg
{
class Geode;
class Geometry;
class Group;
class Node;
class Program;
class Texture2D;
} // namespace osg

namespace physics
{
class OdeRayGeom;
}

class BeaconBoundaryClient : public BeaconBoundary
{
public:
    // What the border needs of the client's scene; the defaults go to the
    // scene manager, the texture cache and the model loader. Tests without
    // a window replace them (an empty function means: nothing of that kind).
    struct SceneHooks
    {
        std::function<void(osg::Node*)> insert_node;
        std::function<void(osg::Node*)> remove_node;
        std::function<osg::ref_ptr<osg::Program>(const std::string& name)> program;
        // Null when the texture cannot be had.
        std::function<osg::ref_ptr<osg::Texture2D>(const std::string& file)> texture;
        // The scene node of a fresh copy of the model; null without one.
        std::function<osg::ref_ptr<osg::Node>(const std::string& model)> load_model;
    };
    static SceneHooks& sceneHooks();
    static SceneHooks defaultSceneHooks();

    // Largest arc piece sampled at once: a quarter of the 32-bit pi.
    static constexpr float MAXIMUM_INTERVAL_SIZE = 0.7853982f;
    static constexpr float PI_F = 3.1415927f;
    static constexpr float TWO_PI_F = 6.2831855f;

    struct GroundContact
    {
        Vector position;
        Vector normal;
    };

    struct BorderStrip
    {
        std::vector<GroundContact> points_;
        bool fade_start_ = true;
        bool fade_end_ = true;
    };

    struct BeaconInfo
    {
        std::vector<osg::ref_ptr<osg::Geometry>> border_geometry_;
        std::vector<osg::ref_ptr<osg::Geometry>> outline_geometry_;
        std::vector<Beacon*> neighbor_;
    };

    using Interval = std::pair<float, float>;
    using Polyline = std::vector<Vector2d>;

    // world_space: the client simulator's static space, where the ground
    // rays are cast; texture: the wall's texture below "data/textures/".
    BeaconBoundaryClient(physics::OdeCollisionSpace* world_space, const std::string& texture);
    ~BeaconBoundaryClient() override;

    // Rebuilds what changed since the last update; returns at once when
    // nothing did.
    void update();
    // Builds the minimap outline (or not) and rebuilds every deployed beacon.
    void setOutlineEnabled(bool enabled);
    bool isOutlineEnabled() const { return outline_enabled_; }
    osg::Geode* getOutlineNode() const { return outline_geode_.get(); }
    osg::Geode* getBoundaryNode() const { return boundary_geode_.get(); }
    osg::Group* getConnectionGroup() const { return connection_group_.get(); }

    // Replaces every energy ray by one per (first, second) pair.
    void setConnections(const std::vector<std::pair<Beacon*, Beacon*>>& pairs);

    // Null for a beacon that was never added or is deleted.
    const BeaconInfo* getBeaconInfo(Beacon* beacon) const;

    // ---- the geometric pipeline of one beacon ----
    void computeFreeIntervals(Beacon* beacon, std::vector<Interval>& intervals);
    void createStrips(Beacon* beacon, std::vector<Interval>& intervals, std::vector<BorderStrip>& strips,
                      std::vector<Polyline>& polylines);
    void createGeometry(Beacon* beacon, std::vector<BorderStrip>& strips, std::vector<Polyline>& polylines);
    void clearGeometry(BeaconInfo& info);

    // The free arcs of a circle of radius r about centre that the circles of
    // the neighbours (same radius, centres in the (x, z) plane) leave.
    static std::vector<Interval> freeIntervals(const Vector2d& centre, float r,
                                               const std::vector<Vector2d>& neighbours,
                                               const std::string& beacon_text = "");
    // The free arcs between covered intervals (start <= end, radians).
    static std::vector<Interval> complementOf(std::vector<Interval> covered);
    // Extends the active strips (indices, top down) by the contacts of the
    // next sample (top down); height is the wall height.
    static void continueStrips(std::vector<unsigned>& active, std::vector<BorderStrip>& strips,
                               const std::vector<GroundContact>& contacts, float height);

protected:
    void onBeaconAdded(Beacon* beacon) override;
    void onBeaconDeleted(Beacon* beacon) override;

private:
    void setupStateSets(const std::string& texture);
    void onDeployedChanged(Beacon* beacon);
    void removeFromNeighborLists(Beacon* beacon);
    physics::ContactGenerationWrapper neighborCallback(const physics::CollisionInfo& info);
    physics::ContactGenerationWrapper groundRayCallback(const physics::CollisionInfo& info);

    std::vector<GroundContact> ground_contacts_;
    std::map<Beacon*, BeaconInfo> beacon_info_;
    std::set<Beacon*> beacons_to_collide_;
    std::set<Beacon*> dirty_beacons_;
    std::list<BeaconInfo> deleted_info_;
    osg::ref_ptr<osg::Geode> boundary_geode_;
    osg::ref_ptr<osg::Group> connection_group_;
    osg::ref_ptr<osg::Geode> outline_geode_;
    bool outline_enabled_ = true;
};
