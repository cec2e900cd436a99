// Object states and init values as a client reads them, followed by physics
// steps: a body that a state puts somewhere the physics library cannot
// handle shows here as an abort. The first byte picks the object, the
// second the read (init values, or a state of some type into a copy made
// from the server's own init values) and the timestamp; the rest is read.
// Beside plain bodies, the game's own objects (ball, beacon, projectiles,
// mine) with the tree's models; the real tanks have a target of their own.

#include <memory>

#include "Exception.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "objects/GameState.h"
#include "Matrix.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "udpeer/BitStream.h"

namespace
{

struct Kind
{
    const char* model;
    const char* class_name;
};
// The game's own classes, with the tree's models, after the plain bodies.
const Kind KINDS[] = {
    {"crate", "RigidBody"},       {"ball", "RigidBody"},         {"ground", "RigidBody"},
    {"debris", "RigidBody"},      {"crate", "FuzzTank"},         {"pool", "Water"},
    {"soccerball", "SoccerBall"}, {"beacon_attacker", "Beacon"}, {"projectile", "BallisticProjectile"},
    {"missile", "Missile"},       {"mine", "TankMine"}};

constexpr int STEPS = 10;

// Bit 0: init values (else a state); bits 1 to 3: the state type; bits 4 to
// 7: the age of the timestamp in steps of 100 ms (0: no timestamp).
std::uint32_t timestampOf(std::uint8_t how)
{
    const std::uint32_t age = how >> 4;
    return age == 0 ? 0 : fuzz::NETWORK_TIME - age * 100 + 50;
}

std::unique_ptr<GameObject> clientCopy(GameState& server, GameState& client, const Kind& kind)
{
    RigidBody* original = fuzz::addBody(server, kind.model, kind.class_name, 1.0f, 2.0f);
    original->setLinearVel(Vector(1, 0, 0));
    udpeer::BitStream init;
    original->writeInitValuesToBitstream(init);
    std::unique_ptr<GameObject> copy(
        dyn_class_loading::ClassLoader<GameObject>::instance().create(kind.class_name));
    copy->setId(original->getId());
    copy->readInitValuesFromBitstream(init, &client, 0);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareProgramData();
    fuzz::InputReader input(data, size);
    const Kind& kind = KINDS[input.byte() % std::size(KINDS)];
    const std::uint8_t how = input.byte();
    const fuzz::Bytes bytes = input.rest();
    udpeer::BitStream stream(bytes.data(), bytes.size(), false);

    GameState server;
    GameState client;
    try
    {
        fuzz::addBody(client, "ground", "RigidBody", 0.0f, -0.5f);
        if (how & 1)
        {
            std::unique_ptr<GameObject> object(
                dyn_class_loading::ClassLoader<GameObject>::instance().create(kind.class_name));
            object->setId(7);
            object->readInitValuesFromBitstream(stream, &client, timestampOf(how));
            client.addGameObject(std::move(object));
        }
        else
        {
            GameObject* copy = client.addGameObject(clientCopy(server, client, kind));
            unsigned type = (how >> 1) & 7;
            if (!dynamic_cast<Controllable*>(copy))
                type &= OST_BOTH; // only controllables read prediction states
            copy->readStateFromBitstream(stream, type, timestampOf(how));
        }
    }
    catch (Exception&)
    {}
    for (int i = 0; i < STEPS; ++i)
        client.frameMove(1.0f / 60.0f);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareProgramData();
    std::vector<Bytes> out;
    GameState server;
    for (std::size_t k = 0; k < std::size(KINDS); ++k)
    {
        RigidBody* body = addBody(server, KINDS[k].model, KINDS[k].class_name, 3.0f, 4.0f);
        body->setLinearVel(Vector(1, -2, 3));
        body->setAngularVel(Vector(0, 0.5f, 0));
        udpeer::BitStream init;
        body->writeInitValuesToBitstream(init);
        out.push_back(Bytes{std::uint8_t(k), 0x21});
        const Bytes init_bytes = bytesOf(init);
        out.back().insert(out.back().end(), init_bytes.begin(), init_bytes.end());
        for (unsigned type : {unsigned(OST_CORE), unsigned(OST_EXTRA), unsigned(OST_BOTH),
                              unsigned(OST_BOTH | OST_CLIENT_SIDE_PREDICTION)})
        {
            udpeer::BitStream state;
            body->writeStateToBitstream(state, type);
            out.push_back(Bytes{std::uint8_t(k), std::uint8_t(type << 1 | 0x30)});
            const Bytes state_bytes = bytesOf(state);
            out.back().insert(out.back().end(), state_bytes.begin(), state_bytes.end());
        }
    }
    // A finite position far enough out to make the physics library abort
    // once stepped: the reader refuses it.
    for (float far : {1e7f, 1e10f, 3e38f})
    {
        udpeer::BitStream state;
        Matrix pose;
        pose.setTranslation(Vector(far, 0, 0));
        network::writeMatrix(state, pose, true);
        state.writeVector(1, 0, 0);
        state.writeVector(0, 0, 0);
        out.push_back(Bytes{0, std::uint8_t(OST_CORE << 1)});
        const Bytes state_bytes = bytesOf(state);
        out.back().insert(out.back().end(), state_bytes.begin(), state_bytes.end());
    }
    return out;
}

} // namespace fuzz
