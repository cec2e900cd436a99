#pragma once

// Fixtures of the local player's tests: the physics settings, a working
// folder with a small vehicle and level bodies, a controllable that drives
// from its input, and a server-side twin of the client's world that plays the
// server: same level floor, same inputs, its states sent back as corrections.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "objects/Controllable.h"
#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Matrix.h"
#include "players/PlayerInput.h"
#include "objects/RigidBody.h"
#include "Vector.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionCategories.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "terrain/TerrainData.h"
#include "udpeer/BitStream.h"
#include "PhysicsTestParameters.h"

namespace local_player_test
{

inline void setPhysicsParameters() { setPhysicsTestParameters(); }

inline const float STEP = 1.0f / 60.0f;

inline std::string box(const std::string& name, const char* size, float friction, bool sensor = false)
{
    return std::string("  <Shape name=\"") + name + "\" type=\"box\" sensor=\"" + (sensor ? "1" : "0") +
           "\" mass_only=\"0\" bounciness=\"0\" mass=\"100\" friction=\"" + std::to_string(friction) +
           "\">\n    <Dimensions " + size + " />\n  </Shape>\n";
}

inline std::string body(bool is_static, const std::string& shapes)
{
    return std::string("<?xml version=\"1.0\" ?>\n<RigidBody>\n  <Static value=\"") +
           (is_static ? "1" : "0") + "\" />\n  <COG x=\"0\" y=\"0\" z=\"0\" />\n" + shapes + "</RigidBody>\n";
}

// The working folder holds the descriptions for the test's life. The loader
// caches descriptions by name for the process, so a name always means the
// same description.
class ModelFolder
{
public:
    ModelFolder()
    {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-lp-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        path_ = pattern;
        std::filesystem::create_directories(path_ / "data" / "models");
        std::filesystem::current_path(path_);
        write("vehicle", body(false, box("hull", "x=\"2\" y=\"1\" z=\"3\"", 0.1f)));
        write("floor", body(true, box("slab", "x=\"60\" y=\"1\" z=\"60\"", 1.0f)));
        write("gate", body(true, box("post", "x=\"1\" y=\"3\" z=\"1\"", 1.0f) +
                                     box("trigger", "x=\"4\" y=\"3\" z=\"4\"", 1.0f, true)));
        write("beam", body(true, box("trigger_only", "x=\"4\" y=\"3\" z=\"4\"", 1.0f, true)));
        write("crate", body(false, box("box", "x=\"1\" y=\"1\" z=\"1\"", 1.0f)));
    }
    ~ModelFolder()
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;

private:
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path_ / "data" / "models" / (name + ".xml"), std::ios::binary) << text;
    }

    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Drives as a tank would, only simpler: forward thrust and a yaw torque from
// the input, woken by any of them.
class DrivenVehicle : public Controllable
{
public:
    static constexpr float THRUST = 900.0f; // N
    static constexpr float TORQUE = 300.0f; // N m

    DrivenVehicle() = default;
    std::string getType() const override { return "DrivenVehicle"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) override
    {
        return std::unique_ptr<Controllable>(new DrivenVehicle(*this, simulator));
    }
    void frameMove(float dt) override
    {
        const PlayerInput& in = getPlayerInput();
        physics::OdeRigidBody* target = getTarget();
        if (target && (in.accelerate_ || in.decelerate_ || in.turn_left_ || in.turn_right_))
        {
            if (target->isSleeping())
                target->setSleeping(false);
            const float thrust = in.accelerate_ ? THRUST : in.decelerate_ ? -THRUST : 0.0f;
            const float torque = in.turn_left_ ? TORQUE : in.turn_right_ ? -TORQUE : 0.0f;
            target->addRelForce(Vector(0, 0, thrust));
            target->addRelTorque(Vector(0, torque, 0));
        }
        Controllable::frameMove(dt);
    }

private:
    DrivenVehicle(const DrivenVehicle& other, physics::OdeSimulator* simulator)
        : Controllable(other, simulator)
    {}
};

inline Matrix at(float x, float y, float z)
{
    Matrix m;
    m.setTranslation(Vector(x, y, z));
    return m;
}

inline std::unique_ptr<terrain::TerrainData> flatTerrain(float height)
{
    auto t = std::make_unique<terrain::TerrainData>();
    std::vector<float> samples(32 * 32, height);
    samples[0] = height - 1.0f; // relief far from the vehicle, so the bounds differ
    t->setHeights(32, 32, 2.0f, samples);
    return t;
}

// The pairs the client's replication manager switches.
inline void setClientCategories(physics::OdeSimulator& simulator)
{
    using namespace physics;
    simulator.enableCollision(CCC_STATIC, CCC_STATIC, false);
    simulator.enableCollision(CCC_STATIC, CCC_DYNAMIC, true);
    simulator.enableCollision(CCC_STATIC, CCC_LOCAL, true);
    simulator.enableCollision(CCC_DYNAMIC, CCC_DYNAMIC, true);
    simulator.enableCollision(CCC_DYNAMIC, CCC_LOCAL, false);
    simulator.enableCollision(CCC_LOCAL, CCC_LOCAL, true);
}

enum class Floor
{
    STATIC_BODY,
    TERRAIN
};

inline Vector distance(const RigidBody& a, const RigidBody& b) { return a.getPosition() - b.getPosition(); }

// A server world and the client's mirror of it, each with the same floor and
// the same vehicle; the client's vehicle is made from the server's init
// values, as a create command makes it, and the local player predicts it.
class TwinWorlds
{
public:
    explicit TwinWorlds(Floor floor)
    {
        setClientCategories(*client_.getSimulator());
        const float top = floor == Floor::TERRAIN ? 2.0f : 0.0f;
        if (floor == Floor::TERRAIN)
        {
            server_.setTerrainData(flatTerrain(top), 0);
            client_.setTerrainData(flatTerrain(top), 0);
        }
        else
        {
            addFloor(server_, top);
            addFloor(client_, top);
        }
        server_vehicle_ = addServerVehicle(at(30, top + 0.8f, 30));
        client_vehicle_ = mirror(*server_vehicle_);
        player_.fillReplaySimulator(client_);
        player_.setControllable(client_vehicle_);
    }

    DrivenVehicle* addServerVehicle(const Matrix& pose)
    {
        std::unique_ptr<RigidBody> made =
            RigidBody::create("vehicle", "DrivenVehicle", server_.getSimulator(), false);
        made->setTransform(pose);
        made->setSleeping(false);
        made->setCollisionCategory(physics::CCC_DYNAMIC, false);
        return static_cast<DrivenVehicle*>(server_.addGameObject(std::move(made)));
    }

    DrivenVehicle* mirror(DrivenVehicle& original)
    {
        udpeer::BitStream init;
        original.writeInitValuesToBitstream(init);
        std::unique_ptr<GameObject> object = GameObject::create(original.getName(), "DrivenVehicle", false);
        object->setId(original.getId());
        object->readInitValuesFromBitstream(init, &client_, 0);
        auto* vehicle = static_cast<DrivenVehicle*>(client_.addGameObject(std::move(object)));
        vehicle->setCollisionCategory(physics::CCC_DYNAMIC, true);
        return vehicle;
    }

    // One client frame at the client's step t: due corrections, the input
    // (every second step), then one physics step on both sides. The server
    // applies each input at the same step as the client, so the state it
    // returns for a number is the client's at that number.
    void step(int t, const PlayerInput& input, int latency_steps)
    {
        const auto due = corrections_.find(t);
        if (due != corrections_.end())
        {
            for (auto& correction : due->second)
            {
                LocalPlayer::replayingHistory() = false;
                player_.serverCorrection(correction.first, correction.second);
                ++corrections_delivered_;
                replays_ += LocalPlayer::replayingHistory() ? 1 : 0;
            }
            corrections_.erase(due);
        }
        if (t % 2 == 0)
        {
            const std::uint8_t sequence = player_.getSequenceNumber();
            player_.applyInput(input);
            server_vehicle_->setPlayerInput(input);
            udpeer::BitStream state;
            server_vehicle_->writeStateToBitstream(state, OST_CORE | OST_CLIENT_SIDE_PREDICTION);
            corrections_[t + latency_steps].emplace_back(sequence, std::move(state));
        }
        client_.frameMove(STEP);
        player_.frameMove();
        server_.frameMove(STEP);
    }

    // Drives a course of forward, turning and coasting inputs for the steps.
    static PlayerInput course(int t)
    {
        PlayerInput in;
        in.accelerate_ = (t / 20) % 3 != 2;
        in.turn_left_ = (t / 15) % 4 == 1;
        in.turn_right_ = (t / 15) % 4 == 3;
        return in;
    }

    GameState server_;
    GameState client_;
    LocalPlayer player_;
    DrivenVehicle* server_vehicle_ = nullptr;
    DrivenVehicle* client_vehicle_ = nullptr;
    std::map<int, std::vector<std::pair<std::uint8_t, udpeer::BitStream>>> corrections_;
    int corrections_delivered_ = 0;
    int replays_ = 0;

private:
    static void addFloor(GameState& state, float top)
    {
        std::unique_ptr<RigidBody> floor =
            RigidBody::create("floor", "RigidBody", state.getSimulator(), false);
        floor->setTransform(at(30, top - 0.5f, 30));
        floor->setCollisionCategory(physics::CCC_STATIC, false);
        state.addGameObject(std::move(floor));
    }
};

} // namespace local_player_test
