#pragma once

// Shared fixtures of the game-world tests: the physics settings, a working
// folder with small rigid-body descriptions, an injected network clock and a
// capture of the log.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "Matrix.h"
#include "objects/RigidBody.h"
#include "Vector.h"
#include "ModelText.h"
#include "PhysicsTestParameters.h"

namespace world_test
{

// No damping and no time scaling unless a test asks for it.
inline void setWorldParameters() { setPhysicsTestParameters(); }

// Sets the parameters when constructed: a fixture's first member, so that
// game states made by later members find them.
struct WorldParameters
{
    WorldParameters() { setWorldParameters(); }
};

using model_text::description;
using model_text::shape;

// A fresh working folder with the test models, for the test's life. The
// description loader caches models by name for the whole process, so every
// name always gets the same description.
class WorldFolder
{
public:
    WorldFolder()
    {
        previous_ = boost::filesystem::current_path();
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("ombrel-world-%%%%-%%%%");
        boost::filesystem::create_directories(path_ / "data" / "models");
        boost::filesystem::current_path(path_);
        model("crate", description(false, shape("box", "box", "x=\"1\" y=\"1\" z=\"1\"")));
        model("ball", description(false, shape("ball", "sphere", "radius=\"0.5\"")));
        model("ground", description(true, shape("floor", "box", "x=\"40\" y=\"1\" z=\"40\"")));
        model("statue", description(true, shape("stone", "box", "x=\"1\" y=\"2\" z=\"1\"")));
        model("timed", description(false, shape("box", "box", "x=\"1\" y=\"1\" z=\"1\""),
                                   "  <Lifetime value=\"5\" />\n"));
        model("breakable", description(false, shape("box", "box", "x=\"1\" y=\"1\" z=\"1\""),
                                       "  <ActivationPoints value=\"10\" />\n"));
        model("debris", description(false, shape("box", "box", "x=\"1\" y=\"1\" z=\"1\""),
                                    "  <ClientSide value=\"1\" />\n"));
        model("pool", description(true, shape("surface", "box", "x=\"4\" y=\"4\" z=\"4\"")));
        // Two overlapping boxes: a body crossing from one into the other is in
        // water the whole way.
        model("pool2",
              description(true,
                          shape("left", "box", "x=\"4\" y=\"4\" z=\"4\"", 1.0f, Vector(-1.5f, 0, 0)) +
                              shape("right", "box", "x=\"4\" y=\"4\" z=\"4\"", 1.0f, Vector(1.5f, 0, 0))));
    }
    ~WorldFolder()
    {
        boost::filesystem::current_path(previous_);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    void model(const std::string& name, const std::string& text) const
    {
        std::ofstream out((path_ / "data" / "models" / (name + ".xml")).string(), std::ios::binary);
        out << text;
    }

private:
    boost::filesystem::path previous_;
    boost::filesystem::path path_;
};

// The network time the rigid bodies see, moved by hand.
class NetworkClock
{
public:
    explicit NetworkClock(std::uint32_t start = 100000) : now_(start)
    {
        RigidBody::setNetworkClock([this]() { return now_; });
    }
    ~NetworkClock() { RigidBody::setNetworkClock(nullptr); }
    void set(std::uint32_t ms) { now_ = ms; }
    std::uint32_t now() const { return now_; }

private:
    std::uint32_t now_;
};

using ::LogCapture;

inline Matrix translation(float x, float y, float z)
{
    Matrix m;
    m.setTranslation(Vector(x, y, z));
    return m;
}

inline Matrix yawAt(float yaw, const Vector& position)
{
    Matrix m;
    m.loadRotation(yaw, Vector(0, 1, 0));
    m.setTranslation(position);
    return m;
}

} // namespace world_test
