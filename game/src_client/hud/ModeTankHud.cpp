/*
 * Passes the game modes' calls on to a tank HUD chosen at construction, with the minimap calls
 * going to that HUD's Minimap. Data flows the other way through the private TankHudData side: the
 * HUD asks this object, which looks up the client game logic afresh on each request. Without a
 * puppet master or a fitting logic, those requests get a null score, an unassigned address or a
 * default matrix.
 */
#include "hud/ModeTankHud.h"

#include "Exception.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "hud/GameHudTankSoccer.h"
#include "hud/GameHudTankVexa.h"
#include "modes/GameLogicClientCommon.h"
#include "hud/HudBar.h"
#include "hud/HudTextElement.h"
#include "hud/Minimap.h"

namespace
{
// Null for a null puppet master, and also when its game logic is null or not a
// GameLogicClientCommon, so callers need a single check.
GameLogicClientCommon* logicOf(PuppetMasterClient* puppet_master)
{
    return puppet_master ? dynamic_cast<GameLogicClientCommon*>(puppet_master->getGameLogic()) : nullptr;
}
} // namespace

ModeTankHud::ModeTankHud(PuppetMasterClient* puppet_master, const std::string& file)
    : puppet_master_(puppet_master)
{
    // TankHudData is a private base, so the conversion is made here, where it is accessible;
    // inside make_unique it would not compile. In the constructor body puppet_master_ is set and
    // the overrides are in effect, so the new HUD can already call back.
    TankHudData& data = *this;
    if (file == SOCCER_FILE)
        hud_ = std::make_unique<GameHudTankSoccer>(puppet_master, data, file);
    else
        hud_ = std::make_unique<GameHudTankVexa>(puppet_master, data, file);
}

// Defined here because the header only forward-declares GameHudTank, which unique_ptr must see
// complete to delete.
ModeTankHud::~ModeTankHud() = default;

void ModeTankHud::setVisible(bool visible) { hud_->setVisible(visible); }

void ModeTankHud::showHitMarkers(const Vector& source) { hud_->showHitMarkers(source); }

void ModeTankHud::showHitFeedback() { hud_->showHitFeedback(); }

void ModeTankHud::setCrosshair(const std::string& element)
{
    // Without a puppet master each failure is logged; with one, only those admitComplaint lets
    // through.
    try
    {
        hud_->setCrosshair(element);
    }
    catch (Exception& e)
    {
        // The server's equipment choices name the crosshair.
        if (!puppet_master_ || puppet_master_->admitComplaint())
            s_log << Log::error << "No crosshair " << element << ": " << e.getMessage() << "\n";
    }
}

void ModeTankHud::setTankName(const std::string& name) { hud_->setTankName(name); }

void ModeTankHud::setMapTexture(const std::string& file, float extent)
{
    hud_->getMinimap()->setMapTexture(file, extent);
}

void ModeTankHud::clearMinimap() { hud_->getMinimap()->clear(); }

void ModeTankHud::addIcon(RigidBody* body, const std::string& texture)
{
    hud_->getMinimap()->addIcon(body, texture);
}

void ModeTankHud::removeIcon(RigidBody* body) { hud_->getMinimap()->removeIcon(body); }

bool ModeTankHud::hasIcon(RigidBody* body) const { return hud_->getMinimap()->hasIcon(body); }

// What flashes is named by the server's commands (a team message's sender,
// a beacon whose health changed), whose bodies need not be on the minimap:
// those have nothing to flash.
void ModeTankHud::flashIcon(RigidBody* body, float seconds)
{
    if (hasIcon(body))
        hud_->getMinimap()->flashIconFor(body, seconds);
}

void ModeTankHud::addFixedIcon(const std::string& texture, const Matrix& transform)
{
    hud_->getMinimap()->addFixedIcon(transform, texture);
}

Score* ModeTankHud::getScore()
{
    GameLogicClientCommon* logic = logicOf(puppet_master_);
    return logic ? &logic->getScore() : nullptr;
}

udpeer::SystemAddress ModeTankHud::getTrackedPlayerAddress()
{
    GameLogicClientCommon* logic = logicOf(puppet_master_);
    return logic ? logic->getTrackedPlayerAddress() : udpeer::UNASSIGNED;
}

Matrix ModeTankHud::getCameraTransform()
{
    GameLogicClientCommon* logic = logicOf(puppet_master_);
    return logic ? logic->getCameraTransform() : Matrix();
}

void ModeTankHud::setIconFlashing(RigidBody* body, bool on)
{
    if (hasIcon(body))
        hud_->getMinimap()->flashIcon(body, on);
}

void ModeTankHud::addBackgroundNode(osg::Node* node) { hud_->getMinimap()->addBackgroundNode(node); }
