#include "modes/ObserverCamera.h"

#include <cmath>

#include "Assert.h"
#include "Color.h"
#include "objects/Controllable.h"
#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "players/Player.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "modes/GameLogicClientCommon.h"
#include "sound/SoundManager.h"
#include "terrain/TerrainData.h"

namespace
{
const Vector TV_CAMERA_OFFSET(2.0f, 1.0f, -10.0f);
// In the barrel's frame: high and far enough behind that the view clears the
// tank's own turret, which a camera 0.3 above the barrel and 2.5 behind its
// pivot looks straight into.
const Vector THIRD_PERSON_OFFSET(0.0f, 1.2f, 5.0f);
constexpr float TV_JUMP_DISTANCE_SQUARED = 144.0f;
constexpr float STANDING_SPEED_SQUARED = 1e-4f;
constexpr float MIN_HEIGHT_ABOVE_TERRAIN = 0.18f;
constexpr float FAST_FLIGHT_FACTOR = 12.0f;
// Radians: short of straight up or down, past which the view would turn over
// and the mouse would steer the other way round.
constexpr float MAX_PITCH = 1.5f;

const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);

const char* const MODE_NAMES[SpectatorCamera::SCM_NUM_MODES] = {"free", "tracking", "TV", "1st person",
                                                                "3rd person"};
const char* const MODE_ACTIONS[SpectatorCamera::SCM_NUM_MODES] = {
    "Free Camera", "Tracking Camera", "TV Camera", "1st Person Camera", "3rd Person Camera"};
} // namespace

const char* SpectatorCamera::getModeName(int mode)
{
    return mode >= 0 && mode < SCM_NUM_MODES ? MODE_NAMES[mode] : "";
}

SpectatorCamera::SpectatorCamera(GameLogicClientCommon* game_logic) : game_logic_(game_logic)
{
    InputActions* actions = GameLogicClientCommon::services().input_actions;
    if (!actions)
        return;
    for (int mode = 0; mode < SCM_NUM_MODES; ++mode)
        actions->registerAction(
            MODE_ACTIONS[mode],
            [this, mode](bool pressed) {
                if (pressed)
                    selectMode(mode);
            },
            fp_group_);
}

SpectatorCamera::~SpectatorCamera()
{
    body_observer_.deregisterAll();
    fp_group_.deregisterAll();
}

void SpectatorCamera::setMode(int mode, bool announce)
{
    PuppetMasterClient* puppet_master = game_logic_->getPuppetMaster();
    if (mode == SCM_FIRST_PERSON && puppet_master &&
        tracked_address_ == puppet_master->getLocalPlayer()->getAddress())
        game_logic_->setControlMode(GameLogicClientCommon::CM_TANK, false);
    resetMotion();
    if (mode == mode_ || mode < 0 || mode >= SCM_NUM_MODES)
        return;
    Matrix view;
    if ((mode_ == SCM_THIRD_PERSON || mode_ == SCM_FIRST_PERSON) &&
        getTrackedWorldTransform(THIRD_PERSON_OFFSET, view))
        setTransform(view);
    mode_ = mode;
    // The tracking camera moves on with the tank as drawn (see update), so it
    // starts from there: the replicated position runs ahead of it while
    // frames come slowly, and the camera would keep that gap as an offset.
    if (mode_ == SCM_TRACKING)
        offset_ = tracked_body_ ? tracked_body_->getTransform(true).getTranslation() : getTranslation();
    else if (mode_ == SCM_THIRD_PERSON)
        offset_ = THIRD_PERSON_OFFSET;
    game_logic_->setHudVisible(mode_ == SCM_FIRST_PERSON);
    if (announce)
        game_logic_->addHudMessage(std::string("Switched to ") + MODE_NAMES[mode_] + " camera.", WHITE);
}

void SpectatorCamera::selectMode(int mode)
{
    // A camera that follows a player but has nobody to follow would keep
    // showing whatever it showed before: it takes the next player in the
    // match (and says whom), and a carried camera starts right behind that
    // player instead of wherever the view stood.
    if (mode != SCM_FREE && mode >= 0 && mode < SCM_NUM_MODES && !tracked_body_ &&
        !game_logic_->getScore().getPlayerScores().empty())
    {
        trackNextPlayer(true);
        Matrix behind;
        if (mode == SCM_TRACKING && getTrackedWorldTransform(THIRD_PERSON_OFFSET, behind))
            setTransform(behind);
    }
    setMode(mode, true);
}

void SpectatorCamera::setTrackedPlayer(const udpeer::SystemAddress& address)
{
    PuppetMasterClient* puppet_master = game_logic_->getPuppetMaster();
    Player* player =
        puppet_master && address != udpeer::UNASSIGNED ? puppet_master->getPlayer(address) : nullptr;
    if (player && !game_logic_->getScore().getPlayerScore(address))
        player = nullptr;
    setTrackedBody(player ? dynamic_cast<RigidBody*>(player->getControllable()) : nullptr);
    tracked_address_ = address;
    if (mode_ == SCM_FIRST_PERSON)
        game_logic_->setHudVisible(true);
}

void SpectatorCamera::setTrackedBody(RigidBody* body)
{
    if (tracked_body_)
    {
        game_logic_->setHudVisible(false);
        body_observer_.deregisterAll();
    }
    else if (mode_ == SCM_THIRD_PERSON)
    {
        Matrix start;
        start.setTranslation(THIRD_PERSON_OFFSET);
        Entity::setTransform(start);
    }
    tracked_address_ = udpeer::UNASSIGNED;
    tracked_body_ = body;
    if (body)
        body->addObserver(
            Observable::Callback2([this](Observable* o, std::uint32_t) { onTrackedBodyDeleted(o); }),
            GOE_SCHEDULED_FOR_DELETION, body_observer_);
}

void SpectatorCamera::onTrackedBodyDeleted(Observable*)
{
    tracked_body_ = nullptr;
    resetMotion();
    // The HUD showed the tank that is gone.
    game_logic_->setHudVisible(false);
}

void SpectatorCamera::trackNextPlayer(bool forward)
{
    const std::vector<PlayerScore> players = game_logic_->getScore().getPlayerScores();
    OMBREL_ASSERT(!players.empty());
    if (players.empty())
    {
        setTrackedPlayer(udpeer::UNASSIGNED);
        return;
    }
    const std::size_t n = players.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (players[i].getPlayer() && players[i].getPlayer()->getAddress() == tracked_address_)
        {
            start = forward ? (i + 1) % n : (i + n - 1) % n;
            break;
        }
    }
    for (std::size_t step = 0; step < n; ++step)
    {
        const std::size_t i = forward ? (start + step) % n : (start + n - step) % n;
        const PlayerScore& entry = players[i];
        if (entry.getTeam() && entry.getPlayer())
        {
            setTrackedPlayer(entry.getPlayer()->getAddress());
            game_logic_->addHudMessage("Tracking " + entry.getPlayer()->getName() + ".", WHITE);
            return;
        }
    }
    setTrackedPlayer(udpeer::UNASSIGNED);
    game_logic_->addHudMessage("No active player to track.", WHITE);
}

void SpectatorCamera::handleInput(const PlayerInput& input)
{
    auto pressed = [](std::int32_t state) {
        return state == PlayerInput::KS_PRESSED || state == PlayerInput::KS_TAPPED;
    };
    if (pressed(input.fire_cannon_))
        trackNextPlayer(false);
    if (pressed(input.fire_secondary_))
        trackNextPlayer(true);
    Vector velocity(float(input.turn_right_) - float(input.turn_left_), 0.0f,
                    float(input.decelerate_) - float(input.accelerate_));
    velocity = velocity * *GlobalParameters::instance().get<float>("camera.move_speed");
    if (input.second_skill_ != PlayerInput::KS_UP)
        velocity = velocity * FAST_FLIGHT_FACTOR;
    local_velocity_ = velocity;
    if (!(tracked_body_ && (mode_ == SCM_TV || mode_ == SCM_THIRD_PERSON)))
    {
        yaw_rate_ = -input.axis1_;
        pitch_rate_ = -input.axis2_;
    }
}

void SpectatorCamera::update(float dt)
{
    if (mode_ == SCM_TRACKING && tracked_body_)
    {
        const Vector p = tracked_body_->getTransform(true).getTranslation();
        setTranslation(getTranslation() + (p - offset_));
        offset_ = p;
    }
    frameMove(dt);
    // Only the player's own looking is held back: a pose set from outside
    // stays as it was set.
    if (!interpolating_ && pitch_rate_ != 0.0f && std::abs(pitch_) > MAX_PITCH)
    {
        pitch_ = std::copysign(MAX_PITCH, pitch_);
        loadYawPitch(yaw_, pitch_);
    }
    if (mode_ == SCM_TV && tracked_body_)
    {
        const Vector p = tracked_body_->getTransform(true).getTranslation();
        Vector d = p - getTranslation();
        if (d.length() * d.length() > TV_JUMP_DISTANCE_SQUARED)
        {
            Matrix frame;
            const Vector velocity = tracked_body_->getLinearVel();
            if (velocity.length() * velocity.length() <= STANDING_SPEED_SQUARED)
                frame = tracked_body_->getTransform(true);
            else
                frame.loadOrientation(velocity, Vector(0.0f, 1.0f, 0.0f));
            // Placed by the tank as drawn, which the camera looks at: the
            // replicated position runs ahead of it while frames come slowly.
            setTranslation(p + frame.transformVector(TV_CAMERA_OFFSET));
            d = p - getTranslation();
        }
        const Vector position = getTranslation();
        loadOrientation(d, Vector(0.0f, 1.0f, 0.0f));
        setTranslation(position);
    }
    if (mode_ == SCM_THIRD_PERSON)
        offset_ = offset_ + local_velocity_ * dt;
    else
        Matrix::operator=(clampToTerrain(*this));
    if (mode_ == SCM_FIRST_PERSON || mode_ == SCM_THIRD_PERSON)
        Matrix::operator=(getCameraTransform());

    // The listener moves with the view: sounds shift in pitch as the camera
    // flies, or as the body it rides on drives.
    Vector listener = Vector(0.0f, 0.0f, 0.0f) - world_velocity_ - transformVector(local_velocity_);
    if (tracked_body_ && (mode_ == SCM_TRACKING || mode_ == SCM_FIRST_PERSON || mode_ == SCM_THIRD_PERSON))
        listener = listener - tracked_body_->getLinearVel();
    SoundManager::instance().setListenerVelocity(listener);
}

bool SpectatorCamera::getTrackedWorldTransform(const Vector& offset, Matrix& out) const
{
    if (!tracked_body_)
        return false;
    const auto& from_visual = GameLogicClientCommon::services().visual_world_transform;
    if (from_visual && from_visual(tracked_body_, offset, out))
        return true;
    out = tracked_body_->getTransform(true);
    out.setTranslation(out.getTranslation() + out.transformVector(offset));
    return true;
}

Matrix SpectatorCamera::getCameraTransform() const
{
    Matrix view;
    if (mode_ == SCM_FIRST_PERSON && getTrackedWorldTransform(Vector(0.0f, 0.0f, 0.0f), view))
        return view;
    if (mode_ == SCM_THIRD_PERSON && getTrackedWorldTransform(offset_, view))
        return clampToTerrain(view);
    return *this;
}

Matrix SpectatorCamera::clampToTerrain(const Matrix& matrix) const
{
    PuppetMasterClient* puppet_master = game_logic_->getPuppetMaster();
    const terrain::TerrainData* terrain =
        puppet_master ? puppet_master->getGameState()->getTerrainData() : nullptr;
    if (!terrain || terrain->getResX() == 0)
        return matrix;
    Vector position = matrix.getTranslation();
    float height = 0.0f;
    Vector normal;
    terrain->getHeightAndNormal(position.x_, position.z_, height, normal);
    if (position.y_ > height + MIN_HEIGHT_ABOVE_TERRAIN)
        return matrix;
    position.y_ = height + MIN_HEIGHT_ABOVE_TERRAIN;
    Matrix clamped = matrix;
    clamped.setTranslation(position);
    return clamped;
}
