/*
 * Runs a tank: its parameters and weapons, its step, its replicated state and the object it
 * carries. init loads the common section and then the model's own, which fills the weapon slots
 * and the cached driving values before the wheels are set up. frameMove passes the input to the
 * weapons, moves the turret, applies tyre forces where the tank is simulated, and on the server
 * decides on healing. The state methods write and read the same fields in the same order, and
 * compareState tells prediction whether two tanks differ. A prediction copy shares the driving
 * code but has no weapons.
 */
#include "tanks/Tank.h"

#include <cmath>
#include <sstream>

#include "AngleHelpers.h"
#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "ParameterManager.h"
#include "Scheduler.h"
#include "weapons/WeaponSystem.h"
#include "weapons/WeaponSystemServer.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "profiler/Profiler.h"
#include "udpeer/BitStream.h"

const char* const Tank::CONFIG_FOLDER = "data/config/";

namespace
{

const dyn_class_loading::ClassRegistrar<GameObject, Tank> registrar("Tank");

// Shared by all tanks and not owned; null until setTerrainData is called.
const terrain::TerrainData* g_terrain = nullptr;

// Differences of the last compareState, shown by the console.
float state_diff_yaw = 0.0f;
float state_diff_pitch = 0.0f;

// Largest turret angle differences (radians) that prediction tolerates.
constexpr float MAX_STATE_DIFF_ANGLE = 0.001f;

void registerCompareVariables()
{
    // The static's initializer runs once, at the first comparison. The variables go into the
    // console's global group because they outlive any single tank.
    static const bool registered = [] {
        Console& console = Console::instance();
        console.addVariable("state_diff_yaw", &state_diff_yaw, console.getGlobalFpGroup());
        console.addVariable("state_diff_pitch", &state_diff_pitch, console.getGlobalFpGroup());
        return true;
    }();
    (void)registered;
}

float globalFloat(const std::string& key) { return *GlobalParameters::instance().get<float>(key); }

// Angles read from the wire come back in [0, 2pi]; pitch and steering are
// small either way of zero.
float toSignedAngle(float angle) { return angle > PI_F ? angle - TWO_PI_F : angle; }

// Two yaws that straddle the wrap at 0 are close, not a turn apart.
float yawDifference(float a, float b)
{
    // For 0.01 and 6.27 the plain difference is 6.26, but the way across the wrap is about 0.023,
    // and the smaller one counts.
    const float d = std::fabs(normalizeAngle(a) - normalizeAngle(b));
    return std::min(d, TWO_PI_F - d);
}

void writeEmptyWeaponState(udpeer::BitStream& stream)
{
    // Stands in for one weapon's state. Its length must equal WEAPON_STATE_BITS, which the reader
    // skips for an empty slot, or everything after it would be read out of place.
    stream.write(std::uint32_t(0));
    stream.write(false);
    stream.write(false);
    stream.write(false);
}

// Reads past the core state without applying it; false when it is short or
// not finite. Mirrors what Controllable and RigidBody read.
bool skipCoreState(udpeer::BitStream& stream, bool is_static)
{
    Matrix pose;
    if (!network::readMatrix(stream, pose, true))
        return false;
    // The state of a static body ends with its pose; a movable one adds the two vectors read
    // below.
    if (is_static)
        return true;
    for (int i = 0; i < 2; ++i)
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (!stream.readVector(x, y, z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return false;
    }
    return true;
}

} // namespace

Tank::Tank() { registerCommon(); }

// Takes over the driving and turret state alone. The tracker base cannot be copied and starts
// fresh, and neither weapons nor a carried object come along.
Tank::Tank(const Tank& other, physics::OdeSimulator* simulator)
    : Controllable(other, simulator), HitpointTracker(), steer_angle_(other.steer_angle_),
      proxy_steer_angle_(other.proxy_steer_angle_), turret_yaw_(other.turret_yaw_),
      barrel_pitch_(other.barrel_pitch_), proxy_turret_yaw_(other.proxy_turret_yaw_),
      proxy_barrel_pitch_(other.proxy_barrel_pitch_), stabilized_elevation_(other.stabilized_elevation_),
      proxy_stabilized_elevation_(other.proxy_stabilized_elevation_), turret_pos_(other.turret_pos_),
      barrel_pos_(other.barrel_pos_), launcher_transform_(other.launcher_transform_),
      braking_(other.braking_), stabilization_enabled_(other.stabilization_enabled_),
      doing_stabilization_(other.doing_stabilization_), boost_on_(other.boost_on_),
      saved_max_speed_(other.saved_max_speed_), saved_static_mu_long_acc_(other.saved_static_mu_long_acc_)
{
    registerCommon();
    // Control and location are set before the parameters load, because loading skips the weapon
    // slots and dummy weapons for a prediction copy.
    setLocallyControlled(true);
    setLocation(CL_CLIENT_PREDICTION);
    // The copy's parameters come from tanks.xml alone: it never holds weapons,
    // and its upgrades only matter on the tank it replays.
    const std::string file = std::string(CONFIG_FOLDER) + "tanks.xml";
    loadParameters(file, "");
    loadParameters(file, getName());
    setupWheels();
}

Tank::~Tank()
{
    // Tasks, events, observers and console variables reach into this tank's
    // members: they end before any member goes.
    getFpGroup().deregisterAll();
    // So do the wheels' contact callbacks: a tank destroyed without being
    // scheduled first (the local player's copies) leaves the collision
    // spaces here, where the stop events still find its wheels.
    RigidBody::scheduleForDeletion();
    // The weapons were initialised with a pointer to this tank, so they are destroyed while its
    // other members still exist.
    for (std::unique_ptr<WeaponSystem>& weapon : weapon_systems_)
        weapon.reset();
}

void Tank::registerCommon()
{
    setHealParameters(globalFloat("server.logic.tank_heal_start_val"),
                      globalFloat("server.logic.tank_heal_increment"));
    // Lets the tracker's changes mark the tank dirty without the tracker having to know its owner.
    getEventSource().addObserver([this]() { setDirty(); }, HTE_CHANGED, getFpGroup());
    Console::instance().addVariable("doing_stabilization", &doing_stabilization_, getFpGroup());
}

std::string Tank::getType() const { return "Tank"; }

std::unique_ptr<Controllable> Tank::clone(physics::OdeSimulator* simulator)
{
    return std::unique_ptr<Controllable>(new Tank(*this, simulator));
}

void Tank::setLocallyControlled(bool locally_controlled)
{
    Controllable::setLocallyControlled(locally_controlled);
    if (locally_controlled)
        return;
    // Without local control a client's frameMove no longer passes on the keys, so a button held at
    // that moment would stay pressed.
    for (const std::unique_ptr<WeaponSystem>& weapon : weapon_systems_)
        if (weapon)
            weapon->setFireButton(false);
}

void Tank::init()
{
    const std::string file = std::string(CONFIG_FOLDER) + "tanks.xml";
    // A model without a section of its own takes the common values (and the
    // log says so). One the server names is then no tank of this game, and
    // each creation of it would log that again.
    if (created_by_server_ && !ParameterManager::hasSuperSection(file, getName()))
        throw Exception("The server's tank model ") << logText(getName()) << " has no section in " << file;
    // The order matters: values of the model's section replace the common ones, while the delta
    // parameters of both add up.
    loadParameters(file, "");
    loadParameters(file, getName());
    setHitpoints(static_cast<int>(getMaxHitpoints()), true);
    takeTurretGeoms();
    setupWheels();
}

void Tank::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                       std::uint32_t timestamp)
{
    // Makes init refuse a model that has no section of its own.
    created_by_server_ = true;
    Controllable::readInitValuesFromBitstream(stream, game_state, timestamp);
    Console::instance().addVariable("stabilization_enabled", &stabilization_enabled_, getFpGroup());
}

// ---- parameters ---------------------------------------------------------------

void Tank::loadParameters(const std::string& file, const std::string& super_section)
{
    try
    {
        // The callback acts on keys during loading, so weapon slots and deltas take effect before
        // the derived values below are read.
        params_.loadParameters(file, super_section, [this](const std::string& key, const std::string& value) {
            onParameterLoaded(key, value);
        });
        setCollisionDamage(*params_.get<float>("tank.collision_damage_speed_threshold"),
                           *params_.get<float>("tank.collision_min_damage"),
                           *params_.get<float>("tank.collision_max_damage"));
        // The ram upgrade exchanges the front factor only; the rear one is the same either way.
        const float front = *params_.get<bool>("tank.ram_upgrade")
                                ? *params_.get<float>("tank.front_armor_factor_ram")
                                : *params_.get<float>("tank.front_armor_factor");
        setArmorFactors(front, *params_.get<float>("tank.rear_armor_factor"));
    }
    catch (Exception& e)
    {
        e.addHistory("Tank::loadParameters(" + file + ", " + super_section + ")");
        throw;
    }
    cacheParameters();
    // Runs after each load, so the common section may leave dummies in slots that the model's
    // section then replaces.
    if (!isPredictionCopy())
        createDummyWeapons();
}

float Tank::cachedFloat(const char* key) const
{
    const float value = *params_.get<float>(key);
    // A value such as "nan" reads as a float but would wreck the simulation.
    if (!std::isfinite(value))
        throw Exception("Parameter ") << key << " of tank " << getName() << " is not a finite number";
    return value;
}

void Tank::cacheParameters()
{
    // Copies the driving values into members, which spares the step code the lookup by name. A
    // later change in params_ has no effect on them until this runs again, and a value that is not
    // finite stops the loading with an exception.
    steer_speed_ = cachedFloat("tank.steer_speed");
    max_steer_angle_ = cachedFloat("tank.max_steer_angle");
    steer_retreat_factor_ = cachedFloat("tank.steer_retreat_factor");
    suspension_k_ = cachedFloat("tank.suspension_k");
    suspension_d_ = cachedFloat("tank.suspension_d");
    force_dependent_slip_ = cachedFloat("tank.force_dependent_slip");
    static_mu_lat_brake_ = cachedFloat("tank.static_mu_lat_brake");
    static_mu_lat_ = cachedFloat("tank.static_mu_lat");
    static_mu_long_brake_ = cachedFloat("tank.static_mu_long_brake");
    static_mu_long_acc_ = cachedFloat("tank.static_mu_long_acc");
    engine_brake_mu_ = cachedFloat("tank.engine_brake_mu");
    rolling_mu_ = cachedFloat("tank.rolling_mu");
    turret_stabilization_threshold_ = cachedFloat("tank.turret_stabilization_threshold");
    max_barrel_pitch_ = cachedFloat("tank.max_barrel_pitch");
    min_barrel_pitch_ = cachedFloat("tank.min_barrel_pitch");
    max_yaw_speed_ = cachedFloat("tank.max_yaw_speed");
    max_barrel_yaw_ = cachedFloat("tank.max_barrel_yaw");
    max_pitch_speed_ = cachedFloat("tank.max_pitch_speed");
    inv_gravity_ = 1.0f / globalFloat("physics.gravity");
}

void Tank::onParameterLoaded(const std::string& key, const std::string& value)
{
    if (key == "tank.weapon_slot")
    {
        if (!isPredictionCopy())
            setWeaponSlot(key, value);
    }
    else if (key == "tank.delta_max_speed")
    {
        const float delta = *params_.get<float>(key);
        if (!std::isfinite(delta))
            throw Exception("Parameter ") << key << " is not a finite number: " << value;
        // Added to the present value, not assigned, so loading the same section twice counts it
        // twice.
        max_speed_ += delta;
    }
    else if (key == "tank.delta_max_hitpoints")
    {
        // Also cumulative: from 0, a common value of 100 and a model value of 50 give 150. The
        // tank is then filled up to the new maximum.
        setMaxHitpoints(getMaxHitpoints() + *params_.get<unsigned>(key));
        setHitpoints(static_cast<int>(getMaxHitpoints()), true);
    }
}

void Tank::setWeaponSlot(const std::string& key, const std::string& value)
{
    // Three parts: the slot number, the class name without its Client or Server ending, and the
    // parameter section of the weapon.
    const std::vector<std::string>& entry = *params_.get<std::vector<std::string>>(key);
    if (entry.size() != 3)
        throw Exception("Incorrect weapon slot format :") << key << ": " << value;

    std::istringstream number(entry[0]);
    unsigned slot = 0;
    char rest = 0;
    // Reading an unsigned number accepts "-1" and wraps it, hence the search for a minus sign.
    // Reading one more character catches leftovers such as the x in "1x".
    if (!(number >> slot) || (number >> rest) || entry[0].find('-') != std::string::npos)
        throw Exception("Incorrect weapon slot: ") << entry[0];
    if (slot >= NUM_WEAPON_SLOTS)
        throw Exception("Incorrect weapon slot: ") << slot;

    // The server build registers no client halves: it always takes the
    // server half, whatever the location says.
    auto& loader = dyn_class_loading::ClassLoader<WeaponSystem>::instance();
    const bool client = getLocation() != CL_SERVER && loader.isRegistered(entry[1] + "Client");
    const std::string class_name = entry[1] + (client ? "Client" : "Server");
    const std::string& section = entry[2];

    std::unique_ptr<WeaponSystem>& weapon = weapon_systems_[slot];
    // A weapon of the same class and section is kept and just initialised again. Otherwise the old
    // one is destroyed before its successor is created, so the two never hold the slot together.
    if (!weapon || weapon->getType() != class_name || weapon->getSection() != section)
    {
        weapon.reset();
        try
        {
            weapon.reset(loader.create(class_name));
        }
        catch (const Exception& e)
        {
            // A class that cannot be created does not stop the loading: the slot stays empty, and
            // createDummyWeapons fills it afterwards.
            s_log << Log::error << e.getMessage() << "\n";
        }
    }
    if (weapon)
        weapon->init(this, section);
}

void Tank::createDummyWeapons()
{
    for (unsigned slot = 0; slot < NUM_WEAPON_SLOTS; ++slot)
    {
        if (weapon_systems_[slot])
            continue;
        s_log << Log::warning << "Weapon slot " << slot << " was not initialized. Creating dummy weapon.\n";
        weapon_systems_[slot] = std::make_unique<WeaponSystemServer>();
        weapon_systems_[slot]->init(this, "dummy_weapon_system");
    }
}

Tank::WeaponSlots Tank::getWeaponSystems() const
{
    // The pointers stay owned by the tank, and setWeaponSlot may destroy what they point to; an
    // empty slot gives null.
    WeaponSlots slots{};
    for (unsigned slot = 0; slot < NUM_WEAPON_SLOTS; ++slot)
        slots[slot] = weapon_systems_[slot].get();
    return slots;
}

bool Tank::hasRamUpgrade() const { return stepParameter(ram_upgrade_, params_, "tank.ram_upgrade"); }

void Tank::clearRamUpgrade() { params_.set<bool>("tank.ram_upgrade", false); }

// ---- per step -----------------------------------------------------------------

void Tank::frameMove(float dt)
{
    profiler::ProfileScope profile("Tank::frameMove");
    setSleeping(false);
    Controllable::frameMove(dt);

    bool firing = false;
    if (getLocation() == CL_SERVER || isLocallyControlled())
    {
        const PlayerInput& input = getPlayerInput();
        // The position in this array is the slot number, so its order ties each key to its weapon.
        const std::int32_t keys[NUM_WEAPON_SLOTS] = {input.fire_cannon_, input.fire_secondary_,
                                                     input.first_skill_, input.second_skill_};
        // The call stands to the left of the || on purpose. The other way round, one firing weapon
        // would keep the later slots from learning the state of their buttons.
        for (unsigned slot = 0; slot < NUM_WEAPON_SLOTS; ++slot)
            if (weapon_systems_[slot])
                firing = weapon_systems_[slot]->setFireButton(keys[slot] != 0) || firing;
    }
    if (!isPredictionCopy())
    {
        for (const std::unique_ptr<WeaponSystem>& weapon : weapon_systems_)
            if (weapon)
                weapon->frameMove(dt);
    }

    if (isLocallyControlled() && getProxy())
        updateTurret(dt, true);
    updateTurret(dt, false);

    // Tyre forces need the driver's input, so a client leaves them out for tanks it does not
    // control.
    if (getLocation() == CL_SERVER || isLocallyControlled())
    {
        applyAloftDampening();
        applyTirePhysics(dt);
    }

    if (getLocation() != CL_SERVER)
        return;
    // Healing needs the skill, an owner, a low speed and a step without firing. This is decided
    // anew at each step: startHealing leaves a running task alone, while one failed condition
    // resets the built-up pace.
    const bool heal =
        !firing && stepParameter(heal_skill_, params_, "tank.heal_skill") &&
        getLinearVel().length() < stepParameter(heal_velocity_threshold_, GlobalParameters::instance(),
                                                "server.logic.tank_heal_velocity_threshold") &&
        getOwner() != udpeer::UNASSIGNED;
    if (heal)
        startHealing();
    else
        stopHealing();
    updateCarriedObject();
    // Firing gives up the spawn protection.
    if (firing)
        setInvincible(false);
}

// ---- state --------------------------------------------------------------------

void Tank::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    // The base state goes first, then the turret, then hitpoints and weapons.
    // readStateFromBitstream relies on this order, and its size constants must be adjusted with
    // any field added here.
    Controllable::writeStateToBitstream(stream, type);
    if (type & OST_CORE)
    {
        stream.write(doing_stabilization_);
        network::writeAngle(stream, turret_yaw_);
        network::writeAngle(stream, sentElevation());
        network::writeAngle(stream, steer_angle_);
    }
    if (type & OST_EXTRA)
    {
        HitpointTracker::writeState(stream);
        for (const std::unique_ptr<WeaponSystem>& weapon : weapon_systems_)
        {
            // Only a tank that was never initialised lacks a weapon; the state
            // keeps its length all the same.
            if (weapon)
                weapon->writeState(stream);
            else
                writeEmptyWeaponState(stream);
        }
    }
}

bool Tank::isUnchangedSinceSent() const
{
    if (!isPoseUnchangedSinceSent() || doing_stabilization_ != sent_turret_.doing_stabilization)
        return false;
    const auto near = [](float a, float b) {
        // The remainder folds the difference into half a turn either way, so 6.28 and 0 are about
        // 0.003 apart and not a full turn.
        return std::fabs(std::remainder(a - b, 6.2831853f)) <= REST_ANGLE_TOLERANCE;
    };
    return near(turret_yaw_, sent_turret_.yaw) && near(sentElevation(), sent_turret_.elevation) &&
           near(steer_angle_, sent_turret_.steer);
}

void Tank::rememberSentState(std::uint32_t network_time)
{
    Controllable::rememberSentState(network_time);
    // Stores the very values isUnchangedSinceSent compares. The flag belongs with them, because it
    // decides which angle sentElevation stands for.
    sent_turret_ = SentTurret{doing_stabilization_, turret_yaw_, sentElevation(), steer_angle_};
}

void Tank::readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp)
{
    // The state is first walked through without applying anything. A short or invalid one thus
    // throws before the base class or the tracker has changed, which keeps the tank from being
    // half updated.
    const std::size_t start = stream.getReadOffset();
    bool complete = stream.ignoreBits(1);
    if (complete && (type & OST_CORE))
        complete = getTarget() && skipCoreState(stream, getTarget()->isStatic());
    // The turret and extra parts have fixed lengths, so counting the unread bits is enough to
    // check them.
    const std::size_t own_bits =
        ((type & OST_CORE) ? TURRET_STATE_BITS : 0) + ((type & OST_EXTRA) ? EXTRA_STATE_BITS : 0);
    complete = complete && stream.getNumberOfUnreadBits() >= own_bits;
    // Rewinds in either case: a good state is now read for real, and a bad one leaves the stream
    // where the caller had it.
    stream.setReadOffset(start);
    if (!complete)
        throw Exception("Truncated or invalid state of tank ") << *this << " (type " << type << ")";

    Controllable::readStateFromBitstream(stream, type, timestamp);
    if (type & OST_CORE)
    {
        bool doing = false;
        float yaw = 0.0f;
        float elevation = 0.0f;
        float steer = 0.0f;
        // These results need no check, since the bits were counted above.
        stream.read(doing);
        network::readAngle(stream, yaw);
        network::readAngle(stream, elevation);
        network::readAngle(stream, steer);
        // The bit sent first tells what the elevation is: the stabilized elevation when set, the
        // barrel's pitch otherwise. An angle just below a full turn, such as 6.18, becomes about
        // -0.1.
        doing_stabilization_ = doing;
        turret_yaw_ = yaw;
        (doing ? stabilized_elevation_ : barrel_pitch_) = toSignedAngle(elevation);
        steer_angle_ = toSignedAngle(steer);
    }
    if (type & OST_EXTRA)
    {
        HitpointTracker::readState(stream);
        for (const std::unique_ptr<WeaponSystem>& weapon : weapon_systems_)
        {
            if (weapon)
                weapon->readState(stream);
            else
                stream.ignoreBits(WEAPON_STATE_BITS);
        }
    }
}

bool Tank::compareState(const Controllable& other)
{
    const Tank* tank = dynamic_cast<const Tank*>(&other);
    OMBREL_ASSERT(dynamic_cast<const Tank*>(&other));
    if (!tank)
        return false;
    registerCompareVariables();
    // The yaw may cross the wrap and needs yawDifference; the pitch is kept signed around zero, so
    // a plain difference will do.
    state_diff_yaw = yawDifference(turret_yaw_, tank->turret_yaw_);
    state_diff_pitch = doing_stabilization_ ? std::fabs(stabilized_elevation_ - tank->stabilized_elevation_)
                                            : std::fabs(barrel_pitch_ - tank->barrel_pitch_);
    if (state_diff_yaw > MAX_STATE_DIFF_ANGLE)
    {
        s_log << Log::debugClass('n') << "State different: state_diff_yaw is " << state_diff_yaw
              << "\t\tYYYYYYY\n";
        return false;
    }
    if (state_diff_pitch > MAX_STATE_DIFF_ANGLE)
    {
        s_log << Log::debugClass('n') << "State different: state_diff_pitch is " << state_diff_pitch
              << "\t\tPPPPPPP\n";
        return false;
    }
    // The turret is compared first because it is cheap and its differences are logged; the base
    // class then decides on the rest.
    return Controllable::compareState(other);
}

// ---- carrying -------------------------------------------------------------------

bool Tank::carryObject(RigidBody* object)
{
    OMBREL_ASSERT(!carried_object_);
    OMBREL_ASSERT(object);
    if (carried_object_ || !object || !getTarget())
        return false;
    // Set before the ray test, whose callback must recognise the object's own shapes. A blocked
    // path takes it back.
    carried_object_ = object;
    const Vector docking = *params_.get<Vector>("tank.docking_pos");
    physics::OdeSimulator* simulator = getTarget()->getSimulator();

    if (getLocation() == CL_SERVER)
    {
        const Matrix transform = getTarget()->getTransform();
        // The path runs from the turret to the docking point, both turned by the hull. It guards
        // against pulling the object through a wall.
        const Vector from = transform.transformVector(turret_pos_) + getPosition();
        const Vector to = transform.transformPoint(docking);
        Vector direction = to - from;
        const float length = direction.length();
        // With no distance there is no direction to divide by and nothing that could be in
        // between.
        if (length > 0.0f)
        {
            direction /= length;
            physics::OdeRayGeom ray(length, true);
            ray.set(from, direction);
            docking_path_clear_ = true;
            const auto callback =
                [this](const physics::CollisionInfo& info) -> physics::ContactGenerationWrapper {
                OMBREL_ASSERT(info.type == physics::COLLISION_QUERY);
                const RigidBody* owner = info.geom2 ? info.geom2->getUserData() : nullptr;
                // A shape without body or owner blocks the path, and so does any other object. The
                // tank itself, the carried object and water do not.
                if (!info.geom2 || !info.geom2->getBody() || !owner ||
                    (owner != this && owner != carried_object_ && owner->getType() != "Water"))
                {
                    docking_path_clear_ = false;
                }
                return false;
            };
            simulator->getStaticSpace()->collide2(&ray, callback);
            if (docking_path_clear_)
                simulator->getActorSpace()->collide2(&ray, callback);
            if (!docking_path_clear_)
            {
                carried_object_ = nullptr;
                return false;
            }
        }
    }

    s_log << Log::debugClass('l') << *this << " now carries " << *object << "\n";
    physics::OdeRigidBody* source = object->getProxy() ? object->getProxy() : object->getTarget();
    physics::OdeRigidBody* holder = getProxy() ? getProxy() : getTarget();
    // An object without a body is carried all the same, just without shapes to copy.
    if (!source)
        return true;
    Matrix offset;
    offset.setTranslation(docking);
    // The object's solid shapes are copied onto the tank at the docking point, so that the tank
    // collides as if the load were part of it. They get no mass, which leaves its driving
    // behaviour alone.
    for (const std::unique_ptr<physics::OdeGeom>& geom : source->getGeoms())
    {
        if (geom->isSensor())
            continue;
        std::unique_ptr<physics::OdeGeom> copy = geom->clone();
        if (!copy)
            continue;
        copy->setName(geom->getName() + "-clone");
        copy->setMass(0.0f);
        copy->setMassOnly(false);
        copy->setOffset(offset);
        // Ownership moves to the body in the next line, so a plain pointer is kept for the calls
        // that follow.
        physics::OdeGeom* placed = copy.get();
        holder->addGeom(std::move(copy));
        placed->setSpace(simulator->getActorSpace());
        placed->setCategory(geom->getCategory());
        ++docking_geom_count_;
    }
    return true;
}

void Tank::dropCarriedObject()
{
    OMBREL_ASSERT(carried_object_);
    if (!carried_object_)
        return;
    // Places the object at the docking point one last time, while the pointer is still set.
    updateCarriedObject();
    s_log << Log::debugClass('l') << *this << " dropped " << *carried_object_ << "\n";
    carried_object_ = nullptr;
    physics::OdeRigidBody* holder = getProxy() ? getProxy() : getTarget();
    // The copies were added last, so they are removed from the end. This relies on no other shape
    // being added to the body while the tank carries something.
    for (; docking_geom_count_ > 0 && holder && !holder->getGeoms().empty(); --docking_geom_count_)
        holder->deleteGeom(holder->getGeoms().size() - 1);
    docking_geom_count_ = 0;
}

void Tank::updateCarriedObject()
{
    if (!carried_object_)
        return;
    const Vector docking = *params_.get<Vector>("tank.docking_pos");
    Matrix transform = getTransform(true);
    // The object takes the tank's orientation, and its origin moves to the docking point.
    transform.setTranslation(transform.transformPoint(docking));
    carried_object_->setTransform(transform);
}

// ---- boost and impulses ---------------------------------------------------------

void Tank::setBoost(bool on)
{
    // Without this check, switching on twice would save the boosted values as the normal ones.
    // With a speed of 15 and a boost to 25, switching off would then leave the tank at 25.
    if (on == boost_on_)
        return;
    boost_on_ = on;
    if (on)
    {
        saved_max_speed_ = max_speed_;
        saved_static_mu_long_acc_ = static_mu_long_acc_;
        max_speed_ = globalFloat("boost.max_speed");
        static_mu_long_acc_ = globalFloat("boost.static_mu_long_acc");
    }
    else
    {
        max_speed_ = saved_max_speed_;
        static_mu_long_acc_ = saved_static_mu_long_acc_;
    }
}

void Tank::applyImpulse(const Vector& impulse, const Vector& world_point)
{
    // A force acts for one physics step, so the impulse is multiplied by the steps per second: 200
    // Ns at 50 steps become 10000 N for 0.02 s.
    if (getTarget())
        getTarget()->addForceAtPos(impulse * globalFloat("physics.fps"), world_point);
    stabilization_enabled_ = false;
    // The event belongs to the tank's group, so the destructor removes it before it could reach a
    // tank that is gone.
    Scheduler::instance().addEvent([this](void*) { stabilization_enabled_ = true; },
                                   *params_.get<float>("tank.turret_stabilization_disable_time"), nullptr,
                                   "Tank::enableStabilization", getFpGroup());
}

// ---- terrain --------------------------------------------------------------------

void Tank::setTerrainData(const terrain::TerrainData* terrain) { g_terrain = terrain; }

const terrain::TerrainData* Tank::getTerrainData() { return g_terrain; }
