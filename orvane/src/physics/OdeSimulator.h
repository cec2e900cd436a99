#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "RegisteredFpGroup.h"
#include "physics/OdeForward.h"

namespace physics
{

class OdeCollisionSpace;
class OdeContinuousGeom;
class OdeGeom;
class OdeRigidBody;

// The physics world of a game state (and of the client's replay of its own
// tank): one ODE world, a static and an actor collision space, the contact
// joints of one step, the bodies living in the world, and which of the 32
// collision categories collide.
//
// Bodies are made only through createBody and are listed here until they are
// deleted (by their owner, or by this simulator when it goes). The spaces and
// the contact group are owned. ODE itself is set up by the first simulator and
// closed with the last.
class OdeSimulator
{
public:
    // The physics settings read at construction (the "physics." parameters).
    struct Settings
    {
        float gravity = 9.81f;                    // m/s^2, pointing along -y
        float auto_disable_lin_threshold = 0.01f; // m/s
        float auto_disable_ang_threshold = 0.01f; // rad/s
        float auto_disable_time = 0.0f;           // s
        unsigned auto_disable_steps = 10;
        float lin_dampening = 0.0f; // 1/s
        float ang_dampening = 0.0f; // 1/s
        float water_dampening_factor = 1.0f;

        // Throws ParamNotFoundException when one is missing.
        static Settings fromGlobalParameters();
    };

    // Largest velocity components a body keeps (m/s, rad/s): faster bodies
    // tunnel through thin shapes and make ODE unstable.
    static const float MAX_LINEAR_VELOCITY;
    static const float MAX_ANGULAR_VELOCITY;

    // Reads the settings from the global parameters.
    explicit OdeSimulator(const std::string& name);
    OdeSimulator(const std::string& name, const Settings& settings);
    virtual ~OdeSimulator();

    OdeSimulator(const OdeSimulator&) = delete;
    OdeSimulator& operator=(const OdeSimulator&) = delete;

    const std::string& getName() const { return name_; }

    // Symmetric; meant for before the first body is made. Shapes keep the
    // bits they were given.
    void enableCollision(unsigned cat1, unsigned cat2, bool enable);
    std::uint32_t getCollideBits(unsigned category) const;

    // A new body copied from the description (a prototype or a live body of
    // any simulator), asleep, its shapes in the static space. Listed here; see
    // the class comment for its ownership. Throws Exception when the copy
    // cannot be made; nothing is created then.
    OdeRigidBody* createBody(const OdeRigidBody& description);
    // Called by a body's destructor.
    void removeBody(OdeRigidBody* body);
    const std::vector<OdeRigidBody*>& getBodies() const { return body_; }

    // Called by swept shapes when they are given a body and when they go.
    void addContinuousGeom(OdeContinuousGeom* geom);
    void removeContinuousGeom(OdeContinuousGeom* geom);
    const std::vector<OdeContinuousGeom*>& getContinuousGeoms() const { return continuous_geom_; }

    // Advances the world by dt seconds.
    void frameMove(float dt);

    // The joint lives until the end of the current frameMove. A missing body
    // holds the other against the static world.
    void createContactJoint(const dContact& contact, OdeRigidBody* body1, OdeRigidBody* body2);

    OdeCollisionSpace* getStaticSpace() const { return static_space_.get(); }
    OdeCollisionSpace* getActorSpace() const { return actor_space_.get(); }
    // Tells both spaces that the shape is leaving the world.
    void forgetGeom(OdeGeom* geom);

    bool isEmpty() const { return body_.empty(); }
    // Bodies found awake by the last step.
    std::uint32_t getNumAwakeBodies() const { return num_awake_bodies_; }
    dWorldID getWorldId() const { return world_; }
    const Settings& getSettings() const { return settings_; }

    void dump() const;

    // Simulators alive in the process.
    static unsigned getNumSimulators();

private:
    void applyDampingAndCaps();
    // Logs a velocity cap of one kind (a bit) once per body: a body that keeps
    // hitting a cap, falling out of the world, would write a line every step.
    void logCapping(const char* what, const OdeRigidBody& body, std::uint8_t kind);

    std::string name_;
    std::vector<OdeRigidBody*> body_;
    // The kinds of cap already logged, by body; bodies leave it with the list.
    std::unordered_map<const OdeRigidBody*, std::uint8_t> capped_kinds_;
    std::array<std::uint32_t, 32> collide_bits_;
    std::vector<OdeContinuousGeom*> continuous_geom_;
    dWorldID world_ = nullptr;
    std::unique_ptr<OdeCollisionSpace> static_space_;
    std::unique_ptr<OdeCollisionSpace> actor_space_;
    dJointGroupID contact_group_ = nullptr;
    std::uint32_t num_awake_bodies_ = 0;
    Settings settings_;
    RegisteredFpGroup fp_group_;
};

} // namespace physics
