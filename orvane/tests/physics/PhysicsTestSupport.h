#pragma once

// Shared fixtures of the physics tests: simulator settings, small prototype
// bodies, a temporary working folder and a capture of the log.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "LogCapture.h"
#include "Matrix.h"
#include "Vector.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeSphereGeom.h"

namespace physics_test
{

// No damping unless a test asks for it, so that velocities are exact.
inline physics::OdeSimulator::Settings quietSettings()
{
    physics::OdeSimulator::Settings s;
    s.gravity = 9.81f;
    s.auto_disable_lin_threshold = 0.01f;
    s.auto_disable_ang_threshold = 0.01f;
    s.auto_disable_time = 0.0f;
    s.auto_disable_steps = 10;
    s.lin_dampening = 0.0f;
    s.ang_dampening = 0.0f;
    s.water_dampening_factor = 1.0f;
    return s;
}

// The same values as "physics." parameters.
inline void setPhysicsParameters(const physics::OdeSimulator::Settings& s)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<float>("physics.gravity", s.gravity);
    p.set<float>("physics.auto_disable_lin_threshold", s.auto_disable_lin_threshold);
    p.set<float>("physics.auto_disable_ang_threshold", s.auto_disable_ang_threshold);
    p.set<float>("physics.auto_disable_time", s.auto_disable_time);
    p.set<unsigned>("physics.auto_disable_steps", s.auto_disable_steps);
    p.set<float>("physics.lin_dampening", s.lin_dampening);
    p.set<float>("physics.ang_dampening", s.ang_dampening);
    p.set<float>("physics.water_dampening_factor", s.water_dampening_factor);
}

inline std::unique_ptr<physics::OdeGeom> box(float x, float y, float z, float mass,
                                             const std::string& name = "box")
{
    std::unique_ptr<physics::OdeGeom> g(new physics::OdeBoxGeom(x, y, z));
    g->setMass(mass);
    g->setName(name);
    return g;
}

inline std::unique_ptr<physics::OdeGeom> sphere(float radius, float mass, const std::string& name = "sphere")
{
    std::unique_ptr<physics::OdeGeom> g(new physics::OdeSphereGeom(radius, false));
    g->setMass(mass);
    g->setName(name);
    return g;
}

// A prototype with the given shapes, as the description loader builds it.
inline std::unique_ptr<physics::OdeRigidBody> prototype(const std::string& name, bool is_static = false)
{
    std::unique_ptr<physics::OdeRigidBody> p(new physics::OdeRigidBody());
    p->setName(name);
    p->setStatic(is_static);
    return p;
}

inline Matrix translation(float x, float y, float z)
{
    Matrix m;
    m.setTranslation(Vector(x, y, z));
    return m;
}

// A live dynamic body made from the prototype, awake in the actor space, as
// its owning game object would set it up.
inline physics::OdeRigidBody* makeDynamic(physics::OdeSimulator& sim, const physics::OdeRigidBody& proto,
                                          const Vector& position)
{
    physics::OdeRigidBody* body = sim.createBody(proto);
    body->setPosition(position);
    body->setStatic(false);
    return body;
}

inline physics::OdeRigidBody* makeStatic(physics::OdeSimulator& sim, const physics::OdeRigidBody& proto,
                                         const Vector& position)
{
    physics::OdeRigidBody* body = sim.createBody(proto);
    body->setStatic(true);
    body->setTransform(translation(position.x_, position.y_, position.z_));
    return body;
}

// A fresh folder that is the working directory for the test's life.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        previous_ = boost::filesystem::current_path();
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("ombrel-physics-%%%%-%%%%");
        boost::filesystem::create_directories(path_ / "data" / "models");
        boost::filesystem::current_path(path_);
    }
    ~TemporaryFolder()
    {
        boost::filesystem::current_path(previous_);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    void write(const std::string& relative, const std::string& text) const
    {
        boost::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream out((path_ / relative).string(), std::ios::binary);
        out << text;
    }
    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path previous_;
    boost::filesystem::path path_;
};

using ::LogCapture;

} // namespace physics_test
