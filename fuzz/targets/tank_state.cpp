// The real tanks' states and init values as a client reads them, with the
// tree's tank models and settings, followed by physics steps in which the
// tank is the local player's: its driver's input is predicted and a server
// correction replays the inputs since. The first byte picks the tank, the
// second the read (as in the object_state target); then come the driver's
// input record and the correction (its first byte picks the input it
// confirms); the rest is read.

#include <memory>

#include "Exception.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "objects/GameState.h"
#include "players/LocalPlayer.h"
#include "Matrix.h"
#include "players/PlayerInput.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{

const char* const TANKS[] = {"hornet", "brummbaer", "dribbler"};

constexpr std::size_t MAX_INPUT = 32;
constexpr std::size_t MAX_CORRECTION = 255;
constexpr int STEPS = 10;

// Bit 0: init values (else a state); bits 1 to 3: the state type; bits 4 to
// 7: the age of the timestamp in steps of 100 ms (0: no timestamp).
std::uint32_t timestampOf(std::uint8_t how)
{
    const std::uint32_t age = how >> 4;
    return age == 0 ? 0 : fuzz::NETWORK_TIME - age * 100 + 50;
}

std::unique_ptr<GameObject> newTank()
{
    return std::unique_ptr<GameObject>(dyn_class_loading::ClassLoader<GameObject>::instance().create("Tank"));
}

// The server's tank of that model, moving, as the client first learns of it.
std::unique_ptr<GameObject> clientCopy(GameState& server, GameState& client, const char* model)
{
    RigidBody* original = fuzz::addBody(server, model, "Tank", 1.0f, 2.0f);
    original->setLinearVel(Vector(1, 0, 0));
    udpeer::BitStream init;
    original->writeInitValuesToBitstream(init);
    std::unique_ptr<GameObject> copy = newTank();
    copy->setId(original->getId());
    copy->readInitValuesFromBitstream(init, &client, 0);
    return copy;
}

fuzz::Bytes inputBytes(const PlayerInput& input)
{
    udpeer::BitStream stream;
    input.writeToBitstream(stream);
    return fuzz::bytesOf(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareProgramData();
    fuzz::InputReader input(data, size);
    const char* model = TANKS[input.byte() % std::size(TANKS)];
    const std::uint8_t how = input.byte();
    const fuzz::Bytes driver = input.piece(MAX_INPUT);
    const fuzz::Bytes correction = input.piece(MAX_CORRECTION);
    const fuzz::Bytes bytes = input.rest();

    GameState server;
    GameState client;
    Tank* tank = nullptr;
    try
    {
        fuzz::addBody(client, "ground", "RigidBody", 0.0f, -0.5f);
        udpeer::BitStream stream(bytes.data(), bytes.size(), false);
        if (how & 1)
        {
            std::unique_ptr<GameObject> object = newTank();
            object->setId(7);
            object->readInitValuesFromBitstream(stream, &client, timestampOf(how));
            tank = static_cast<Tank*>(client.addGameObject(std::move(object)));
        }
        else
        {
            tank = static_cast<Tank*>(client.addGameObject(clientCopy(server, client, model)));
            tank->readStateFromBitstream(stream, (how >> 1) & 7, timestampOf(how));
        }
    }
    catch (Exception&)
    {}

    // Gone before the client's world, as the client's player outlives no
    // level.
    LocalPlayer player;
    PlayerInput steering;
    udpeer::BitStream input_stream(driver.data(), driver.size(), false);
    steering.readFromBitstream(input_stream);
    if (tank)
    {
        player.fillReplaySimulator(client);
        player.setControllable(tank);
    }
    const std::uint8_t first = player.getSequenceNumber();
    for (int i = 0; i < STEPS; ++i)
    {
        if (tank)
            player.applyInput(steering);
        client.frameMove(1.0f / 60.0f);
        player.frameMove();
        if (i == STEPS / 2 && tank && !correction.empty())
        {
            udpeer::BitStream state(correction.data() + 1, correction.size() - 1, false);
            player.serverCorrection(std::uint8_t(first + correction[0]), state);
        }
    }
    player.setControllable(nullptr);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareProgramData();
    PlayerInput forward;
    forward.accelerate_ = true;
    forward.turn_left_ = true;
    forward.fire_cannon_ = PlayerInput::KS_PRESSED;
    forward.axis1_ = 3.0f;
    forward.axis2_ = -1.0f;
    const Bytes driving = inputBytes(forward);

    // The server's correction of the second input: the tank a little ahead.
    Bytes correction{1};
    {
        GameState world;
        auto* ahead = static_cast<Tank*>(addBody(world, "hornet", "Tank", 3.0f, 4.5f));
        udpeer::BitStream state;
        ahead->writeStateToBitstream(state, OST_CORE | OST_CLIENT_SIDE_PREDICTION);
        const Bytes state_bytes = bytesOf(state);
        correction.insert(correction.end(), state_bytes.begin(), state_bytes.end());
    }

    auto input = [&](std::size_t tank, std::uint8_t how, const Bytes& read) {
        Bytes out{std::uint8_t(tank), how};
        appendPiece(out, driving, MAX_INPUT);
        appendPiece(out, correction, MAX_CORRECTION);
        out.insert(out.end(), read.begin(), read.end());
        return out;
    };

    std::vector<Bytes> out;
    GameState server;
    for (std::size_t k = 0; k < std::size(TANKS); ++k)
    {
        auto* tank = static_cast<Tank*>(addBody(server, TANKS[k], "Tank", 3.0f, 4.0f));
        tank->setLinearVel(Vector(1, -2, 3));
        tank->setAngularVel(Vector(0, 0.5f, 0));
        udpeer::BitStream init;
        tank->writeInitValuesToBitstream(init);
        out.push_back(input(k, 0x21, bytesOf(init)));
        for (unsigned type : {unsigned(OST_CORE), unsigned(OST_EXTRA), unsigned(OST_BOTH),
                              unsigned(OST_BOTH | OST_CLIENT_SIDE_PREDICTION)})
        {
            udpeer::BitStream state;
            tank->writeStateToBitstream(state, type);
            out.push_back(input(k, std::uint8_t(type << 1 | 0x30), bytesOf(state)));
        }
    }
    // A tank whose state puts it far out, where the physics library gives up.
    auto* far = static_cast<Tank*>(addBody(server, "hornet", "Tank", 1e10f, 4.0f));
    udpeer::BitStream state;
    far->writeStateToBitstream(state, OST_BOTH);
    out.push_back(input(0, std::uint8_t(OST_BOTH << 1), bytesOf(state)));
    return out;
}

} // namespace fuzz
