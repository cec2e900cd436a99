/*
 * Connects the client game logic to the graphics, sound and HUD through a table of functions, so
 * that the logic can call them without knowing their classes. installClientServices fills the
 * table; most of its functions take a rigid body, find its visual through visualOf and report by
 * their result whether there was one to act on. joinWeaponEffects links the opposite way, passing
 * events of the tank effects on to the current game logic.
 */
#include "app/ClientServices.h"

#include <osg/MatrixTransform>

#include "Exception.h"
#include "objects/GameObjectVisual.h"
#include "Log.h"
#include "objects/RigidBody.h"
#include "modes/GameLogicClientCommon.h"
#include "replication/PuppetMasterClient.h"
#include "rules/GameCommands.h"
#include "tanks/Tank.h"
#include "visuals/TankVisualEffects.h"
#include "hud/ModeTankHud.h"
#include "models/RigidBodyVisual.h"
#include "scene/SceneManager.h"
#include "sound/SoundManager.h"
#include "sound/SoundSource.h"
#include "visuals/TankVisual.h"
#include "weapons/TankMine.h"

namespace
{
// The static_cast is unchecked: a body's user data must be a GameObjectVisual pointer or null.
// Null, for the body or its data, comes out as null, as does a visual of another kind, so callers
// test only the result.
RigidBodyVisual* visualOf(RigidBody* body)
{
    return body ? dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(body->getUserData()))
                : nullptr;
}

std::unique_ptr<TankHud> createHud(PuppetMasterClient* puppet_master, const std::string& file)
{
    try
    {
        return std::make_unique<ModeTankHud>(puppet_master, file);
    }
    catch (Exception& e)
    {
        // The match stays playable without its overlay.
        s_log << Log::error << "No tank HUD from " << file << ": " << e.getMessage() << "\n";
        return nullptr;
    }
}

bool visualWorldTransform(RigidBody* body, const Vector& offset, Matrix& out)
{
    RigidBodyVisual* visual = visualOf(body);
    // Before its model is placed a visual has no world position to give.
    if (!visual || !visual->getModelNode())
        return false;
    // out is written only on success; after false the caller's matrix is unchanged.
    out = visual->getWorldTransform(offset);
    return true;
}

void setInternalView(RigidBody* body, bool inside)
{
    if (auto* tank = dynamic_cast<TankVisual*>(visualOf(body)))
        tank->setInternalView(inside);
}

bool labelControllable(RigidBody* body, const std::string& name, const Color* colour)
{
    auto* visual = dynamic_cast<ControllableVisual*>(visualOf(body));
    if (!visual)
        return false;
    // A null colour changes the text alone and leaves the label's colour as it is.
    visual->setLabelText(name);
    if (colour)
        visual->setLabelColor(*colour);
    return true;
}

bool showEquipment(RigidBody* tank, const std::string& slot, const std::string& section)
{
    auto* visual = dynamic_cast<TankVisual*>(visualOf(tank));
    if (!visual)
        return false;
    visual->showEquipment(slot, section);
    return true;
}

bool hideProjectile(RigidBody* projectile)
{
    RigidBodyVisual* visual = visualOf(projectile);
    if (!visual)
        return true;
    // Read before hiding, because the result tells whether the projectile was visible until now.
    // One without a visual counts as shown.
    const bool shown = visual->isVisible();
    visual->setVisible(false);
    return shown;
}

std::shared_ptr<void> ambientSound(const std::string& sound, const Vector& position)
{
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform;
    place->setName("ambient " + sound);
    place->setMatrix(osg::Matrix::translate(position.x_, position.y_, position.z_));
    try
    {
        // The sound is attached before the node enters the scene, so a failure leaves the scene
        // untouched and the node is freed with its last reference.
        SoundManager::instance().attachLoopingSound(sound, place.get());
    }
    catch (Exception& e)
    {
        s_log << Log::error << "No ambient sound " << sound << ": " << e.getMessage() << "\n";
        return nullptr;
    }
    // The caller must keep the returned handle for as long as the sound is to play. Its deleter
    // holds a reference of its own, so the node still exists when the removal is requested, even
    // if the scene has let go of it.
    SceneManager::instance().insertNode(place.get());
    // The scene holds the node from here; the handle's end takes it out and
    // the sound below it ends with it.
    return std::shared_ptr<void>(
        place.get(), [place](void*) { SceneManager::instance().removeNodeDeferred(place.get()); });
}
// Placed relative to the listener the sound goes where the camera goes and
// is never culled, however far from the level's origin the player is.
void playListenerSound(const std::string& sound)
{
    // A sound that cannot be played costs a log entry and does not interrupt the caller.
    try
    {
        SoundManager::instance().playSound(sound, Vector(0.0f, 0.0f, 0.0f), 0.0f)->setRelative(true);
    }
    catch (Exception& e)
    {
        s_log << Log::error << "No sound " << sound << ": " << e.getMessage() << "\n";
    }
}
} // namespace

void installClientServices()
{
    // A reference, so that the assignments reach the shared table and not a copy.
    GameLogicClientCommon::Services& services = GameLogicClientCommon::services();
    services.create_hud = createHud;
    services.visual_world_transform = visualWorldTransform;
    services.set_internal_view = setInternalView;
    services.label_controllable = labelControllable;
    services.show_equipment = showEquipment;
    services.hide_projectile = hideProjectile;
    // The mine rule holds either a team or an owner: setting one clears the other, so the later of
    // these two calls decides.
    services.set_mine_team = [](std::uint8_t team) { TankMine::setVisibleMineTeam(team); };
    services.set_mine_owner = [](const udpeer::SystemAddress& owner) {
        TankMine::setVisibleMineOwner(owner);
    };
    services.ambient_sound = ambientSound;
    services.play_listener_sound = playListenerSound;
}

// Both handlers keep a reference to the client, which must outlive their use by the effects. They
// ask it for the logic at each event instead of storing it, so a replaced logic is picked up and
// an event without one is dropped.
void joinWeaponEffects(TankVisualEffects& effects, PuppetMasterClient& client)
{
    effects.setRevealHandler([&client](Tank& tank) {
        if (auto* logic = dynamic_cast<GameLogicClientCommon*>(client.getGameLogic()))
            logic->revealTank(&tank);
    });
    effects.setHitHandler([&client](udpeer::BitStream& payload) {
        // The hit is run as the same game command that a hit message carries, so both are handled
        // in one place.
        if (GameLogicClient* logic = client.getGameLogic())
            logic->executeCustomCommand(game_command::GSC_HIT, payload);
    });
}
