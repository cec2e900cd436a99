#pragma once

// What the client game logic shows on the tank HUD and its minimap: hit
// markers, hit feedback, the crosshair, the tank's name and the minimap's
// background and icons. The game's tank HUD implements it; the logic creates
// one per level through GameLogicClientCommon::Services::create_hud and owns
// it. Without a HUD (a program or test that installs none) the logic skips
// everything it would show here. Bodies are not owned; the HUD forgets a
// body's icon when asked to or when the minimap is cleared.

#include <string>

class Matrix;
class RigidBody;
class Vector;

namespace osg
{
class Node;
}

class TankHud
{
public:
    virtual ~TankHud() = default;

    // Shown while the player looks through a tank (1st person).
    virtual void setVisible(bool visible) = 0;
    // Lights the hit markers that point from the local tank towards source.
    virtual void showHitMarkers(const Vector& source) = 0;
    // The local player hit another tank.
    virtual void showHitFeedback() = 0;
    // The HUD element "crosshair_" + equipment section.
    virtual void setCrosshair(const std::string& element) = 0;
    virtual void setTankName(const std::string& name) = 0;

    // ---- minimap ----
    // The level's image, extent metres wide.
    virtual void setMapTexture(const std::string& file, float extent) = 0;
    // Takes every icon, fixed icon and overlay off the minimap.
    virtual void clearMinimap() = 0;
    virtual void addIcon(RigidBody* body, const std::string& texture) = 0;
    // Nothing when the body has no icon.
    virtual void removeIcon(RigidBody* body) = 0;
    virtual bool hasIcon(RigidBody* body) const = 0;
    virtual void flashIcon(RigidBody* body, float seconds) = 0;
    virtual void addFixedIcon(const std::string& texture, const Matrix& transform) = 0;
    // Starts or stops flashing a body's icon until told otherwise (a
    // beacon losing health); nothing without an icon.
    virtual void setIconFlashing(RigidBody*, bool) {}
    // A node drawn over the level image in the minimap's coordinates (world
    // x, -world z), dropped when the minimap is cleared.
    virtual void addBackgroundNode(osg::Node*) {}
};
