/*
 * Pins down the byte format of the network commands, how they are rebuilt from packets and how
 * they ask to be sent. A table of rows pairs a way to build a command with the bytes it must write
 * and a check on the rebuilt object. One test takes each row through writing, the factory, the
 * check and a second writing, and another cuts the same expected bytes short at each length. The
 * remaining tests cover payload copies, bare ids, unknown ids, malformed fields, empty state and
 * send parameters. The network clock is fixed during each test, which makes timestamped messages
 * comparable byte for byte.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "objects/RigidBody.h"
#include "ReplicationTestSupport.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "network/TrafficCounters.h"
#include "udpeer/Peer.h"

using namespace network;
using namespace replication_test;

namespace
{

// The four bytes all differ, so a wrong byte order in a written timestamp shows up in the
// comparison.
constexpr std::uint32_t SEND_TIME = 0x11223344;
// The lowest byte of the number is the first part of the dotted form: 0x7F is 127. SENDER is the
// source of the packets and PLAYER the address inside commands; they differ so that a mix-up is
// noticed.
const udpeer::SystemAddress SENDER(0x0100007F, 50123); // 127.0.0.1:50123
const udpeer::SystemAddress PLAYER(0x0A00A8C0, 4711);  // 192.168.0.10:4711

class NetworkCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Commands that carry a time must write exactly SEND_TIME, so the clock has to be in place
        // before a test writes any of them.
        RigidBody::setNetworkClock([] { return SEND_TIME; });
    }
    void TearDown() override { RigidBody::setNetworkClock(nullptr); }

    udpeer::Peer peer_; // only named in the factories' log lines
};

// One row: how the sender builds the command, the exact bytes it must write,
// and what the rebuilt command must hold.
struct Row
{
    const char* name;
    bool server_to_client;
    // Builds a new command on each call, so nothing is constructed until a test asks for it; the
    // truncation test uses only the expected bytes.
    std::function<std::unique_ptr<NetworkCommand>()> make;
    std::function<Bytes()> expected;
    std::function<void(NetworkCommand&)> check;
};

// Casts a rebuilt command to the class a row expects. It throws on a mismatch instead of returning
// null, which ends the check at once, and GoogleTest reports the exception as a failure of the
// test.
template<class C>
C& as(NetworkCommand& c)
{
    C* typed = dynamic_cast<C*>(&c);
    if (!typed)
        throw std::runtime_error("factory built the wrong class");
    return *typed;
}

// Wraps bytes in a stream that has been written but not yet read, so its read position is still at
// the start.
udpeer::BitStream payloadOf(const Bytes& bytes)
{
    udpeer::BitStream s;
    s.writeBytes(bytes.data(), bytes.size());
    return s;
}

// Sets some of the fields and leaves the others at their defaults, so that the check can also see
// that turn_left_ did not get set by its neighbours.
PlayerInput sampleInput()
{
    PlayerInput in;
    in.accelerate_ = true;
    in.turn_right_ = true;
    in.fire_cannon_ = PlayerInput::KS_HELD;
    in.handbrake_ = PlayerInput::KS_HELD;
    return in;
}

// Objects the rows are built from. Held by the test, never static: game
// objects must go before the process-wide services do.
struct Sources
{
    // These ids return in the expected bytes of the rows. Their two halves differ (0x01 and 0x02,
    // 0x03 and 0x04), so swapped bytes would be noticed.
    Sources()
    {
        object.setId(0x0102);
        object.setOwner(PLAYER);
        controllable.setId(0x0304);
    }
    PatternObject object{"hornet"};
    PatternControllable controllable;
};

// Builds the table for one test. The lambdas keep pointing at the objects inside src, so src must
// outlive the returned rows; the tests declare it before their loop for that reason.
std::vector<Row> rows(Sources& src)
{
    PatternObject* object = &src.object;
    // This reference is bound to the object in src, and lambdas that capture it refer to that
    // object, so they still work after this function has returned.
    PatternControllable& controllable = src.controllable;
    // Captures the pointer by value, and the rows in turn capture this lambda by value, so no row
    // depends on a local variable of this function.
    const auto sampleObject = [object]() -> PatternObject& { return *object; };
    return {
        {"ChatCmd 111", false, [] { return std::make_unique<ChatCmd>("hello all"); },
         [] { return Wire().u8(111).str("hello all").bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<ChatCmd>(c).getText(), "hello all"); }},
        {"LoadLevelCmd 112", true, [] { return std::make_unique<LoadLevelCmd>("dm_valley", "Deathmatch"); },
         [] { return Wire().u8(112).str("dm_valley").str("Deathmatch").bytes(); },
         [](NetworkCommand& c) {
             EXPECT_EQ(as<LoadLevelCmd>(c).getLevelName(), "dm_valley");
             EXPECT_EQ(as<LoadLevelCmd>(c).getGameMode(), "Deathmatch");
         }},
        {"SetPlayerDataCmd 113", false,
         [] { return std::make_unique<SetPlayerDataCmd>("Ann", 7u, 0xDEADBEEFu); },
         [] { return Wire().u8(113).str("Ann").u32(7).u32(0xDEADBEEF).bytes(); },
         [](NetworkCommand& c) {
             // The two numbers differ, so exchanged fields would fail, and 0xDEADBEEF needs all 32
             // bits, so a narrower field would fail too.
             auto& cmd = as<SetPlayerDataCmd>(c);
             EXPECT_EQ(cmd.getName(), "Ann");
             EXPECT_EQ(cmd.getAuth1(), 7u);
             EXPECT_EQ(cmd.getAuth2(), 0xDEADBEEFu);
         }},
        {"CreatePlayerCmd 114", true, [] { return std::make_unique<CreatePlayerCmd>(PLAYER); },
         [] { return Wire().u8(114).address(PLAYER.binaryAddress, PLAYER.port).bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<CreatePlayerCmd>(c).getAddress(), PLAYER); }},
        {"DeletePlayerCmd 115", true, [] { return std::make_unique<DeletePlayerCmd>(PLAYER); },
         [] { return Wire().u8(115).address(PLAYER.binaryAddress, PLAYER.port).bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<DeletePlayerCmd>(c).getAddress(), PLAYER); }},
        {"SetControllableCmd 116", true,
         [&controllable] { return std::make_unique<SetControllableCmd>(PLAYER, &controllable); },
         [] { return Wire().u8(116).address(PLAYER.binaryAddress, PLAYER.port).u16(0x0304).bytes(); },
         [](NetworkCommand& c) {
             // The sender passes a pointer, but only the object's id travels. The receiving side
             // therefore gets 0x0304 and has to look the object up itself.
             EXPECT_EQ(as<SetControllableCmd>(c).getAddress(), PLAYER);
             EXPECT_EQ(as<SetControllableCmd>(c).getObjectId(), 0x0304);
         }},
        {"SetControllableCmd 116 without controllable", true,
         [] { return std::make_unique<SetControllableCmd>(PLAYER, nullptr); },
         [] { return Wire().u8(116).address(PLAYER.binaryAddress, PLAYER.port).u16(0xFFFF).bytes(); },
         [](NetworkCommand& c) {
             // A null controllable is a valid message: it is written as id 0xFFFF and must be read
             // back as the invalid id, not refused.
             EXPECT_EQ(as<SetControllableCmd>(c).getObjectId(), INVALID_GAMEOBJECT_ID);
         }},
        {"SetControllableStateCmd 117", true,
         [&controllable] { return std::make_unique<SetControllableStateCmd>(200, controllable); },
         // The state is written with the core and prediction bits (5).
         [] {
             // Sequence 200 is above 127, so treating the byte as signed on the way would break
             // the comparison. The leading 5 belongs to the state itself and is part of the nested
             // data.
             return Wire().u8(117).u8(200).nested({5, 0xD4, 0xC3, 0xB2, 0xA1}).bytes();
         },
         [](NetworkCommand& c) {
             EXPECT_EQ(as<SetControllableStateCmd>(c).getSequence(), 200);
             // The state comes back as raw bytes, with the 5 still in front, so it can be applied
             // later by code that reads those bits first.
             EXPECT_EQ(bytesOf(as<SetControllableStateCmd>(c).getState()),
                       (Bytes{5, 0xD4, 0xC3, 0xB2, 0xA1}));
         }},
        {"CreateGameObjectCmd 118", true,
         [sampleObject] { return std::make_unique<CreateGameObjectCmd>(sampleObject()); },
         [sampleObject] {
             // The init values are taken from the object's own writer instead of being spelled
             // out. This row therefore fixes where they stand in the message and what surrounds
             // them, not what they contain.
             udpeer::BitStream init;
             sampleObject().writeInitValuesToBitstream(init);
             // Timestamp, id, class, init values, and the empty second stream.
             return Wire()
                 .u8(25)
                 .u32(SEND_TIME)
                 .u8(118)
                 .u16(0x0102)
                 .str("PatternObject")
                 .nested(bytesOf(init))
                 .u32(0)
                 .bytes();
         },
         [](NetworkCommand& c) {
             // The init values are not looked at here; the second writing in the test that runs
             // the table compares them along with the rest of the message.
             auto& cmd = as<CreateGameObjectCmd>(c);
             EXPECT_EQ(cmd.getObjectId(), 0x0102);
             EXPECT_EQ(cmd.getClassName(), "PatternObject");
             EXPECT_EQ(cmd.getTime(), SEND_TIME);
         }},
        {"DeleteGameObjectCmd 119", true, [] { return std::make_unique<DeleteGameObjectCmd>(0xBEEF); },
         [] { return Wire().u8(119).u16(0xBEEF).bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<DeleteGameObjectCmd>(c).getObjectId(), 0xBEEF); }},
        {"ReplaceGameObjectCommand 120", true,
         [] { return std::make_unique<ReplaceGameObjectCommand>(12, 40, "_debris"); },
         [] { return Wire().u8(120).u16(12).u16(40).str("_debris").bytes(); },
         [](NetworkCommand& c) {
             // Ids 12 and 40 differ so that a reader taking them in the wrong order is caught.
             auto& cmd = as<ReplaceGameObjectCommand>(c);
             EXPECT_EQ(cmd.getReplacedId(), 12);
             EXPECT_EQ(cmd.getFirstId(), 40);
             EXPECT_EQ(cmd.getAppendix(), "_debris");
         }},
        {"SetGameObjectStateCmd 121 core", true,
         [sampleObject] { return std::make_unique<SetGameObjectStateCmd>(sampleObject(), OST_CORE); },
         [] {
             // The message has no field for the state type. The id alone carries it: 121 is core,
             // 122 extra and 123 both, and the reader must derive getType() from that.
             return Wire().u8(25).u32(SEND_TIME).u8(121).u16(0x0102).nested({0xDE, 0xC0}).bytes();
         },
         [](NetworkCommand& c) {
             EXPECT_EQ(as<SetGameObjectStateCmd>(c).getType(), unsigned(OST_CORE));
             EXPECT_EQ(as<SetGameObjectStateCmd>(c).getTime(), SEND_TIME);
         }},
        {"SetGameObjectStateCmd 122 extra", true,
         [sampleObject] { return std::make_unique<SetGameObjectStateCmd>(sampleObject(), OST_EXTRA); },
         [] { return Wire().u8(25).u32(SEND_TIME).u8(122).u16(0x0102).nested({0xE7}).bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<SetGameObjectStateCmd>(c).getType(), unsigned(OST_EXTRA)); }},
        {"SetGameObjectStateCmd 123 both", true,
         [sampleObject] { return std::make_unique<SetGameObjectStateCmd>(sampleObject(), OST_BOTH); },
         [] {
             // Core and extra state share one nested block, core first: DE C0 from the 121 row is
             // followed by E7 from the 122 row.
             return Wire().u8(25).u32(SEND_TIME).u8(123).u16(0x0102).nested({0xDE, 0xC0, 0xE7}).bytes();
         },
         [](NetworkCommand& c) {
             EXPECT_EQ(as<SetGameObjectStateCmd>(c).getType(), unsigned(OST_BOTH));
             EXPECT_EQ(as<SetGameObjectStateCmd>(c).getObjectId(), 0x0102);
         }},
        {"PlayerInputCmd 124", false, [] { return std::make_unique<PlayerInputCmd>(sampleInput(), 255); },
         [] { return Wire().u8(25).u32(SEND_TIME).u8(124).u8(255).input(sampleInput()).bytes(); },
         [](NetworkCommand& c) {
             // 255 is the largest sequence number that fits the single byte on the wire, so it
             // must come back unchanged.
             auto& cmd = as<PlayerInputCmd>(c);
             EXPECT_EQ(cmd.getSequence(), 255);
             EXPECT_EQ(cmd.getTime(), SEND_TIME);
             EXPECT_TRUE(cmd.getInput().accelerate_);
             EXPECT_TRUE(cmd.getInput().turn_right_);
             EXPECT_FALSE(cmd.getInput().turn_left_);
             EXPECT_EQ(cmd.getInput().handbrake_, PlayerInput::KS_HELD);
         }},
        {"RconCmd 126", false, [] { return std::make_unique<RconCmd>("kick 3"); },
         [] { return Wire().u8(126).str("kick 3").bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<RconCmd>(c).getText(), "kick 3"); }},
        {"StringMessageCmd 127 rcon reply", true,
         [] { return std::make_unique<StringMessageCmd>(SMT_RCON_REPLY, "ok", PLAYER); },
         [] { return Wire().u8(127).u8(0).str("ok").bytes(); }, // no address for type 0
         [](NetworkCommand& c) { EXPECT_EQ(as<StringMessageCmd>(c).getAddress(), udpeer::UNASSIGNED); }},
        {"StringMessageCmd 127 chat", true,
         [] { return std::make_unique<StringMessageCmd>(SMT_CHAT, "gg", PLAYER); },
         [] { return Wire().u8(127).u8(1).str("gg").address(PLAYER.binaryAddress, PLAYER.port).bytes(); },
         [](NetworkCommand& c) {
             // Whether an address follows the text depends on the type. Types 1, 2 and 4 carry it;
             // types 0 and 3 drop it even though the sender passed PLAYER, and the rebuilt command
             // then holds UNASSIGNED.
             EXPECT_EQ(as<StringMessageCmd>(c).getType(), SMT_CHAT);
             EXPECT_EQ(as<StringMessageCmd>(c).getText(), "gg");
             EXPECT_EQ(as<StringMessageCmd>(c).getAddress(), PLAYER);
         }},
        {"StringMessageCmd 127 reserved", true,
         [] { return std::make_unique<StringMessageCmd>(SMT_RESERVED, "", PLAYER); },
         [] { return Wire().u8(127).u8(2).str("").address(PLAYER.binaryAddress, PLAYER.port).bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<StringMessageCmd>(c).getAddress(), PLAYER); }},
        {"StringMessageCmd 127 status line", true,
         [] { return std::make_unique<StringMessageCmd>(SMT_STATUS_LINE, "wait", PLAYER); },
         [] { return Wire().u8(127).u8(3).str("wait").bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<StringMessageCmd>(c).getAddress(), udpeer::UNASSIGNED); }},
        {"StringMessageCmd 127 player name", true,
         [] { return std::make_unique<StringMessageCmd>(SMT_PLAYER_NAME, "Bea", PLAYER); },
         [] { return Wire().u8(127).u8(4).str("Bea").address(PLAYER.binaryAddress, PLAYER.port).bytes(); },
         [](NetworkCommand& c) { EXPECT_EQ(as<StringMessageCmd>(c).getAddress(), PLAYER); }},
        {"CustomServerCmd 132", true,
         [] {
             // The type byte and the payload are separate: 11 goes in front, and the three bytes
             // follow as a nested block with its own count.
             return std::make_unique<CustomServerCmd>(11, payloadOf({1, 2, 3}));
         },
         [] {
             return Wire().u8(132).u8(11).nested({1, 2, 3}).bytes();
         },
         [](NetworkCommand& c) {
             EXPECT_EQ(as<CustomServerCmd>(c).getType(), 11);
             EXPECT_EQ(bytesOf(as<CustomServerCmd>(c).getPayload()), (Bytes{1, 2, 3}));
         }},
        {"CustomClientCmd 133", false,
         [] {
             return std::make_unique<CustomClientCmd>(2, payloadOf({9, 8}));
         },
         [] {
             return Wire().u8(133).u8(2).nested({9, 8}).bytes();
         },
         [](NetworkCommand& c) {
             EXPECT_EQ(as<CustomClientCmd>(c).getType(), 2);
             EXPECT_EQ(bytesOf(as<CustomClientCmd>(c).getPayload()), (Bytes{9, 8}));
         }},
    };
}

// Turns bytes into a command the way a receiver would, with SENDER as the source of the packet.
// The packet is local to this helper, so the returned command has to be usable without it.
std::unique_ptr<NetworkCommand> rebuild(bool server_to_client, const Bytes& bytes, const udpeer::Peer& peer)
{
    auto packet = makePacket(bytes, SENDER);
    if (server_to_client)
        return createServerCommand(packetId(bytes), *packet, peer);
    return createClientCommand(packetId(bytes), *packet, peer);
}

} // namespace

TEST_F(NetworkCommandTest, EveryCommandWritesItsExactBytesAndTheFactoryRebuildsIt)
{
    // Must be declared before the loop, since the rows refer to these objects until the last one
    // has run.
    Sources src;
    for (const Row& row : rows(src))
    {
        SCOPED_TRACE(row.name);
        auto sent = row.make();
        udpeer::BitStream stream;
        sent->writeToBitstream(stream);
        const Bytes bytes = bytesOf(stream);
        // The later steps work on these bytes, so a mismatch stops here. As a fatal assertion it
        // ends the whole test, and the rows after it are not run.
        ASSERT_EQ(bytes, row.expected());

        auto rebuilt = rebuild(row.server_to_client, bytes, peer_);
        ASSERT_NE(rebuilt, nullptr);
        row.check(*rebuilt);
        // Written again it is the same message.
        udpeer::BitStream again;
        // Compares with the bytes first sent, which also covers fields that a row's check leaves
        // out.
        rebuilt->writeToBitstream(again);
        EXPECT_EQ(bytesOf(again), bytes);
        // Client commands speak for the packet's sender, never for anyone else.
        if (auto* client = dynamic_cast<NetworkCommandClient*>(rebuilt.get()))
        {
            // The cast succeeds only for client commands, so rows going from server to client skip
            // this check.
            EXPECT_EQ(client->getSender(), SENDER);
        }
        // A command is rebuilt only by the factory of its direction.
        EXPECT_EQ(rebuild(!row.server_to_client, bytes, peer_), nullptr);
    }
}

// Both custom commands keep a copy of the payload's bytes from its start,
// whatever the caller read of it or writes to it afterwards, and a packet cut
// short leaves a command's type and payload as they were.
TEST_F(NetworkCommandTest, CustomCommandsKeepTheirOwnCopyOfThePayload)
{
    // Lets one test body serve both custom command classes: make builds either of them, and
    // contents hands back type and payload as plain values that can be compared.
    struct Direction
    {
        const char* name;
        std::function<std::unique_ptr<NetworkCommand>(std::uint8_t, const udpeer::BitStream&)> make;
        std::function<std::pair<std::uint8_t, Bytes>(NetworkCommand&)> contents;
        std::uint8_t id;
    };
    const Direction directions[] = {
        {"server to client",
         [](std::uint8_t type, const udpeer::BitStream& p) {
             return std::make_unique<CustomServerCmd>(type, p);
         },
         [](NetworkCommand& c) {
             auto& cmd = as<CustomServerCmd>(c);
             return std::make_pair(cmd.getType(), bytesOf(cmd.getPayload()));
         },
         TPI_CUSTOM_SERVER_CMD},
        {"client to server",
         [](std::uint8_t type, const udpeer::BitStream& p) {
             return std::make_unique<CustomClientCmd>(type, p);
         },
         [](NetworkCommand& c) {
             auto& cmd = as<CustomClientCmd>(c);
             return std::make_pair(cmd.getType(), bytesOf(cmd.getPayload()));
         },
         TPI_CUSTOM_CLIENT_CMD},
    };
    for (const Direction& d : directions)
    {
        SCOPED_TRACE(d.name);
        udpeer::BitStream source = payloadOf({1, 2, 3});
        std::uint8_t first = 0;
        // Moves the read position past the 1 before the command is built. A copy taken from the
        // read position would hold only 2 and 3.
        ASSERT_TRUE(source.read(first));
        auto cmd = d.make(7, source);
        // Appended after construction. If command and caller shared one buffer, the 4 would turn
        // up in the payload.
        source.write(std::uint8_t(4));
        EXPECT_EQ(d.contents(*cmd), std::make_pair(std::uint8_t(7), Bytes{1, 2, 3}));

        // The cuts end after the id, after the type, and after a count of 40 with no data behind
        // it. The type in them is 9 while the command holds 7, so a reader that stores fields
        // before it has read them all is caught.
        for (const Bytes& cut : {Bytes{d.id}, Bytes{d.id, 9}, Wire().u8(d.id).u8(9).u32(40).bytes()})
        {
            udpeer::BitStream packet(cut.data(), cut.size(), true);
            // Reading directly throws, whereas the factories answer bad input with null. The same
            // command goes through all three cuts, so it must survive each failure.
            EXPECT_THROW(cmd->readFromBitstream(packet), Exception);
            EXPECT_EQ(d.contents(*cmd), std::make_pair(std::uint8_t(7), Bytes{1, 2, 3}));
        }
    }
}

TEST_F(NetworkCommandTest, SimpleCommandsAreTheirIdAlone)
{
    for (std::uint8_t id : {TPI_RESET_GAME, TPI_REQUEST_READY, TPI_READY, TPI_KICK})
    {
        SCOPED_TRACE(int(id));
        SimpleCmd cmd(id);
        udpeer::BitStream stream;
        cmd.writeToBitstream(stream);
        EXPECT_EQ(bytesOf(stream), Bytes{id});
        // Starts without an id of its own, so the value checked below can only have come from the
        // stream.
        SimpleCmd read;
        read.readFromBitstream(stream);
        EXPECT_EQ(read.getId(), id);
        // Recognised by id in the packet loops, never built by a factory.
        EXPECT_EQ(rebuild(true, Bytes{id}, peer_), nullptr);
        EXPECT_EQ(rebuild(false, Bytes{id}, peer_), nullptr);
    }
}

TEST_F(NetworkCommandTest, ReservedAndUnknownIdsGiveNothing)
{
    // 110 and 134 lie just outside the range of ids used in the table, 128 lies inside it but has
    // no command, and 25 is the timestamp marker rather than a command.
    for (std::uint8_t id : {std::uint8_t(128), std::uint8_t(0), std::uint8_t(25), std::uint8_t(110),
                            std::uint8_t(134), std::uint8_t(255)})
    {
        SCOPED_TRACE(int(id));
        // The six bytes after the id make sure that the refusal is due to the id and not to a
        // packet that is too short. For 25 they also provide the four bytes of time and a
        // following id.
        const Bytes bytes{id, 1, 2, 3, 4, 5, 6};
        EXPECT_EQ(rebuild(true, bytes, peer_), nullptr);
        EXPECT_EQ(rebuild(false, bytes, peer_), nullptr);
    }
}

// Every proper prefix of every valid message is refused cleanly: the reader
// stops at the end (the sanitizers watch for reads past it).
TEST_F(NetworkCommandTest, TruncatedPacketsAreRejected)
{
    Sources src;
    for (const Row& row : rows(src))
    {
        SCOPED_TRACE(row.name);
        // The expected bytes are enough here, as no command has to be built or written to get a
        // valid message.
        const Bytes full = row.expected();
        // A packet is at least its id; shorter ones are not handed to a factory.
        const std::size_t shortest = full[0] == 25 ? 6 : 1;
        // Stops one short of the full message. DeleteGameObjectCmd, with an id byte and a 16-bit
        // object id, is 3 bytes long and so is tried at lengths 1 and 2.
        for (std::size_t length = shortest; length < full.size(); ++length)
        {
            Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(length));
            EXPECT_EQ(rebuild(row.server_to_client, cut, peer_), nullptr) << "length " << length;
        }
    }
}

TEST_F(NetworkCommandTest, MalformedFieldsAreRejected)
{
    struct Case
    {
        const char* name;
        bool server_to_client;
        std::uint8_t id; // as the packet loop determined it
        Bytes bytes;
    };
    // Each case breaks one thing in an otherwise plausible message. The string, for example,
    // claims 200 characters with one byte behind it, and message type 9 lies beyond the types 0 to
    // 4 used in the table.
    const std::vector<Case> cases = {
        // A nested count larger than the packet: nothing is allocated for it.
        {"state count beyond the packet", true, 121,
         Wire().u8(25).u32(1).u8(121).u16(3).u32(0xFFFFFFF0).u8(0).bytes()},
        {"payload count beyond the packet", false, 133, Wire().u8(133).u8(1).u32(1000).u8(1).u8(2).bytes()},
        {"init values count beyond the packet", true, 118,
         Wire().u8(25).u32(1).u8(118).u16(1).str("X").u32(64).bytes()},
        {"string length beyond the packet", false, 111, Wire().u8(111).u8(200).u8(0x55).bytes()},
        {"unknown message type", true, 127, Wire().u8(127).u8(9).str("x").bytes()},
        {"timestamp without its time", true, 121, Bytes{25, 1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto packet = makePacket(c.bytes, SENDER);
        // The id is taken from the case and not from the bytes, because the last case is only
        // three bytes long and ends before its inner id.
        const std::uint8_t id = c.id;
        if (c.server_to_client)
            EXPECT_EQ(createServerCommand(id, *packet, peer_), nullptr);
        else
            EXPECT_EQ(createClientCommand(id, *packet, peer_), nullptr);
    }
}

// Calls the reader directly, since a factory chooses the class by id and would treat 120 as a
// different command.
TEST_F(NetworkCommandTest, StateCommandReaderRefusesOtherIds)
{
    udpeer::BitStream stream;
    // Laid out like a state message, with timestamp, object id 3 and a count of zero. Only the 120
    // is wrong, so the exception must come from the id check.
    const Bytes bytes = Wire().u8(25).u32(1).u8(120).u16(3).u32(0).bytes();
    stream.writeBytes(bytes.data(), bytes.size());
    SetGameObjectStateCmd cmd;
    EXPECT_THROW(cmd.readFromBitstream(stream), Exception);
}

TEST_F(NetworkCommandTest, EmptyStateWritesNothing)
{
    GameObject plain; // has no state of any type
    plain.setId(5);
    SetGameObjectStateCmd cmd(plain, OST_BOTH);
    udpeer::BitStream stream;
    cmd.writeToBitstream(stream);
    // Zero bits means that the timestamp, the message id and the object id are left out as well,
    // not just the state.
    EXPECT_EQ(stream.getNumberOfBitsUsed(), 0u);
}

// Asks each command how it wants to be sent and compares reliability, priority and channel with
// the expected values; nothing is sent.
TEST_F(NetworkCommandTest, SendParametersFollowTheTable)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<NetworkCommand>()> make;
        udpeer::Reliability reliability;
        udpeer::Priority priority;
        std::uint8_t channel;
    };
    using R = udpeer::Reliability;
    using P = udpeer::Priority;
    Sources src;
    PatternControllable& controllable = src.controllable;
    PatternObject* object = &src.object;
    const auto sampleObject = [object]() -> PatternObject& { return *object; };
    // The parameters can depend on the content and not only on the class. SetGameObjectStateCmd is
    // unreliable on channel 0 for core state alone, but reliable and ordered on channel 2 as soon
    // as extra state is included.
    const std::vector<Case> cases = {
        {"simple",
         [] {
             // Converts the pointer in two steps, through NetworkCommandClient, so that the path
             // to the common base class is spelled out.
             return std::unique_ptr<NetworkCommand>(
                 std::unique_ptr<NetworkCommandClient>(new SimpleCmd(TPI_READY)));
         },
         R::RELIABLE_ORDERED, P::MEDIUM, 2},
        {"load level", [] { return std::make_unique<LoadLevelCmd>("a", "b"); }, R::RELIABLE_ORDERED,
         P::MEDIUM, 2},
        {"custom server", [] { return std::make_unique<CustomServerCmd>(1, udpeer::BitStream()); },
         R::RELIABLE_ORDERED, P::MEDIUM, 2},
        {"custom client", [] { return std::make_unique<CustomClientCmd>(1, udpeer::BitStream()); },
         R::RELIABLE_ORDERED, P::MEDIUM, 2},
        {"controllable state",
         [&controllable] { return std::make_unique<SetControllableStateCmd>(1, controllable); },
         R::UNRELIABLE, P::HIGH, 0},
        {"core state",
         [sampleObject] { return std::make_unique<SetGameObjectStateCmd>(sampleObject(), OST_CORE); },
         R::UNRELIABLE, P::LOW, 0},
        {"extra state",
         [sampleObject] { return std::make_unique<SetGameObjectStateCmd>(sampleObject(), OST_EXTRA); },
         R::RELIABLE_ORDERED, P::MEDIUM, 2},
        {"both states",
         [sampleObject] { return std::make_unique<SetGameObjectStateCmd>(sampleObject(), OST_BOTH); },
         R::RELIABLE_ORDERED, P::MEDIUM, 2},
        {"input", [] { return std::make_unique<PlayerInputCmd>(PlayerInput(), 1); }, R::UNRELIABLE, P::LOW,
         0},
        {"rcon", [] { return std::make_unique<RconCmd>("x"); }, R::UNRELIABLE, P::LOW, 0},
        {"chat", [] { return std::make_unique<ChatCmd>("x"); }, R::RELIABLE, P::LOW, 0},
        {"name", [] { return std::make_unique<SetPlayerDataCmd>("x", 0, 0); }, R::RELIABLE_ORDERED, P::LOW,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        R reliability{};
        P priority{};
        // No case expects channel 99, so a command that forgets to set its channel fails the
        // comparison.
        std::uint8_t channel = 99;
        // The command is a temporary that is gone after this statement; the results live on in the
        // three variables passed by reference.
        c.make()->getSendParameters(reliability, priority, channel);
        EXPECT_EQ(reliability, c.reliability);
        EXPECT_EQ(priority, c.priority);
        EXPECT_EQ(channel, c.channel);
    }
}
