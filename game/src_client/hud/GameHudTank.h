#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <osg/ref_ptr>

#include "RegisteredFpGroup.h"
#include "Vector.h"

class HudTextureElement;
class Matrix;
class Minimap;
class PlayerScore;
class PuppetMasterClient;
class Tank;
class TankHudData;

namespace osg
{
class Geode;
class Group;
} // namespace osg

// The graphic overlay of a match: bars, texts, hit markers, crosshair and
// the minimap of the tracked player, built from a HUD description file
// ("data/config/" + file) loaded into the global parameters. The game-mode
// logic creates one of the concrete HUDs, owns it and hides or shows it
// with the camera mode; the scene graph's update traversal drives it.
class GameHudTank
{
public:
    static constexpr unsigned NUM_HIT_MARKERS = 4;

    // The puppet master gives the local player's tank for the hit markers;
    // both must outlive the HUD. Throws what loading the file and creating
    // the elements throw.
    GameHudTank(PuppetMasterClient* puppet_master, TankHudData& data, const std::string& hud_file);
    virtual ~GameHudTank();

    GameHudTank(const GameHudTank&) = delete;
    GameHudTank& operator=(const GameHudTank&) = delete;

    virtual void onWindowResized() {}
    virtual void showHitFeedback() {}
    virtual void setTankName(const std::string&) {}
    // Once per frame with the frame time in seconds.
    virtual void update(float dt);

    void setVisible(bool visible);
    // Lights the markers toward a world position, seen from the local
    // player's tank.
    void showHitMarkers(const Vector& source);
    void setHitMarkerAlpha(unsigned index, float alpha);
    float getHitMarkerAlpha(unsigned index) const;
    void setCrosshair(const std::string& element_name);
    Minimap* getMinimap() const { return minimap_.get(); }
    osg::Group* getGroup() const { return group_.get(); }
    osg::Geode* getGeode() const { return geode_.get(); }
    HudTextureElement* getCrosshair() const { return crosshair_.get(); }

    // Lights the markers for a hit from `source` on a tank at `position`
    // whose body is turned by `body_rotation` (body to world) and whose
    // turret yaw is `turret_yaw`.
    void showHitMarkers(const Vector& source, const Vector& position, const Matrix& body_rotation,
                        float turret_yaw);

    // The sector 0..7 of 45 degrees of a hit whose offset from the tank, in
    // the body's frame and flat, is q; sector 0 is straight ahead of the
    // turret. -1 when q has no direction.
    static int computeHitSector(const Vector& q, float turret_yaw);
    // The markers (0 above, 1 right, 2 below, 3 left) a sector lights.
    static std::vector<unsigned> markersForSector(unsigned sector);
    // Remaining match time as " m:ss" with the minutes in three places.
    static std::string formatTime(float seconds);

protected:
    // A geode whose drawables blend by their alpha, drawn in its parent's bin.
    static osg::ref_ptr<osg::Geode> createBlendingGeode();
    // The tracked player's score; null when there is none.
    PlayerScore* findTrackedPlayerScore() const;
    // The tracked player's tank; null when it has none.
    Tank* findTrackedTank() const;
    float remainingTime() const;

    osg::ref_ptr<osg::Group> group_;
    osg::ref_ptr<osg::Geode> geode_;
    std::array<osg::ref_ptr<HudTextureElement>, NUM_HIT_MARKERS> hit_marker_;
    osg::ref_ptr<HudTextureElement> crosshair_;
    std::unique_ptr<Minimap> minimap_;
    PuppetMasterClient* puppet_master_;
    TankHudData& data_;
    RegisteredFpGroup fp_group_;

private:
    void createHitMarkers();
};
