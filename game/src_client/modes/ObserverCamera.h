#pragma once

// The camera the client views the level from whenever the player does not
// look through the own tank: free, tracking (carried along with a player),
// TV (stays put and films a player), 1st person (from the tracked object) and
// 3rd person (the tracked object from a movable offset). Embedded in the
// client game logic, which runs update as the frame task
// "SpectatorCamera::update", routes input records here while the player
// controls the camera, and hands getCameraTransform to the scene camera.
// The file holds the class SpectatorCamera.

#include <cstdint>

#include "Entity.h"
#include "RegisteredFpGroup.h"
#include "udpeer/SystemAddress.h"

class GameLogicClientCommon;
class Observable;
class PlayerInput;
class RigidBody;

class SpectatorCamera : public Entity
{
public:
    enum Mode
    {
        SCM_FREE = 0,
        SCM_TRACKING = 1,
        SCM_TV = 2,
        SCM_FIRST_PERSON = 3,
        SCM_THIRD_PERSON = 4,
        SCM_NUM_MODES = 5
    };

    // Binds the five mode actions through the logic's input actions, when it
    // has any.
    explicit SpectatorCamera(GameLogicClientCommon* game_logic);
    ~SpectatorCamera();

    SpectatorCamera(const SpectatorCamera&) = delete;
    SpectatorCamera& operator=(const SpectatorCamera&) = delete;

    void setMode(int mode, bool announce);
    // What a mode key does: the mode, announced, and someone to follow.
    void selectMode(int mode);
    int getMode() const { return mode_; }

    // The unassigned address tracks nothing.
    void setTrackedPlayer(const udpeer::SystemAddress& address);
    // The next (or previous) player in score order who has a team.
    void trackNextPlayer(bool forward);
    const udpeer::SystemAddress& getTrackedAddress() const { return tracked_address_; }
    RigidBody* getTrackedBody() const { return tracked_body_; }

    void handleInput(const PlayerInput& input);
    void update(float dt);
    Matrix getCameraTransform() const;
    void setTransform(const Matrix& transform) { Entity::setTransform(transform); }
    void stopMovement() { resetMotion(); }

    static const char* getModeName(int mode);

private:
    void setTrackedBody(RigidBody* body);
    void onTrackedBodyDeleted(Observable* body);
    Matrix clampToTerrain(const Matrix& matrix) const;
    // The tracked body's visual's world transform with the offset in its
    // axes; false without a tracked body.
    bool getTrackedWorldTransform(const Vector& offset, Matrix& out) const;

    int mode_ = SCM_FREE;
    Vector offset_ = Vector(0.0f, 0.0f, 0.0f);
    RigidBody* tracked_body_ = nullptr;
    udpeer::SystemAddress tracked_address_ = udpeer::UNASSIGNED;
    GameLogicClientCommon* game_logic_;
    RegisteredFpGroup fp_group_;
    // Separate so that a new tracked body ends only the old observer.
    RegisteredFpGroup body_observer_;
};
