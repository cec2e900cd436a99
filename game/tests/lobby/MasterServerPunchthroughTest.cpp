/*
 * Runs the punch-through plug-in on a client peer over loopback, with three recording peers in the
 * parts of master server, game server and stranger. A typical test makes the direct attempt fail
 * with a hand-made notice, answers the plug-in's token request as the master, and then connects to
 * the client as facilitator. Stepping time_ drives pump(), which drains the client into app_
 * before it serves the other peers. What lands in app_ is what the plug-in let through to the
 * game.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Exception.h"
#include "LobbyTestSupport.h"
#include "LogCapture.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerPunchthrough.h"

using namespace lobby_test;
using network::master::MasterServerPunchthrough;

namespace
{

// Nothing listens there: a direct attempt towards it never succeeds.
constexpr std::uint16_t DEAD_PORT = 1;
// Four different bytes, so a request that carried them in another order would not compare equal.
constexpr std::uint32_t TOKEN = 0x0A0B0C0Du;

class MasterServerPunchthroughTest : public ::testing::Test
{
protected:
    MasterServerPunchthroughTest()
    {
        // The members are built before this body runs, so master_ already has its port. The
        // settings must name it before a test lets the plug-in fall back on the master.
        setMasterServer("127.0.0.1", master_.port());
        server_.peer.setMaximumIncomingConnections(4);
        stranger_.peer.setMaximumIncomingConnections(4);
        // As the client program sets its peer up for a punch-through: the
        // server and the master as facilitator.
        client_.setMaximumIncomingConnections(1);
        client_.startup(2, 0);
        plugin_ = MasterServerPunchthrough::create(&client_);
    }

    udpeer::SystemAddress clientAddress() const
    {
        return udpeer::SystemAddress(loopbackBinary(), client_.getInternalAddress().port);
    }

    // Copies each packet before it is given back to the peer. app_ and app_senders_ grow together,
    // so one index serves both. The plug-in works inside receive(), and an exception from there
    // leaves pump() at once, before the other peers have had their turn.
    void pump()
    {
        while (udpeer::Packet* p = client_.receive())
        {
            app_.emplace_back(p->data, p->data + p->length);
            app_senders_.push_back(p->systemAddress);
            client_.deallocatePacket(p);
        }
        master_.pump();
        server_.pump();
        stranger_.pump();
    }

    // Steps until done() holds; false when it never did within the bound.
    bool stepUntil(const std::function<bool()>& done, float dt = 0.0625f, int max_steps = 400)
    {
        // done() is asked before the first step, so a condition that already holds costs no time.
        // With the defaults the bound is 400 * 0.0625 = 25 simulated seconds.
        for (int i = 0; i < max_steps && !done(); ++i)
            time_.step(dt);
        return done();
    }

    // A connection notice as the peer makes it about system.
    void notice(std::uint8_t id, const udpeer::SystemAddress& system)
    {
        // The packet holds the id alone; its systemAddress says which connection is meant. It goes
        // into the client's own queue, so the plug-in meets it in receive() like a notice the peer
        // made itself.
        udpeer::Packet* p = client_.allocatePacket(1);
        p->data[0] = id;
        p->systemAddress = system;
        client_.pushBackPacket(p, true);
    }

    // Searches everything received since the fixture was built, since app_ is never cleared. An
    // empty packet has no id byte and is skipped.
    bool appGot(std::uint8_t id, const udpeer::SystemAddress& from) const
    {
        for (std::size_t i = 0; i < app_.size(); ++i)
            if (!app_[i].empty() && app_[i][0] == id && app_senders_[i] == from)
                return true;
        return false;
    }

    // Direct attempt at a dead port, which fails: the plug-in falls back on
    // the master server.
    void failDirectAttempt()
    {
        // The two arguments part the ways: the direct attempt goes to DEAD_PORT, while the address
        // with the server's real port is kept for the punch-through request.
        plugin_->connect(server_.address(), DEAD_PORT);
        const udpeer::SystemAddress direct(loopbackBinary(), DEAD_PORT);
        // Ends the real attempt, so that the hand-made notice below is what reports the failure
        // and the test need not wait for the peer to give up.
        client_.closeConnection(direct, false);
        notice(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED, direct);
        // Done once the master has seen the token request. A failed ASSERT leaves this helper
        // only; the calling test goes on.
        ASSERT_TRUE(stepUntil(
            [this] { return !master_.advertised(network::master::MPI_REQUEST_AUTH_TOKEN).empty(); }));
    }

    // The answer starts at the master's message id, since advertise() puts the advertise byte in
    // front itself. The step afterwards gives the client time to read it.
    void answerToken(const Bytes& answer)
    {
        master_.advertise(clientAddress(), answer);
        time_.step(0.0625f);
    }

    // A punch-through request carries its four-byte token before the id, and the second argument
    // asks for messages of that form.
    std::size_t punchRequests() const
    {
        return master_.advertised(network::master::MPI_REQUEST_PUNCHTHROUGH, true).size();
    }

    // Declared first, so it exists before the peers and is destroyed after them.
    LogCapture log_;
    RecordingPeer master_;
    RecordingPeer server_;
    RecordingPeer stranger_;
    udpeer::Peer client_;
    // Never deleted by the fixture: the plug-in ends itself when its job is done. Tests use the
    // pointer just to start the connection, because it may be stale afterwards.
    MasterServerPunchthrough* plugin_ = nullptr;
    std::vector<Bytes> app_;
    std::vector<udpeer::SystemAddress> app_senders_;
    SteppedTime time_{[this] { pump(); }};
};

} // namespace

TEST_F(MasterServerPunchthroughTest, DirectConnectionSucceedsWithoutTheMasterAndEndsThePlugin)
{
    plugin_->connect(server_.address(), server_.port());
    ASSERT_TRUE(
        stepUntil([this] { return appGot(udpeer::ID_NOTICE_CONNECTION_ACCEPTED, server_.address()); }));
    // Six more seconds, in which a fallback that was still pending would show up at the master.
    time_.run(6.0f, 0.5f);
    EXPECT_TRUE(master_.packets.empty());

    // Its job done, the plug-in no longer stands between the peer and the
    // game: a later incoming connection reaches the application.
    stranger_.peer.connect("127.0.0.1", clientAddress().port);
    EXPECT_TRUE(
        stepUntil([this] { return appGot(udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION, stranger_.address()); }));
}

TEST_F(MasterServerPunchthroughTest, FailedDirectAttemptIsBroughtThroughByTheMaster)
{
    failDirectAttempt();
    EXPECT_TRUE(app_.empty()) << "the first failure is the plug-in's own";
    EXPECT_TRUE(log_.contains("Direct connect failed. Attempting NAT punchthrough...\n"));

    answerToken(Wire().u8(network::master::MPI_AUTH_TOKEN).u32(TOKEN).bytes());
    ASSERT_TRUE(stepUntil([this] { return punchRequests() > 0; }));
    // Eleven bytes: four of token, one of id, four of address and two of port. The port is the
    // server's real one, not the DEAD_PORT of the direct attempt.
    const Bytes expected = Wire()
                               .u32(TOKEN)
                               .u8(network::master::MPI_REQUEST_PUNCHTHROUGH)
                               .u32(loopbackBinary())
                               .u16(server_.port())
                               .bytes();
    EXPECT_EQ(master_.advertised(network::master::MPI_REQUEST_PUNCHTHROUGH, true).front(), expected);

    // The master, as facilitator, connects after the first repeat.
    time_.step(0.5f);
    // The first request alone does not prove repetition; a second one shows that the plug-in keeps
    // asking until the facilitator comes.
    ASSERT_GE(punchRequests(), 2u);
    master_.peer.connect("127.0.0.1", clientAddress().port);
    ASSERT_TRUE(
        stepUntil([this] { return appGot(udpeer::ID_NOTICE_CONNECTION_ACCEPTED, server_.address()); }));
    EXPECT_FALSE(appGot(udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION, master_.address()))
        << "the facilitator's connection never reaches the game";

    // The facilitator is let go, the game connection stays, and the
    // punch-through request is repeated no more.
    const std::size_t sent = punchRequests();
    // Server and facilitator are both connected for a while. The count falling to one means that
    // one has gone, and the checks below tell which.
    ASSERT_TRUE(stepUntil([this] { return client_.numberOfConnections() == 1; }));
    // At one request every half second, six seconds would show a repeat that had not been stopped.
    time_.run(6.0f, 0.5f);
    EXPECT_EQ(punchRequests(), sent);
    EXPECT_TRUE(client_.isConnected(server_.address()));
    EXPECT_FALSE(client_.isConnected(master_.address(), true));
}

TEST_F(MasterServerPunchthroughTest, FailureAfterTheFallbackReachesTheApplication)
{
    failDirectAttempt();
    // The first notice was about DEAD_PORT and was absorbed. This one bears the server's own
    // address, so it ends the fallback itself and the game has to hear of it.
    notice(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED, server_.address());
    time_.step(0.0625f);
    ASSERT_EQ(app_.size(), 1u);
    EXPECT_EQ(app_.front(), Bytes{udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED});
    EXPECT_EQ(app_senders_.front(), server_.address());
}

TEST_F(MasterServerPunchthroughTest, OnlyTheMasterIsTakenAsFacilitator)
{
    // Before the master was asked, and while it is awaited.
    struct Case
    {
        const char* when;
        bool asked;
    };
    for (const Case& c : {Case{"before the request", false}, Case{"during the request", true}})
    {
        SCOPED_TRACE(c.when);
        // In the first round connect() has not been called at all: the plug-in merely sits on the
        // peer and must still refuse the stranger.
        if (c.asked)
        {
            failDirectAttempt();
            answerToken(Wire().u8(network::master::MPI_AUTH_TOKEN).u32(TOKEN).bytes());
            ASSERT_TRUE(stepUntil([this] { return punchRequests() > 0; }));
        }
        // Both rounds share the fixture. Without this, the disconnection notice of the first round
        // would satisfy the wait of the second.
        stranger_.clear();
        stranger_.peer.connect("127.0.0.1", clientAddress().port);
        ASSERT_TRUE(stepUntil([this] {
            for (const Bytes& p : stranger_.packets)
                if (!p.empty() && p[0] == udpeer::ID_NOTICE_DISCONNECTION)
                    return true;
            return false;
        }));
        EXPECT_FALSE(appGot(udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION, stranger_.address()));
        EXPECT_TRUE(log_.contains("Ignoring incoming connection from " + stranger_.address().toString()));
        EXPECT_FALSE(server_.peer.isConnected(clientAddress(), true)) << "no punch-through for a stranger";
    }
}

TEST_F(MasterServerPunchthroughTest, UnansweredPunchthroughRequestIsSentTenTimesThenReportsFailure)
{
    failDirectAttempt();
    answerToken(Wire().u8(network::master::MPI_AUTH_TOKEN).u32(TOKEN).bytes());
    // Ten requests half a second apart take 4.5 s and the failure comes half a second later, so 8
    // s leave room for an eleventh to show.
    time_.run(8.0f, 0.25f);
    EXPECT_EQ(punchRequests(), 10u);
    EXPECT_TRUE(log_.contains("Could not connect."));
}

TEST_F(MasterServerPunchthroughTest, BadTokensStartNoPunchthrough)
{
    failDirectAttempt();
    // A token from anyone but the master, then one cut short by the master.
    stranger_.advertise(clientAddress(), Wire().u8(network::master::MPI_AUTH_TOKEN).u32(TOKEN).bytes());
    time_.step(0.0625f);
    // The id and a single byte where the token needs four.
    answerToken(Bytes{network::master::MPI_AUTH_TOKEN, 0x01});
    // Long enough for several half-second repeats, had either token started a punch-through.
    time_.run(2.0f, 0.25f);
    EXPECT_EQ(punchRequests(), 0u);
    EXPECT_TRUE(log_.contains("short auth token from master server"));
}

TEST_F(MasterServerPunchthroughTest, FacilitatorLeavingBeforeTheServerAnswersIsAFailure)
{
    // A server that never answers, at both ports.
    plugin_->connect(udpeer::SystemAddress(loopbackBinary(), DEAD_PORT + 1), DEAD_PORT);
    const udpeer::SystemAddress direct(loopbackBinary(), DEAD_PORT);
    client_.closeConnection(direct, false);
    notice(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED, direct);
    ASSERT_TRUE(
        stepUntil([this] { return !master_.advertised(network::master::MPI_REQUEST_AUTH_TOKEN).empty(); }));
    answerToken(Wire().u8(network::master::MPI_AUTH_TOKEN).u32(TOKEN).bytes());
    master_.peer.connect("127.0.0.1", clientAddress().port);
    // The facilitator's connection is kept from the application, so the log is where the test can
    // see that it was accepted.
    ASSERT_TRUE(stepUntil([this] { return log_.contains("incoming facilitator connection"); }));
    // While the server has yet to answer, the master is asked no more.
    const std::size_t sent = punchRequests();
    // Room for six half-second repeats, had the request gone on.
    time_.run(3.0f, 0.5f);
    EXPECT_EQ(punchRequests(), sent);

    master_.peer.closeConnection(clientAddress(), true);
    try
    {
        // The condition never holds, so this steps through 100 * 0.0625 = 6.25 s unless something
        // throws. The exception is expected to come out of receive() and pump() and through the
        // stepping; FAIL() is reached only if it does not.
        stepUntil([] { return false; }, 0.0625f, 100);
        FAIL() << "the facilitator's departure went unreported";
    }
    catch (Exception& e)
    {
        EXPECT_EQ(e.getMessage(), "Failed to connect to server.");
    }
}

TEST_F(MasterServerPunchthroughTest, UnknownMasterHostIsRaisedFromTheReceive)
{
    // Set after the plug-in was created, and still effective: the host is looked up when the
    // fallback begins.
    setMasterServer("", master_.port());
    plugin_->connect(server_.address(), DEAD_PORT);
    const udpeer::SystemAddress direct(loopbackBinary(), DEAD_PORT);
    client_.closeConnection(direct, false);
    notice(udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED, direct);

    std::string raised;
    // pump() is called directly so the exception can be caught around each single call. Three
    // tries are allowed because the test does not fix which receive raises it; the loop ends with
    // the first.
    for (int i = 0; i < 3 && raised.empty(); ++i)
    {
        try
        {
            pump();
        }
        catch (Exception& e)
        {
            raised = e.getMessage();
        }
    }
    EXPECT_EQ(raised, "Unknown host for master server: ");
    EXPECT_TRUE(app_.empty()) << "the failure that started the fallback stays the plug-in's";
    pump(); // raised once only
}
