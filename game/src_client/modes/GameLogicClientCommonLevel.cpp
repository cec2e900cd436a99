// Level loading on the client and the collision set-up of every body the
// server creates.

#include "modes/GameLogicClientCommon.h"

#include <cmath>
#include <fstream>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "LogText.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "terrain/TerrainDataClient.h"
#include "modes/WaypointManagerClient.h"
#include "models/ReaderWriterOvm.h"
#include "ovm/DataPaths.h"
#include "ovm/LevelData.h"
#include "physics/CollisionCategories.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"
#include "weapons/Projectile.h"

namespace
{
constexpr float AMBIENT_REFERENCE_DISTANCE = 5.0f;
constexpr float AMBIENT_ROLLOFF = 10.5f;
// Impact speeds (m/s along the contact normal) from which a contact is heard,
// and from which the local tank's hit markers light up.
constexpr float MIN_AUDIBLE_IMPACT = 1.0f;
constexpr float MIN_MARKED_IMPACT = 3.0f;
constexpr float IMPACT_GAIN = 0.17f;

// The stream closes again on return, so this only tests that the file can be read at that moment.
bool canOpen(const std::string& file) { return std::ifstream(file).good(); }

// Everything but a start counts as continuing, so the three callbacks below react once when a
// contact begins and not again while the bodies stay in touch.
bool isContinuing(const physics::CollisionInfo& info) { return info.type != physics::COLLISION_START; }

// Null comes back both for a missing geom and for one without user data, so callers test the
// result once instead of testing the geom first.
RigidBody* objectOf(const physics::OdeGeom* geom) { return geom ? geom->getUserData() : nullptr; }

// A geom without a body counts as static. A false result therefore also proves that getBody() is
// not null, which onTankBodyCollision relies on when it reads the other body's velocity. The geom
// itself must not be null.
bool isGeomStatic(const physics::OdeGeom* geom) { return !geom->getBody() || geom->getBody()->isStatic(); }

// A fixed total order of two objects, so that of a pair's two callbacks only
// one reacts.
bool ordersBefore(const void* a, const void* b) { return std::less<const void*>()(a, b); }
} // namespace

// The check for an installed map comes before any member changes, so a wrong name throws while the
// current level is still intact.
void GameLogicClientCommon::loadLevel(const std::string& name)
{
    const std::string dir = ovm::getLevelFolder(name);
    // One readable file of the three is enough to go on; the exception needs all three to fail.
    if (!canOpen(dir + "objects.xml") && !canOpen(dir + "terrain.hm") && !canOpen(dir + "detail.png"))
        throw Exception("The map \"" + logText(name) + "\" is not installed.");

    respawn_requests_blocked_ = false;
    s_log << Log::debugClass('i') << "GameLogicClientCommon::loadLevel(" << logText(name) << ")\n";
    lvl_name_ = name;
    // revealTank registers its delayed icon removals in this group, so they are dropped together
    // with the reveal records they refer to.
    level_handles_.deregisterAll();
    revealed_.clear();
    // This must precede the map texture below, which is set on the new HUD. Without a create_hud
    // service hud_ stays null, hence the tests before each use.
    createHud();

    ovm::LevelData level;
    level.load(name);

    // The view reads the record that the game state is about to replace.
    terrain_view_.reset();
    auto terrain = std::make_unique<terrain::TerrainDataClient>();
    terrain->load(name);
    // The unique_ptr is empty once the game state has taken the terrain, yet show_terrain needs
    // the record after that. The object keeps its address through the move, so this pointer and
    // the ones handed out below stay valid for as long as the game state keeps it.
    const terrain::TerrainDataClient* terrain_record = terrain.get();
    // The second argument is the map's width in world units: a resolution of 512 at a spacing of
    // 0.5 gives 256.
    if (hud_)
        hud_->setMapTexture(dir + "minimap.dds",
                            float(unsigned(terrain->getResX())) * terrain->getHorizontalSpacing());
    Tank::setTerrainData(terrain.get());
    // The visuals take their shading from this level's lightmap.
    setCurrentTerrainData(terrain.get());
    visual_terrain_ = terrain.get();
    puppet_master_->getGameState()->setTerrainData(std::move(terrain), physics::CCC_TERRAIN);
    if (services().show_terrain)
        terrain_view_ = services().show_terrain(terrain_record, level.getDetailTextures(), name);

    const LocalParameters& properties = level.getProperties();
    const Services& s = services();
    sky_visual_.reset();
    // Only the sky is optional here. The ambient and fog values are read outside this block, so an
    // exception from those lookups leaves loadLevel.
    try
    {
        const std::string sky_model = *properties.get<std::string>("skydome.model");
        if (s.show_sky)
            sky_visual_ = s.show_sky(sky_model);
    }
    catch (Exception& e)
    {
        // The level plays on under the cleared background.
        s_log << Log::error << "Failed to load sky dome: " << e.getMessage() << "\n";
    }
    const float ambient = *properties.get<float>("light.ambient");
    if (s.set_ambient)
        s.set_ambient(ambient);
    const Vector fog = *properties.get<Vector>("fog.color");
    const float fog_density = *properties.get<float>("fog.density");
    const float fog_offset = *properties.get<float>("fog.offset");
    // Each component is given as a whole number 0..255.
    auto channel = [](float value) {
        // The fraction is cut off and negatives become 0 before the cast, because converting a
        // negative float to unsigned is undefined. For example, 127.6 becomes 127 and then about
        // 0.498, while -3 gives 0. Values above 255 are not capped and end up above 1.
        const float whole = std::trunc(value);
        return float(whole > 0.0f ? unsigned(whole) : 0u) * (1.0f / 255.0f);
    };
    if (s.set_fog)
        s.set_fog(Vector(channel(fog.x_), channel(fog.y_), channel(fog.z_)), fog_offset,
                  fog_density * 0.001f);

    for (const ovm::ObjectInfo& object : level.getObjectInfo())
    {
        // An object that names no type keeps this default and goes to handleLevelObject, which
        // ignores it.
        std::string type = "RigidBody";
        try
        {
            type = *object.properties_.get<std::string>("type.type");
        }
        catch (ParamNotFoundException&)
        {}
        if (type != "AmbientSound")
        {
            handleLevelObject(type, object);
            continue;
        }
        if (s.ambient_sound)
        {
            try
            {
                // An object named "wind" plays "ambient/wind.wav" from its own position. An
                // exception costs that one sound and the loop carries on.
                ambient_sounds_.push_back(
                    s.ambient_sound("ambient/" + object.name_ + ".wav", object.transform_.getTranslation()));
            }
            catch (Exception& e)
            {
                s_log << Log::error << "Ambient sound " << object.name_ << ": " << e.getMessage() << "\n";
            }
        }
    }

    // Without a start camera the camera sits at the origin, inside the
    // ground, until its first frame task; the frames drawn before that (the
    // team selection can already be up) would show the sky and no level.
    // A still step lifts it above the terrain now.
    camera_.update(0.0f);

    if (waypoint_editor_)
        waypoint_editor_->clear();
    // Resetting first destroys the old editor before the new one is constructed; assignment alone
    // would have both alive for a moment.
    waypoint_editor_.reset();
    waypoint_editor_ = std::make_unique<WaypointManagerClient>(puppet_master_);
}

void GameLogicClientCommon::handleLevelObject(const std::string& type, const ovm::ObjectInfo& object)
{
    if (type != "HelperObject")
        return;
    // Each HelperObject needs this property: the lookup is not guarded here or in the caller's
    // loop, so an exception from it ends the level load.
    const std::string role = *object.properties_.get<std::string>("logic.role");
    if (role == "start_camera")
        camera_.setTransform(object.transform_);
    else if (role == "light_direction" && services().set_light_direction)
        services().set_light_direction(-object.transform_.getZ());
}

// Needs a level loaded beforehand, since lvl_name_ is set only there. The plain returns after the
// assertions leave the object untouched if an assertion does not halt the program.
void GameLogicClientCommon::onGameObjectAdded(GameObject* object)
{
    OMBREL_ASSERT(!lvl_name_.empty());
    if (lvl_name_.empty())
        return;
    auto* body = dynamic_cast<RigidBody*>(object);
    OMBREL_ASSERT(body);
    if (!body)
        return;

    // This general category comes first because the projectile branch below overrides it.
    body->setCollisionCategory(body->isStatic() ? physics::CCC_STATIC : physics::CCC_DYNAMIC, true);
    // The proxy can be null. The last branch then puts the callback on the target instead, for
    // moving bodies that are neither projectiles nor tanks.
    physics::OdeRigidBody* proxy = body->getProxy();
    if (dynamic_cast<Projectile*>(body))
    {
        body->setCollisionCategory(physics::CCC_PROJECTILE, true);
        if (proxy)
            proxy->setCollisionCallback(
                [this](const physics::CollisionInfo& i) { return onProjectileCollision(i); }, "");
    }
    else if (body->getType() == "Tank")
    {
        // The cast relies on the type string alone. The callback that follows is bound to
        // "s_body"; onControllableChanged binds the same one to the target of the local player's
        // tank.
        static_cast<Tank*>(body)->updateWheelGeoms(physics::CCC_WHEEL);
        if (proxy)
            proxy->setCollisionCallback(
                [this](const physics::CollisionInfo& i) { return onTankBodyCollision(i); }, "s_body");
    }
    else if (proxy)
        proxy->setCollisionCallback([this](const physics::CollisionInfo& i) { return onBodyCollision(i); },
                                    "");
    else if (!body->isStatic() && body->getTarget())
        body->getTarget()->setCollisionCallback(
            [this](const physics::CollisionInfo& i) { return onBodyCollision(i); }, "");

    addMinimapIcon(body, false);
}

// ---- collision callbacks -------------------------------------------------------------

physics::ContactGenerationWrapper
GameLogicClientCommon::onProjectileCollision(const physics::CollisionInfo& info)
{
    // Each path of this callback returns false, so a projectile asks for no contact; its effect on
    // the other body is the impulse applied at the end.
    if (isContinuing(info))
        return false;
    auto* projectile = dynamic_cast<Projectile*>(objectOf(info.geom1));
    if (!projectile || !info.geom2)
        return false;
    // With no service to hide it, the projectile counts as shown. When the service reports false,
    // no impulse follows.
    const bool shown = services().hide_projectile ? services().hide_projectile(projectile) : true;
    if (!shown || isGeomStatic(info.geom2))
        return false;
    RigidBody* other = objectOf(info.geom2);
    if (!other)
        return false;
    // A tank is not pushed by its owner's projectiles, nor by any from the "soccer_cannon"
    // section. Other bodies are still pushed by both.
    if (other->getType() == "Tank" &&
        (other->getOwner() == projectile->getOwner() || projectile->getSection() == "soccer_cannon"))
        return false;
    projectile->applyImpactImpulse(other, 1.0f, info.pos, info.normal, 1.0f);
    return false;
}

physics::ContactGenerationWrapper
GameLogicClientCommon::onTankBodyCollision(const physics::CollisionInfo& info)
{
    // Returning true keeps the contact, so from here on the early exits mostly skip just the sound
    // and the markers.
    if (isContinuing(info) || !info.geom2)
        return true;
    RigidBody* tank = objectOf(info.geom1);
    if (!tank)
        return true;
    const bool own_tank = tank == getLocalPlayer()->getControllable();
    // The local tank has this callback on its proxy and on its target. Against static geometry the
    // proxy's contact stays silent, leaving the report to the target's.
    if (own_tank && info.geom1->getBody() == tank->getProxy() && isGeomStatic(info.geom2))
        return true;
    const std::string& other_name = info.geom2->getName();
    // "void" is the one name for which the contact itself is refused.
    if (other_name == "void")
        return false;
    if (other_name == "s_projectile" || other_name == "s_mine")
        return true;

    Vector velocity = tank->getLinearVel();
    if (!isGeomStatic(info.geom2))
        velocity = velocity - info.geom2->getBody()->getLinearVel();
    // Positive means closing in: a normal of (0, 1, 0) and a relative velocity of (0, -4, 0) give
    // 4, played at a gain of 4 * 0.17 = 0.68. Bodies moving apart give a negative value and stay
    // below both thresholds.
    const float impact = -dot(info.normal, velocity);
    RigidBody* other = objectOf(info.geom2);
    const bool other_is_tank = other && other->getType() == "Tank";
    if (impact > MIN_AUDIBLE_IMPACT)
    {
        if (other_is_tank && ordersBefore(tank, other))
            return true;
        playSound(other_is_tank ? "sfx.collision_tank" : "sfx.collision_non_tank", info.pos, 1.0f,
                  impact * IMPACT_GAIN);
    }
    if (impact > MIN_MARKED_IMPACT && own_tank && hud_)
        hud_->showHitMarkers(info.pos);
    return true;
}

physics::ContactGenerationWrapper GameLogicClientCommon::onBodyCollision(const physics::CollisionInfo& info)
{
    if (isContinuing(info) || !info.geom2)
        return true;
    // Either side can be the void here, so both names are checked, and before the pair is ordered
    // so that both callbacks refuse the contact.
    if (info.geom1->getName() == "void" || info.geom2->getName() == "void")
        return false;
    RigidBody* first = objectOf(info.geom1);
    RigidBody* second = objectOf(info.geom2);
    // Of two moving bodies both callbacks see the pair and one reacts; a
    // static body has no callback, so the moving one always does.
    if (!first || (second && !second->isStatic() && ordersBefore(first, second)))
        return true;
    // A second geom without an object counts as standing still.
    Vector velocity = first->getLinearVel();
    if (second)
        velocity = velocity - second->getLinearVel();
    const float impact = -dot(velocity, info.normal);
    // A soft touch keeps its contact but makes no effect. At a speed of 2 the effect gets a
    // strength of 2 * 0.17 = 0.34.
    if (impact < MIN_AUDIBLE_IMPACT)
        return true;
    if (services().create_effect)
        services().create_effect("collision", info.pos, info.normal, impact * IMPACT_GAIN);
    return true;
}
