/*
 * Checks what each network command does when it is executed on the receiving side. A command is
 * written to a bit stream, rebuilt from those bytes by the command factory and executed on a
 * client or server manager that records its calls as text. Object creation also goes through the
 * class loader, and state updates look up their target in the client's GameState. Time comes from
 * a settable clock shared by the whole file, so delays can be worked out exactly.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "LogCapture.h"
#include "objects/GameState.h"
#include "ReplicationTestSupport.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "udpeer/Peer.h"

using namespace network;
using namespace replication_test;

namespace
{

// The registrars run during static initialisation, before any test, so the class loader can build
// these types by the name an object reports through getType.
dyn_class_loading::ClassRegistrar<GameObject, PatternObject> pattern_registrar("PatternObject");

// Counts how many were built, the work a refused creation must not cost.
class CountedObject : public PatternObject
{
public:
    CountedObject() { ++built; }
    std::string getType() const override { return "CountedObject"; }
    // Counts over the whole process and is never reset, so tests must compare it with a value
    // taken beforehand.
    static inline unsigned built = 0;
};
dyn_class_loading::ClassRegistrar<GameObject, CountedObject> counted_registrar("CountedObject");

const udpeer::SystemAddress SENDER(0x0100007F, 50123);
const udpeer::SystemAddress PLAYER(0x0A00A8C0, 4711);

// Milliseconds: a difference of 250 is expected as a delay of 0.25 s.
std::uint32_t g_now = 10000;

class CommandExecuteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadCommonConfig();
        g_now = 10000;
        // The clock function reads g_now at each call, so a test moves time by assigning to it.
        RigidBody::setNetworkClock([] { return g_now; });
        client_.game_state = std::make_unique<GameState>();
    }
    // RigidBody keeps the clock beyond this fixture, so it is taken out again for whatever test
    // runs next.
    void TearDown() override { RigidBody::setNetworkClock(nullptr); }

    // Sends through the wire form: write, then rebuild from the bytes as the
    // receiving packet loop would.
    template<class Command>
    void executeOnClient(Command&& command)
    {
        udpeer::BitStream stream;
        command.writeToBitstream(stream);
        const Bytes bytes = bytesOf(stream);
        auto packet = makePacket(bytes, SENDER);
        auto rebuilt = createServerCommand(packetId(bytes), *packet, peer_);
        // A fatal assertion leaves only this helper, not the test that called it; it keeps the
        // null command from being executed.
        ASSERT_NE(rebuilt, nullptr);
        rebuilt->execute(&client_);
    }
    template<class Command>
    void executeOnServer(Command&& command)
    {
        udpeer::BitStream stream;
        command.writeToBitstream(stream);
        const Bytes bytes = bytesOf(stream);
        auto packet = makePacket(bytes, SENDER);
        auto rebuilt = createClientCommand(packetId(bytes), *packet, peer_);
        ASSERT_NE(rebuilt, nullptr);
        // The command knows its sender only through the packet, which is why the server's records
        // show SENDER.
        rebuilt->execute(&server_);
    }

    udpeer::Peer peer_;
    RecordingClientManager client_;
    RecordingServerManager server_;
};

} // namespace

TEST_F(CommandExecuteTest, ServerCommandsCallTheClientManager)
{
    PatternControllable controllable;
    controllable.setId(9);
    udpeer::BitStream payload;
    payload.write(std::uint16_t(77));

    executeOnClient(LoadLevelCmd("dm_valley", "Soccer"));
    executeOnClient(CreatePlayerCmd(PLAYER));
    executeOnClient(DeletePlayerCmd(PLAYER));
    executeOnClient(SetControllableCmd(PLAYER, &controllable));
    executeOnClient(SetControllableCmd(PLAYER, nullptr));
    executeOnClient(SetControllableStateCmd(17, controllable));
    executeOnClient(DeleteGameObjectCmd(33));
    executeOnClient(ReplaceGameObjectCommand(12, 40, "_parts"));
    executeOnClient(StringMessageCmd(SMT_CHAT, "hi", PLAYER));
    executeOnClient(StringMessageCmd(SMT_STATUS_LINE, "status", PLAYER));
    executeOnClient(CustomServerCmd(3, payload));

    const std::vector<std::string> expected = {
        "loadLevel dm_valley Soccer",
        "addPlayer 192.168.0.10:4711",
        "deletePlayer 192.168.0.10:4711",
        "setControllable 192.168.0.10:4711 9",
        "setControllable 192.168.0.10:4711 65535",
        "serverCorrection 17 5",
        "deleteGameObject 33",
        "replaceGameObject 12 40 _parts",
        "handleStringMessage 1 hi 192.168.0.10:4711",
        "handleStringMessage 3 status 255.255.255.255:65535",
        "executeCustomCommand 3 2",
    };
    EXPECT_EQ(client_.calls, expected);
}

// None of these commands is given an author when it is built, yet every record starts with the
// packet's address. That keeps a client from speaking for another player by what it writes into
// the command.
TEST_F(CommandExecuteTest, ClientCommandsSpeakForThePacketsSender)
{
    PlayerInput input;
    input.accelerate_ = true;
    udpeer::BitStream payload;
    payload.write(std::uint32_t(1));

    executeOnServer(ChatCmd("hello"));
    executeOnServer(SetPlayerDataCmd("Ann", 0, 0));
    executeOnServer(PlayerInputCmd(input, 254));
    executeOnServer(RconCmd("status"));
    executeOnServer(CustomClientCmd(4, payload));

    const std::vector<std::string> expected = {
        "handleChat 127.0.0.1:50123 hello",
        "setPlayerName 127.0.0.1:50123 Ann 0 0",
        "handleInput 127.0.0.1:50123 254 10000 accelerate",
        "handleRcon 127.0.0.1:50123 status",
        "executeCustomCommand 127.0.0.1:50123 4 4",
    };
    EXPECT_EQ(server_.calls, expected);
}

TEST_F(CommandExecuteTest, CustomClientCommandWithoutGameLogicIsDropped)
{
    server_.has_logic = false;
    executeOnServer(CustomClientCmd(1, udpeer::BitStream()));
    // Offered once and refused; nothing else happens and nothing throws.
    EXPECT_EQ(server_.calls.size(), 1u);
}

TEST_F(CommandExecuteTest, CreateGameObjectBuildsTheRegisteredClassWithItsInitValues)
{
    PatternObject original("hornet");
    // The two bytes of the id differ, so a swapped byte order would show up as 0x1002.
    original.setId(0x0210);
    original.setOwner(PLAYER);

    executeOnClient(CreateGameObjectCmd(original));

    ASSERT_EQ(client_.added.size(), 1u);
    GameObject& created = *client_.added[0];
    EXPECT_EQ(created.getType(), "PatternObject");
    EXPECT_EQ(created.getId(), 0x0210);
    EXPECT_EQ(created.getOwner(), PLAYER);
    EXPECT_EQ(created.getName(), "hornet");
}

// The manager is asked before the object is built: a creation it refuses
// builds nothing, however often the server sends it.
TEST_F(CommandExecuteTest, CreateGameObjectThatTheManagerRefusesBuildsNothing)
{
    CountedObject original;
    original.setId(0x0123);
    // Taken after the original is built, so that only objects made by the command count.
    const unsigned before = CountedObject::built;

    client_.admits = false;
    for (int i = 0; i < 3; ++i)
        executeOnClient(CreateGameObjectCmd(original));
    EXPECT_EQ(CountedObject::built, before);
    EXPECT_TRUE(client_.added.empty());
    // The manager is asked again for each of the three commands, with class name and id; 0x0123 is
    // 291 in decimal.
    EXPECT_EQ(client_.admissions, std::vector<std::string>(3, "CountedObject 291"));

    client_.admits = true;
    executeOnClient(CreateGameObjectCmd(original));
    EXPECT_EQ(CountedObject::built, before + 1);
    ASSERT_EQ(client_.added.size(), 1u);
    EXPECT_EQ(client_.added[0]->getId(), 0x0123);
}

// An object the client cannot make is one protocol error, not the end of the
// game: it is dropped with a complaint.
TEST_F(CommandExecuteTest, CreateGameObjectOfAnUnregisteredClassIsDroppedWithAComplaint)
{
    // A complete GameObject with no registrar for its name: the sender can write it, but the
    // receiver cannot build it.
    struct Unregistered : GameObject
    {
        std::string getType() const override { return "NoSuchClass"; }
    } plain;
    plain.setId(3);
    LogCapture log;
    EXPECT_NO_THROW(executeOnClient(CreateGameObjectCmd(plain)));
    EXPECT_TRUE(log.contains("the server created NoSuchClass 3, which cannot be made; it is dropped"))
        << log.text();
    EXPECT_TRUE(client_.added.empty());
}

TEST_F(CommandExecuteTest, StateReachesTheObjectAndMeasuresTheDelay)
{
    auto owned = std::make_unique<PatternObject>();
    // The game state takes ownership, so this plain pointer stays for the checks and is valid as
    // long as client_ holds the object.
    PatternObject* object = owned.get();
    client_.game_state->addGameObject(std::move(owned));

    struct Case
    {
        const char* name;
        std::uint32_t sent_at;
        std::uint32_t received_at;
        float expected_delay;
    };
    // The order of the cases matters, because the last two expect the 0.2 s measured by the
    // second. There 0xFFFFFF9C is 100 ms before the wrap and receipt is 100 ms after it, so the
    // unsigned difference is 200 ms. A difference of zero also leaves the last delay in place.
    const std::vector<Case> cases = {
        {"in the past", 10000, 10250, 0.25f},
        // A clock that wrapped between send and receipt is still a short delay.
        {"across the clock's wrap", 0xFFFFFF9Cu, 100, 0.2f},
        // A send time ahead of our clock leaves the last measurement alone.
        {"in the future", 20000, 19000, 0.2f},
        {"same moment", 5000, 5000, 0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The clock shows the send time while the command is built and written, and moves to the
        // receipt time only before it is rebuilt and executed. Setting it once would make every
        // delay zero.
        g_now = c.sent_at;
        SetGameObjectStateCmd cmd(*object, OST_BOTH);
        udpeer::BitStream stream;
        cmd.writeToBitstream(stream);
        g_now = c.received_at;
        const Bytes bytes = bytesOf(stream);
        auto packet = makePacket(bytes, SENDER);
        auto rebuilt = createServerCommand(packetId(bytes), *packet, peer_);
        ASSERT_NE(rebuilt, nullptr);
        rebuilt->execute(&client_);
        EXPECT_EQ(object->last_type, unsigned(OST_BOTH));
        // The object is handed the sender's time, not the time of receipt, even when that lies in
        // the future.
        EXPECT_EQ(object->last_time, c.sent_at);
        EXPECT_EQ(object->last_bits, 24u);
        EXPECT_FLOAT_EQ(client_.local_player.getNetworkDelay(), c.expected_delay);
    }
}

TEST_F(CommandExecuteTest, StateForAnUnknownObjectIsOnlyLogged)
{
    PatternObject elsewhere;
    // This object is never added to the client's game state, so the lookup by id finds nothing.
    elsewhere.setId(0x4444);
    executeOnClient(SetGameObjectStateCmd(elsewhere, OST_CORE));
    EXPECT_TRUE(client_.calls.empty());
    // Without a target no delay is measured either, so the player keeps the initial zero.
    EXPECT_FLOAT_EQ(client_.local_player.getNetworkDelay(), 0.0f);
}
