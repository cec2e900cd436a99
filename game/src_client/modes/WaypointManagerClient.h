#pragma once

// The editor of a level's waypoint grid, run from the in-game console:
// "startWaypointing" lays a small box over every grid cell, and while it runs
// the cell under the camera becomes passable (value 1, white) while fire is
// held and blocked (value 9, blue) while the secondary fire is held;
// "saveWaypoints" writes the level's "waypoints.bin" in the form the bots'
// grid reads, "loadWaypoints" reads it back into the boxes, and
// "stopWaypointing" takes the boxes away. Created by the client game logic at
// each level load; it hands the editor every input of the local player.

#include <cstdint>
#include <vector>

#include <osg/Group>
#include <osg/ref_ptr>

#include "players/PlayerInput.h"
#include "RegisteredFpGroup.h"

class PuppetMasterClient;

namespace osg
{
class Box;
class Geode;
class ShapeDrawable;
}

class WaypointManagerClient
{
public:
    explicit WaypointManagerClient(PuppetMasterClient* puppet_master);
    ~WaypointManagerClient();

    WaypointManagerClient(const WaypointManagerClient&) = delete;
    WaypointManagerClient& operator=(const WaypointManagerClient&) = delete;

    // Kept only while the editor runs.
    void setPlayerInput(const PlayerInput& input);
    // Stops the editor.
    void clear();

    // The console functions; each answers the console's text.
    std::string start();
    std::string stop();
    std::string save();
    std::string load();
    // The recording task.
    void handleLogic();

    bool isActive() const { return active_; }
    std::size_t getNumColumns() const { return markers_.size(); }
    std::size_t getNumRows() const { return markers_.empty() ? 0 : markers_.front().size(); }
    float getSpacing() const { return spacing_; }
    // 0 outside the grid.
    std::uint16_t getValue(std::size_t column, std::size_t row) const;
    osg::Group* getRoot() const { return root_.get(); }

private:
    struct Marker
    {
        osg::ref_ptr<osg::Geode> geode;
        osg::ref_ptr<osg::Box> box;
        osg::ref_ptr<osg::ShapeDrawable> drawable;
        std::uint16_t value = 9;
        void setValue(std::uint16_t v);
    };

    std::string fileName() const;

    PuppetMasterClient* puppet_master_;
    PlayerInput input_;
    osg::ref_ptr<osg::Group> root_;
    bool active_ = false;
    float spacing_ = 0.0f;
    std::vector<std::vector<Marker>> markers_;
    int task_id_ = -1;
    RegisteredFpGroup fp_group_;
};
