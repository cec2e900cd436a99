#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "objects/GameObject.h"
#include "Matrix.h"
#include "RegisteredFpGroup.h"
#include "Vector.h"
#include "physics/WorldBounds.h"
#include "udpeer/Clock.h"

namespace physics
{
class OdeRigidBody;
class OdeSimulator;
} // namespace physics

// Events of rigid bodies, after the game object's event 0.
enum RIGID_BODY_EVENT : std::uint32_t
{
    RBE_GO_TO_SLEEP = 1,
    RBE_WAKE_UP = 2,
    RBE_BODY_CREATED = 3,     // the physics body exists and init has run
    RBE_TELEPORTED = 4,       // the pose was set directly
    RBE_INIT_VALUES_READ = 5, // client: all init values are read
    RBE_ACTIVATED = 6         // user data: std::string*, the appendix of the part models
};

// A game object simulated by a physics body built from the rigid-body
// description of its name. On the server the target body is authoritative. On
// the client the target takes the server's states (extrapolated to the
// present) and, for dynamic bodies, a proxy body collides with the client's
// world and is steered toward the target, so that corrections show as smooth
// motion; a proxy too far behind is warped onto it.
//
// Owns its target and proxy bodies; they live in a simulator that must outlive
// this object (the game state's, or the replay simulator of the local player).
class RigidBody : public GameObject
{
public:
    RigidBody();
    ~RigidBody() override;

    std::string getType() const override;
    void frameMove(float dt) override;
    void writeInitValuesToBitstream(udpeer::BitStream& stream) override;
    void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                     std::uint32_t timestamp) override;
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override;
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override;
    void scheduleForDeletion() override;
    virtual void handleProxyInterpolation();
    // Subclasses set themselves up here once the target body exists.
    virtual void init();

    // Creates a rigid-body class by name and builds its body in the simulator.
    // Throws Exception for an unknown class, a class that is not a rigid body
    // or a description that cannot be loaded; nothing is left behind then.
    static std::unique_ptr<RigidBody> create(const std::string& name, const std::string& class_name,
                                             physics::OdeSimulator* simulator, bool create_visual);

    void loadModel(const std::string& name, physics::OdeSimulator* simulator);

    void writeCoreState(udpeer::BitStream& stream, bool compressed);
    // Throws Exception when the stream is short, holds values that are not
    // finite, places the body beyond MAX_STATE_COORDINATE or moves it faster
    // than MAX_STATE_VELOCITY; the body is unchanged then.
    void readCoreState(udpeer::BitStream& stream, std::uint32_t timestamp, bool compressed);
    // Advances a state stamped with the network time to the present.
    void extrapolate(Matrix& pose, Vector& linear_vel, const Vector& angular_vel, bool apply_gravity,
                     std::uint32_t timestamp) const;

    physics::OdeRigidBody* getTarget() const { return target_object_.get(); }
    physics::OdeRigidBody* getProxy() const { return proxy_object_.get(); }
    bool isStatic() const;
    void setStatic(bool is_static);
    bool isSleeping() const;
    void setSleeping(bool sleep);

    void setPosition(const Vector& position);
    void setTransform(const Matrix& transform);
    Vector getPosition() const;
    Matrix getTransform(bool from_proxy) const;
    void setLinearVel(const Vector& velocity);
    void setAngularVel(const Vector& velocity);
    Vector getLinearVel() const;
    Vector getAngularVel() const;
    Vector getLocalAngularVel() const;

    void setCollisionCategory(unsigned category, bool also_proxy);
    void applyActivationPoints(std::uint32_t points, const std::string& appendix);

    void setLifetime(float seconds);
    // The appendix of the parts that replace a body whose lifetime ran out.
    static constexpr const char* LIFETIME_APPENDIX = "td";
    float getLifetime() const;

    void warpProxy(bool forced);
    void updateSleepState();

    // The server's state stream slows down for an awake body that nothing
    // changes: the physics library rests the bodies that may sleep, but some
    // (tanks) are kept awake and would otherwise cost every client a state
    // per pass while they stand still. True when nothing a client sees of
    // the body has moved beyond small tolerances since rememberSentState
    // (see isPoseUnchangedSinceSent). A plain body answers false: it is sent
    // while awake until it sleeps.
    virtual bool isUnchangedSinceSent() const;
    // Called by the server as it sends the core state at the network time.
    virtual void rememberSentState(std::uint32_t network_time);
    std::uint32_t getStateSentTime() const { return sent_.time; }

    // Tolerances of isPoseUnchangedSinceSent. A settled tank creeps by 1 to
    // 3.5 cm/s on its tyres; the clients extrapolate that speed, so the
    // position may drift this far between two reduced-rate states.
    static constexpr float REST_POSITION_TOLERANCE = 0.05f;    // metres
    static constexpr float REST_ORIENTATION_TOLERANCE = 0.01f; // quaternion distance, about 1 degree
    static constexpr float REST_LINEAR_SPEED = 0.1f;           // m/s
    static constexpr float REST_ANGULAR_SPEED = 0.1f;          // rad/s
    RegisteredFpGroup& getFpGroup() { return fp_group_; }

    // States older than this (seconds) are extrapolated by this much only: a
    // stale or forged timestamp must not stall the receiver.
    static constexpr float MAX_EXTRAPOLATION_TIME = 1.0f;
    // Largest coordinate (metres) a received state may place a body at.
    static constexpr float MAX_STATE_COORDINATE = physics::MAX_WORLD_COORDINATE;
    // Largest velocity component (m/s, rad/s) a received state may give. The
    // simulators cap bodies far below this; beyond it the proxy's steering
    // overflows and the physics library aborts on the non-finite result.
    static constexpr float MAX_STATE_VELOCITY = 1.0e4f;

    // The network time that timestamps are compared with; tests inject theirs.
    static void setNetworkClock(udpeer::Clock clock);
    static std::uint32_t getNetworkTime();

protected:
    // A state has been sent, the pose lies within the rest tolerances of
    // the one sent and the body barely moves.
    bool isPoseUnchangedSinceSent() const;

    // A copy of the other's body in the simulator: its name, a target built
    // from the other's target, no proxy, no lifetime.
    RigidBody(const RigidBody& other, physics::OdeSimulator* simulator);

private:
    struct ProxySettings
    {
        float speed_pos = 0.0f;
        float speed_orientation = 0.0f;
        float speed_vel = 0.0f;
        float speed_ang_vel = 0.0f;
        float warp_threshold = 0.0f; // squared distance
    };

    void createProxy();
    void wakeTouchingSleepers();
    void removeFromCollision(physics::OdeRigidBody* body);
    void onLifetimeExpired();

    std::unique_ptr<physics::OdeRigidBody> target_object_;
    std::unique_ptr<physics::OdeRigidBody> proxy_object_;
    bool sleeping_ = true;
    int lifetime_event_id_ = -1;
    ProxySettings proxy_settings_;
    struct SentState
    {
        bool valid = false;
        std::uint32_t time = 0;
        Matrix pose;
    };
    SentState sent_;
    RegisteredFpGroup fp_group_;
};
