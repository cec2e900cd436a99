#pragma once

#include <memory>
#include <string>

#include "hud/TankHud.h"
#include "hud/TankHudData.h"

class GameHudTank;
class PuppetMasterClient;

// The tank HUD as the game modes drive it: the soccer HUD for
// "hud_tank_soccer.xml", the HUD of the other modes for any other file. It
// reads the score, the tracked player and the camera from the client game
// logic the puppet master holds at the time of asking, so that it needs no
// pointer that could outlive that logic.
class ModeTankHud : public TankHud, private TankHudData
{
public:
    static constexpr const char* SOCCER_FILE = "hud_tank_soccer.xml";

    // Throws what loading the description and creating its elements throw.
    ModeTankHud(PuppetMasterClient* puppet_master, const std::string& file);
    ~ModeTankHud() override;

    void setVisible(bool visible) override;
    void showHitMarkers(const Vector& source) override;
    void showHitFeedback() override;
    // An element the description lacks is logged and the old crosshair kept.
    void setCrosshair(const std::string& element) override;
    void setTankName(const std::string& name) override;

    void setMapTexture(const std::string& file, float extent) override;
    void clearMinimap() override;
    void addIcon(RigidBody* body, const std::string& texture) override;
    void removeIcon(RigidBody* body) override;
    bool hasIcon(RigidBody* body) const override;
    void flashIcon(RigidBody* body, float seconds) override;
    void addFixedIcon(const std::string& texture, const Matrix& transform) override;
    void setIconFlashing(RigidBody* body, bool on) override;
    void addBackgroundNode(osg::Node* node) override;

    GameHudTank& getHud() const { return *hud_; }

private:
    Score* getScore() override;
    udpeer::SystemAddress getTrackedPlayerAddress() override;
    Matrix getCameraTransform() override;

    PuppetMasterClient* puppet_master_;
    std::unique_ptr<GameHudTank> hud_;
};
