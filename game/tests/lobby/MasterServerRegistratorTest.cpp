/*
 * Tests the plug-in that keeps a game server listed at the master server, attached to a peer over
 * loopback. Each heartbeat asks the master for a token, and the registrator answers a token with
 * the server's full description. The fixture's master hands out 7, 8, 9 and so on, so the token in
 * a description tells which request it belongs to. Tests step simulated time across the 60-second
 * interval and count what reaches the master, also when it is silent, unknown, left by the server,
 * or imitated by others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "LobbyTestSupport.h"
#include "LogCapture.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerRegistrator.h"
#include "ThrownMessage.h"
#include "udpeer/PongLimiter.h"
#include "udpeer/Statistics.h"

using namespace lobby_test;
using network::master::MasterServerRegistrator;
using network::master::ServerInfo;

namespace
{

// The address is made up and differs from the loopback address the peer uses. Its port, 2006, is
// what the unregister messages below are expected to carry.
ServerInfo someServer()
{
    ServerInfo info;
    info.name_ = "registered";
    info.level_ = "arena";
    info.type_ = "Soccer";
    info.max_players_ = 8;
    info.current_players_ = 1;
    info.version_ = VersionInfo('K', 2, 0);
    info.address_ = udpeer::SystemAddress(0x0A00000A, 2006);
    return info;
}

// The expected datagram, made with ServerInfo's own writer. Comparing with it checks the token,
// the id and that the description arrived unchanged, but not the layout of the fields. The token
// stands before the id here, whereas the unregister message begins with its id.
Bytes serverInfoMessage(std::uint32_t token, const ServerInfo& info)
{
    udpeer::BitStream stream;
    info.writeToBitstream(stream);
    return Wire().u32(token).u8(network::master::MPI_SERVER_INFO).raw(bytesOf(stream)).bytes();
}

// A game server's peer with the registrator, and a master that answers every
// [90] with the next token.
class MasterServerRegistratorTest : public ::testing::Test
{
protected:
    MasterServerRegistratorTest()
    {
        setMasterServer("127.0.0.1", master_.port(), 60);
        // Two bytes are the advertise byte and the id, which is the whole token request. answer_
        // and next_token_ are read for each packet, so a test can silence the master or let it
        // speak again midway.
        master_.onPacket = [this](const udpeer::Packet& p) {
            if (answer_ && p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
                master_.advertise(p.systemAddress,
                                  Wire().u8(network::master::MPI_AUTH_TOKEN).u32(next_token_++).bytes());
        };
        registrator_ = std::make_unique<MasterServerRegistrator>();
        server_.peer.attachPlugin(registrator_.get());
    }
    // The master's answer goes out after the server has had its turn, so the server reads it in a
    // later call. A full exchange of request, token and description takes several calls.
    void pump()
    {
        server_.pump();
        master_.pump();
        stranger_.pump();
    }
    // A beat shows at the master as one token request whether or not it is answered, so this
    // counts beats even while answer_ is false.
    std::size_t heartbeats() const
    {
        return master_.advertised(network::master::MPI_REQUEST_AUTH_TOKEN).size();
    }
    std::vector<Bytes> descriptions() const
    {
        return master_.advertised(network::master::MPI_SERVER_INFO, true);
    }

    LogCapture log_;
    RecordingPeer master_;
    RecordingPeer server_;
    RecordingPeer stranger_;
    // Declared after server_ and so destroyed before it: the registrator can still reach the peer
    // it is attached to when it goes.
    std::unique_ptr<MasterServerRegistrator> registrator_;
    bool answer_ = true;
    // The first request answered gets 7, the next 8.
    std::uint32_t next_token_ = 7;
    SteppedTime time_{[this] { pump(); }};
};

} // namespace

TEST_F(MasterServerRegistratorTest, EveryHeartbeatCarriesTheFullDescription)
{
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    ASSERT_EQ(heartbeats(), 1u);
    ASSERT_EQ(descriptions().size(), 1u);
    EXPECT_EQ(descriptions()[0], serverInfoMessage(7, someServer()));
    EXPECT_EQ(registrator_->getToken(), 7u);
    EXPECT_EQ(registrator_->getMasterServerAddress(), master_.address());
    // The token never reaches the game.
    EXPECT_TRUE(server_.packets.empty());

    // "master_server.heartbeat_interval" is 60: one heartbeat a minute, each
    // answered with exactly one description.
    time_.run(59.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 1u);
    // The clock goes from 59.5 s to 239.5 s and passes the beats at 60, 120 and 180 s, which with
    // the first make four.
    time_.run(180.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 4u);
    const std::vector<Bytes> sent = descriptions();
    ASSERT_EQ(sent.size(), 4u);
    // The fourth token handed out: 7 + 3 = 10.
    EXPECT_EQ(sent[3], serverInfoMessage(10, someServer()));
}

TEST_F(MasterServerRegistratorTest, NewDescriptionsGoOutAtOnceButStartOneHeartbeatTask)
{
    ServerInfo changed = someServer();
    registrator_->setServerInfo(someServer());
    changed.current_players_ = 2;
    registrator_->setServerInfo(changed);
    time_.step(0.5f);
    // One beat for each call, without waiting for the interval. They draw the tokens 7 and 8, and
    // the second description already has the changed player count.
    EXPECT_EQ(heartbeats(), 2u);
    ASSERT_EQ(descriptions().size(), 2u);
    EXPECT_EQ(descriptions()[1], serverInfoMessage(8, changed));

    // Beats at 60 and 120 s bring the count from two to four. Had each call started its own task,
    // there would be six.
    time_.run(120.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 4u);
}

TEST_F(MasterServerRegistratorTest, LostAnswerOnlyDelaysTheDescription)
{
    answer_ = false;
    registrator_->setServerInfo(someServer());
    // Just short of the interval: a request that goes unanswered is not repeated before the next
    // regular beat.
    time_.run(59.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 1u);
    EXPECT_TRUE(descriptions().empty());
    answer_ = true;
    // Up to 61 s, past the beat at 60 s, whose answer brings the description that the first beat
    // could not.
    time_.run(2.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 2u);
    EXPECT_EQ(descriptions().size(), 1u);
}

// A master that does not answer (none runs at the shipped address) is logged
// once, a whole heartbeat interval after the first beat, not at every beat;
// a quick second description before the answer is no silence. Once it
// answers, that is said, and a later silence is told again.
TEST_F(MasterServerRegistratorTest, ASilentMasterIsLoggedOnceUntilItAnswers)
{
    const std::string silent = "the master server at " + master_.address().toString() +
                               " has not answered for 60 s; this server is not listed on the internet.";
    answer_ = false;
    registrator_->setServerInfo(someServer());
    registrator_->setServerInfo(someServer());
    time_.run(59.0f, 1.0f);
    EXPECT_EQ(log_.count(silent), 0u);
    time_.run(300.0f, 1.0f);
    // Two beats from the two calls, then those at 60, 120, 180, 240 and 300 s; the clock stands at
    // 359 s.
    EXPECT_EQ(heartbeats(), 7u);
    EXPECT_EQ(log_.count(silent), 1u) << log_.text();

    answer_ = true;
    // Up to 419 s. The beat at 360 s is answered, which ends the silence.
    time_.run(60.0f, 1.0f);
    EXPECT_EQ(log_.count("the master server at " + master_.address().toString() + " answers again."), 1u);
    EXPECT_EQ(log_.count(silent), 1u);
    answer_ = false;
    // Up to 539 s. The beat at 420 s goes unanswered and the one at 480 s finds a whole interval
    // of silence, so the message comes a second time.
    time_.run(120.0f, 1.0f);
    EXPECT_EQ(log_.count(silent), 2u);
}

TEST_F(MasterServerRegistratorTest, DetachUnregistersAndAReattachedServerBeatsAgain)
{
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    server_.peer.detachPlugin(registrator_.get());
    time_.step(0.5f);
    const std::vector<Bytes> unregister = master_.advertised(network::master::MPI_UNREGISTER_SERVER);
    ASSERT_EQ(unregister.size(), 1u);
    // The id, the last token received and the port of the described address. The token shows the
    // master which registration is meant to end.
    EXPECT_EQ(unregister[0], Wire().u8(93).u32(7).u16(2006).bytes());
    EXPECT_FALSE(registrator_->isHeartbeatRunning());
    // Two intervals without another beat: detaching has stopped the task as well as sent the
    // message.
    time_.run(120.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 1u);

    // Address and token survive: the master is not looked up again (its
    // host setting no longer resolves), and heartbeats run as before.
    setMasterServer("", master_.port(), 60);
    server_.peer.attachPlugin(registrator_.get());
    EXPECT_EQ(registrator_->getToken(), 7u);
    registrator_->setServerInfo(someServer());
    time_.run(121.0f, 1.0f);
    // One beat before the detach, one at once for the new description, and those 60 and 120 s
    // after it.
    EXPECT_EQ(heartbeats(), 4u);
    EXPECT_EQ(descriptions().size(), 4u);
}

TEST_F(MasterServerRegistratorTest, UnknownMasterHostThrowsStartsNothingAndIsRetried)
{
    setMasterServer("", master_.port(), 60);
    EXPECT_EQ(thrownMessage([&] { registrator_->setServerInfo(someServer()); }),
              "Unknown host for master server: ");
    EXPECT_FALSE(registrator_->isHeartbeatRunning());
    time_.run(120.0f, 1.0f);
    // The failed lookup has stored no address, and two intervals of waiting have not changed that.
    EXPECT_EQ(registrator_->getMasterServerAddress(), udpeer::UNASSIGNED);

    // Nobody to unregister from.
    server_.peer.detachPlugin(registrator_.get());
    server_.peer.attachPlugin(registrator_.get());
    time_.step(0.5f);
    EXPECT_TRUE(master_.packets.empty());

    setMasterServer("127.0.0.1", master_.port(), 60);
    // Looks the host up again, so a corrected setting takes effect with the same registrator.
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    EXPECT_EQ(descriptions().size(), 1u);
}

TEST_F(MasterServerRegistratorTest, HeartbeatIntervalOfZeroIsRefused)
{
    // The fixture's constructor had set 60. The interval is read when a description is set, so the
    // zero is seen here and refused before a heartbeat task exists.
    setMasterServer("127.0.0.1", master_.port(), 0);
    EXPECT_EQ(thrownMessage([&] { registrator_->setServerInfo(someServer()); }),
              "master_server.heartbeat_interval must be at least 1 second");
    EXPECT_FALSE(registrator_->isHeartbeatRunning());
}

TEST_F(MasterServerRegistratorTest, TokenFromAnyoneButTheMasterIsDropped)
{
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    stranger_.advertise(server_.address(), Wire().u8(91).u32(666).bytes());
    time_.step(0.5f);

    EXPECT_TRUE(stranger_.packets.empty()); // no description for the stranger
    EXPECT_EQ(registrator_->getMasterServerAddress(), master_.address());
    EXPECT_EQ(registrator_->getToken(), 7u);
    EXPECT_TRUE(server_.packets.empty());
    EXPECT_TRUE(log_.contains("auth token from " + stranger_.address().toString() +
                              ", which is not the master server, dropped."));

    // Heartbeats and the unregister message still go to the master.
    time_.run(60.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 2u);
    server_.peer.detachPlugin(registrator_.get());
    time_.step(0.5f);
    // Exactly one, and it bears 8, the token of the second beat. The stranger's 666 was never
    // taken over.
    ASSERT_EQ(master_.advertised(network::master::MPI_UNREGISTER_SERVER).size(), 1u);
    EXPECT_EQ(master_.advertised(network::master::MPI_UNREGISTER_SERVER)[0],
              Wire().u8(93).u32(8).u16(2006).bytes());
}

TEST_F(MasterServerRegistratorTest, MasterNoticesAreAbsorbedAndEverythingElsePasses)
{
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    const udpeer::SystemAddress master = master_.address();
    const udpeer::SystemAddress other = stranger_.address();
    struct Case
    {
        Bytes bytes;
        udpeer::SystemAddress sender;
        bool absorbed;
    };
    // Connection notices are absorbed only when they come from the master, and so is its token
    // message, even one cut short. The advertise byte alone and the empty packet check that the
    // length is looked at before the bytes are read.
    const Case cases[] = {
        {{udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION}, master, true},
        {{udpeer::ID_NOTICE_DISCONNECTION}, master, true},
        {{udpeer::ID_NOTICE_CONNECTION_LOST}, master, true},
        {{udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION}, other, false},
        {{udpeer::ID_NOTICE_DISCONNECTION}, other, false},
        {{udpeer::ID_NOTICE_ADVERTISE, network::master::MPI_MESSAGE, 0}, master, false},
        {{udpeer::ID_NOTICE_ADVERTISE}, master, false},
        {{}, master, false},
        {{udpeer::ID_NOTICE_ADVERTISE, network::master::MPI_AUTH_TOKEN, 1, 2}, master, true}, // short token
        {{115, 1, 2}, master, false},
    };
    // Kept to show below that not one of the cases sets off a description.
    const std::size_t described = descriptions().size();
    for (const Case& c : cases)
    {
        udpeer::Packet packet(std::uint32_t(c.bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.end(), packet.data);
        packet.systemAddress = c.sender;
        // The packet is handed straight to the plug-in, past the socket, so the test can choose
        // the sender and even send no bytes at all.
        const bool absorbed = registrator_->onReceive(&server_.peer, &packet) == udpeer::PluginResult::STOP;
        EXPECT_EQ(absorbed, c.absorbed) << c.bytes.size() << " bytes from " << c.sender;
    }
    time_.step(0.5f);
    EXPECT_EQ(descriptions().size(), described);
    // The four bytes are the advertise byte, the id and two of the token; a whole message has six.
    EXPECT_TRUE(log_.contains("auth token of 4 bytes from " + master.toString() + " is short, dropped."));
    EXPECT_EQ(registrator_->getToken(), 7u);
}

TEST_F(MasterServerRegistratorTest, DestroyingAnAttachedRegistratorUnregistersIt)
{
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    // Destroyed while still attached. The peer lives on and is pumped past the next beat at 60 s,
    // so a task left behind would run on a dead object or show as a second heartbeat.
    registrator_.reset();
    time_.run(61.0f, 1.0f);
    EXPECT_EQ(master_.advertised(network::master::MPI_UNREGISTER_SERVER).size(), 1u);
    EXPECT_EQ(heartbeats(), 1u);
}

// The master's address can be forged: of the tokens that come from it, a
// few distinct ones are answered for each heartbeat sent and the rest are
// dropped; tokens beyond the heartbeats sent and short ones are logged within
// the peer's bound on complaints.
TEST_F(MasterServerRegistratorTest, TheMastersAddressGetsAFewDescriptionsPerHeartbeatAndABoundedLog)
{
    std::uint32_t tick = 5000;
    // Held by reference, so moving tick on later moves the peer's clock. Until then the clock
    // stands still and the bound on complaints is not renewed.
    server_.peer.setClock([&] { return tick; });
    // The server's socket takes them in order: once the marker is in, all were.
    const auto sendAndWait = [&](const std::vector<Bytes>& datagrams) {
        // The marker as the application sees it, with the advertise byte in front. The registrator
        // lets MPI_MESSAGE pass, so it turns up in server_.packets. advertise() adds that first
        // byte itself, which is why it is left out when sending.
        const Bytes marker = {udpeer::ID_NOTICE_ADVERTISE, network::master::MPI_MESSAGE};
        server_.clear();
        for (const Bytes& d : datagrams)
            master_.advertise(server_.address(), d);
        master_.advertise(server_.address(), Bytes(marker.begin() + 1, marker.end()));
        // Real time, since the datagrams travel through real sockets. Simulated time stands still
        // during the wait, so no heartbeat falls due in the middle of the flood.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::find(server_.packets.begin(), server_.packets.end(), marker) == server_.packets.end() &&
               std::chrono::steady_clock::now() < end)
        {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(server_.packets.back(), marker);
        time_.step(0.5f);
    };
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    ASSERT_EQ(descriptions().size(), 1u);

    std::vector<Bytes> tokens;
    // i / 2 sends each token twice: 900, 900, 901, 901 and so on up to 924. That is 25 distinct
    // ones, and a repeat must not be answered again.
    for (int i = 0; i < 50; ++i)
        tokens.push_back(Wire().u8(network::master::MPI_AUTH_TOKEN).u32(900 + i / 2).bytes());
    // An ASSERT inside the lambda returns from the lambda only; this wrapper makes it end the
    // test.
    ASSERT_NO_FATAL_FAILURE(sendAndWait(tokens));
    const std::vector<Bytes> sent = descriptions();
    // The genuine token 7 has used one place of the allowance, so the forged ones share the rest.
    // sent[0] belongs to 7, sent[1] to 900 and sent[2] to 901.
    ASSERT_EQ(sent.size(), MasterServerRegistrator::TOKENS_PER_HEARTBEAT);
    for (std::uint32_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], serverInfoMessage(900 + i - 1, someServer()));
    EXPECT_EQ(registrator_->getToken(), 7u) << "the first after the beat is kept";
    EXPECT_EQ(log_.count("more auth tokens from the master server's address " + master_.address().toString() +
                         " than heartbeats asked for; someone may be sending in its name."),
              1u)
        << log_.text();

    // Moves the peer's clock on, so that the complaint about the first flood does not use up the
    // bound for the one expected next.
    tick += 10000;
    ASSERT_NO_FATAL_FAILURE(
        sendAndWait(std::vector<Bytes>(50, Wire().u8(network::master::MPI_AUTH_TOKEN).u8(1).bytes())));
    EXPECT_EQ(log_.count("is short, dropped."), 1u) << log_.text();
    EXPECT_EQ(descriptions().size(), MasterServerRegistrator::TOKENS_PER_HEARTBEAT);

    // The next heartbeat's token is answered, once.
    time_.run(60.0f, 1.0f);
    EXPECT_EQ(heartbeats(), 2u);
    // The new beat renews the allowance, but the master sends one token for it, so one description
    // is added.
    ASSERT_EQ(descriptions().size(), MasterServerRegistrator::TOKENS_PER_HEARTBEAT + 1);
    EXPECT_EQ(descriptions().back(), serverInfoMessage(8, someServer()));
    EXPECT_EQ(registrator_->getToken(), 8u);
}

// Forged tokens that wait in the server's socket when a heartbeat leaves are
// read before the master's answer: the master's token is answered too.
TEST_F(MasterServerRegistratorTest, ForgedTokensAheadOfTheMastersLeaveItsTokenAnswered)
{
    registrator_->setServerInfo(someServer());
    time_.run(60.0f, 1.0f);
    // The second beat is still due after these 60 steps and leaves in the next one. The forged
    // tokens sent now are therefore already waiting in the socket when it goes out.
    ASSERT_EQ(heartbeats(), 1u);
    ASSERT_EQ(descriptions().size(), 1u);
    for (std::uint32_t forged : {500u, 501u, 502u})
        master_.advertise(server_.address(), Wire().u8(network::master::MPI_AUTH_TOKEN).u32(forged).bytes());
    time_.run(1.0f, 1.0f);
    ASSERT_EQ(heartbeats(), 2u);
    const std::vector<Bytes> sent = descriptions();
    // Searched for anywhere in the list, because descriptions for forged tokens may stand before
    // it.
    EXPECT_NE(std::find(sent.begin(), sent.end(), serverInfoMessage(8, someServer())), sent.end())
        << sent.size() << " descriptions";
    // One for the first beat, and at most a full allowance for the second.
    EXPECT_LE(sent.size(), 1 + MasterServerRegistrator::TOKENS_PER_HEARTBEAT);
}

// A forger of the master's address who spends the peer's bound on what the
// master may send, its clock held in one second: the next heartbeat's token
// still comes through, as an answer the peer asked for.
TEST_F(MasterServerRegistratorTest, AFloodOfForgedTokensLeavesTheNextHeartbeatsTokenServed)
{
    server_.peer.setUnconnectedOnlyFromAdvertised(true);
    // The clock never moves, so a bound that the flood has used up stays used up when the next
    // heartbeat comes.
    server_.peer.setClock([] { return std::uint32_t(5000); });
    registrator_->setServerInfo(someServer());
    time_.step(0.5f);
    ASSERT_EQ(descriptions().size(), 1u);
    // Counts datagrams as the peer receives them. The packets handed to the application could not
    // serve here, since the registrator absorbs tokens from the master's address.
    const auto read = [&] {
        udpeer::Statistics s;
        server_.peer.getStatistics(udpeer::UNASSIGNED, s);
        return s.datagramsReceived;
    };
    const std::uint64_t before = read();
    // Twice the bound, so that it is certainly spent.
    const unsigned forged = 2 * udpeer::PongLimiter::HEARD_IN_TOTAL;
    for (unsigned i = 0; i < forged; ++i)
        master_.advertise(server_.address(), Wire().u8(network::master::MPI_AUTH_TOKEN).u32(666).bytes());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read() < before + forged && std::chrono::steady_clock::now() < end)
        time_.step(0.5f);
    // The whole flood must have been read before the next beat, or the test would not show that
    // the bound was spent first.
    ASSERT_EQ(read(), before + forged);

    time_.run(60.0f, 1.0f);
    ASSERT_EQ(heartbeats(), 2u);
    // Token 8 is the genuine answer to the second beat; a description for the forged 666 in its
    // place would fail the comparison.
    EXPECT_EQ(descriptions().back(), serverInfoMessage(8, someServer()));
}
