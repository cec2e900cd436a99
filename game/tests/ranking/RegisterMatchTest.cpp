#include "RankingTestSupport.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "Exception.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ranking/RankingProtocol.h"
#include "ranking/RegisterMatch.h"
#include "RegisteredFpGroup.h"
#include "network/VersionInfo.h"
#include "udpeer/Packet.h"

using namespace ranking_test;
using network::ranking::RegisterMatch;
using Seen = std::vector<std::string>;

namespace
{

// Both outcomes go into the one list outcome_, in order of arrival, so comparing it with a single
// entry proves both the right result and that nothing else was announced.
class RegisterMatchTest : public RankingExchangeTest
{
protected:
    // Starts a registration with the ids 11 and 22 and records what it
    // announces; alive() tells whether it still exists.
    RegisterMatch* start()
    {
        // No owner is kept for this object. Once connect() has succeeded, the request is expected
        // to end its own life, and the tests check that through alive() instead of deleting it.
        auto* request = new RegisterMatch(11, 22);
        request->addObserver(
            [this, request] { outcome_.push_back("id " + std::to_string(request->getMatchId())); },
            network::ranking::RME_MATCH_ID, group_);
        // The failure text arrives as an untyped pointer to a std::string. push_back stores a
        // copy, so outcome_ does not depend on how long the sender keeps the string.
        request->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                                 outcome_.push_back(*static_cast<std::string*>(data));
                             }),
                             network::ranking::RME_FAILED, group_);
        request->connect();
        return request;
    }

    // Runs until the registration announced something, then one step more,
    // after which it must be gone.
    void runToTheEnd(StandInRankingServer* server)
    {
        // A failed ASSERT leaves only this helper, not the calling test. The caller then goes on
        // to compare outcome_, which is still empty and fails there as well.
        ASSERT_TRUE(stepUntil([&] { return !outcome_.empty(); },
                              [&] {
                                  // The server is null in the cases where nobody listens, and then
                                  // only the client side is stepped.
                                  if (server)
                                      server->pump();
                              }));
        Scheduler::instance().update(0.01f);
        EXPECT_FALSE(alive());
        // Nothing more comes, whatever the connection still does.
        stepUntil([] { return false; },
                  [&] {
                      if (server)
                          server->pump();
                  },
                  30);
    }
};

} // namespace

TEST_F(RegisterMatchTest, SendsTheRankingIdsAndTakesTheMatchId)
{
    // The server has to exist before the settings are written, because its port is only known from
    // the object.
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    server.onPacket = [&](const udpeer::Packet& p) {
        if (p.data[0] == network::ranking::RPI_REGISTER_MATCH)
        {
            server.send(Wire().u8(network::ranking::RPI_MATCH_REGISTERED).u32(0x12345678u).bytes(),
                        p.systemAddress);
            // The ranking server hangs up at once: its notice must not
            // count as a second outcome.
            server.peer.closeConnection(p.systemAddress, true);
        }
    };
    start();
    runToTheEnd(&server);
    // 0x12345678 is 305419896 in decimal. The single entry also shows that the hang-up right after
    // the answer was not announced as a failure.
    EXPECT_EQ(outcome_, Seen{"id 305419896"});
    // The recorded packet includes its id byte: 101, followed by the two ids as 32-bit values in
    // the order given to the constructor.
    EXPECT_EQ(server.received(network::ranking::RPI_REGISTER_MATCH),
              std::vector<Bytes>{Wire().u8(101).u32(11).u32(22).bytes()});
}

TEST_F(RegisterMatchTest, EveryFailureIsAnnouncedOnceAndEndsTheRequest)
{
    struct Case
    {
        const char* what;
        char server_type; // 0: no server, hosts that do not resolve
        int answer;       // the stand-in's answer to 101: a packet id, -1 hang up, -2 nothing
        bool foreign_key; // ranking.pub holds another server's key
        std::string expected;
        bool no_hosts = false; // an empty host list
    };
    const Case cases[] = {
        {"refused", 'R', network::ranking::RPI_LOGON_REFUSED, false, "Authorization failed."},
        {"hung up", 'R', -1, false, "Connection to authentication server closed unexpectedly."},
        {"match id missing", 'R', network::ranking::RPI_MATCH_REGISTERED, false,
         "Malformed answer of the ranking server."},
        {"a game server", 'K', -2, false, "Target server is not a valid authentication server."},
        {"two hosts unreachable", 0, -2, false, "Failed to contact authentication server."},
        {"key out of date", 'R', -2, true, "Our public key stored for the ranking server is out of date."},
        {"no hosts configured", 0, -2, false, "Failed to contact authentication server.", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The list belongs to the fixture and would otherwise carry the previous case's
        // announcement into this one, which would also end the waiting at once.
        outcome_.clear();
        // Created anew for each case and destroyed at its end. It stays null when server_type is
        // 0, which runToTheEnd() accepts.
        std::unique_ptr<StandInRankingServer> server;
        if (c.server_type)
        {
            server = std::make_unique<StandInRankingServer>(keys_, VersionInfo(c.server_type, 1, 0));
            setRankingServers({"127.0.0.1"}, {server->port()});
            server->onPacket = [&](const udpeer::Packet& p) {
                if (p.data[0] != network::ranking::RPI_REGISTER_MATCH || c.answer == -2)
                    return;
                // An answer of 0 or more is sent as a packet of just that one byte. For
                // RPI_MATCH_REGISTERED this means the match id is missing, which gives the
                // malformed case.
                if (c.answer == -1)
                    server->peer.closeConnection(p.systemAddress, true);
                else
                    server->send(Bytes{std::uint8_t(c.answer)}, p.systemAddress);
            };
        }
        else if (c.no_hosts)
            setRankingServers({}, {});
        else
            setRankingServers({"", ""}, {4000, 4001});
        // The foreign key replaces ranking.pub only after the server was built with keys_ and
        // before start() connects, so the two sides disagree about the key.
        RankingKeys other;
        if (c.foreign_key)
            other.writePublicKey();
        start();
        runToTheEnd(server.get());
        EXPECT_EQ(outcome_, Seen{c.expected});
        // Puts the fixture's own key back, so that a foreign key does not leak into the next case.
        keys_.writePublicKey();
    }
    EXPECT_TRUE(log_.contains("ERROR : Malformed match registration from ranking server 127.0.0.1:"));
    // Each unreachable host was tried once.
    EXPECT_EQ(log_.count("Connect() call failed for :4000\n"), 1u);
    EXPECT_EQ(log_.count("Connect() call failed for :4001\n"), 1u);
}

// An empty packet has no id to look at: it is not the exchange's, and nothing
// is read from it.
TEST_F(RegisterMatchTest, AnEmptyPacketIsNotTaken)
{
    // This request lives on the stack and is never connected; the packet is handed straight to
    // handlePacket().
    RegisterMatch request(1, 2);
    udpeer::Packet empty(0);
    EXPECT_FALSE(request.handlePacket(&empty));
    EXPECT_TRUE(outcome_.empty());
}

TEST_F(RegisterMatchTest, ASilentRankingServerTimesOut)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    start();
    // The server sets no onPacket handler, so it records the request but sends no answer. Waiting
    // for the arrival makes sure that the time added below is spent waiting for the answer and not
    // for the connection.
    ASSERT_TRUE(stepUntil([&] { return !server.received(network::ranking::RPI_REGISTER_MATCH).empty(); },
                          [&] { server.pump(); }));
    // Stops one second short of the limit, where nothing may be announced yet. The next update
    // adds two seconds and so ends one second past it.
    Scheduler::instance().update(network::ranking::RANKING_ANSWER_TIMEOUT - 1.0f);
    EXPECT_TRUE(outcome_.empty());
    Scheduler::instance().update(2.0f);
    EXPECT_EQ(outcome_, Seen{"The ranking server did not answer the match registration."});
    Scheduler::instance().update(0.01f);
    EXPECT_FALSE(alive());
}

TEST_F(RegisterMatchTest, AConnectThatCannotStartLeavesTheRequestToItsCreator)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> hosts;
        std::vector<unsigned> ports;
        bool key_file;
    };
    const Case cases[] = {
        {"no key file", {"127.0.0.1"}, {4000}, false},
        {"port out of range", {"127.0.0.1"}, {70000}, true},
        {"lists of different length", {"127.0.0.1", "127.0.0.1"}, {4000}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        setRankingServers(c.hosts, c.ports);
        if (!c.key_file)
            std::filesystem::remove("ranking.pub");
        // The unique_ptr deletes the request after the exception. If a failed connect() also
        // deleted it, it would be destroyed twice.
        auto request = std::make_unique<RegisterMatch>(11, 22);
        EXPECT_THROW(request->connect(), Exception);
        keys_.writePublicKey();
    }
    // Only the port list is replaced, and the key file is back in place, so the exception comes
    // from the port. The highest UDP port is 65535.
    GlobalParameters::instance().set<std::vector<unsigned>>("ranking_server.ports", {70000});
    RegisterMatch request(1, 2);
    try
    {
        request.connect();
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getMessage(), "ranking_server.ports holds 70000, which is no UDP port");
    }
}

TEST_F(RegisterMatchTest, TheShippedSettingsNameAPortForEveryHost)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "OMBREL_SOURCE_DIR is not set";
    GlobalParameters& p = GlobalParameters::instance();
    // Loads the real server configuration from the source tree into the same global parameters
    // that the other tests fill by hand.
    ASSERT_TRUE(p.loadParameters(std::string(source) + "/config_server.xml"));
    const auto& hosts = *p.get<std::vector<std::string>>("ranking_server.hosts");
    const auto& ports = *p.get<std::vector<unsigned>>("ranking_server.ports");
    EXPECT_FALSE(hosts.empty());
    // A host without a port, or the reverse, would make connect() throw, as the case with lists of
    // different length shows.
    EXPECT_EQ(hosts.size(), ports.size());
}
