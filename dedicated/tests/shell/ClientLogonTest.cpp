#include "RankingTestSupport.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ClientLogon.h"
#include "Exception.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "Md5.h"
#include "ranking/RankingProtocol.h"
#include "RegisteredFpGroup.h"
#include "network/BitstreamEncodings.h"
#include "network/VersionInfo.h"

using namespace ranking_test;
using network::ranking::ClientLogon;
using Seen = std::vector<std::string>;

namespace
{

class ClientLogonTest : public RankingExchangeTest
{
protected:
    // Starts a logon and records what it announces; alive() tells whether
    // it still exists.
    ClientLogon* start(const std::string& name = "operator", const std::string& digest = md5Hex("secret"))
    {
        // No smart pointer holds the logon: once connected it must end itself after its outcome,
        // which runToTheEnd() checks through alive(). Callers must not delete it.
        auto* logon = new ClientLogon(name, digest);
        logon->addObserver(
            [this, logon] {
                outcome_.push_back("ids " + std::to_string(logon->getFirstId()) + " " +
                                   std::to_string(logon->getSecondId()));
            },
            network::ranking::CLE_ACCEPTED, group_);
        // Both events pass their text as a std::string behind the void pointer. The event number
        // goes in front, so a refusal reads "1: ..." and a failure "2: ...".
        for (std::uint32_t event : {network::ranking::CLE_REFUSED, network::ranking::CLE_FAILED})
            logon->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t e) {
                                   outcome_.push_back(std::to_string(e) + ": " +
                                                      *static_cast<std::string*>(data));
                               }),
                               event, group_);
        try
        {
            logon->connect();
        }
        catch (...)
        {
            // A logon whose connect() threw still belongs to its creator, so it is deleted here;
            // the exception goes on to the test, which checks its message.
            delete logon;
            throw;
        }
        return logon;
    }

    // Runs until the logon announced something, then one step more, after
    // which it must be gone; nothing more may come after.
    void runToTheEnd(StandInRankingServer* server, float step = 0.01f)
    {
        // The server is null in the cases that have none to contact; then only the scheduler is
        // stepped.
        auto pump = [&] {
            if (server)
                server->pump();
        };
        bool announced = false;
        // The bound keeps a logon that never announces anything from hanging the test: 4000 steps
        // of 0.01 s are 40 s of scheduler time, and with steps of 0.5 s they are 2000 s.
        for (int i = 0; i < 4000 && !announced; ++i)
        {
            Scheduler::instance().update(step);
            pump();
            announced = !outcome_.empty();
            std::this_thread::yield();
        }
        // A failed assertion leaves only this helper; the caller goes on, and its comparison with
        // outcome_ fails too.
        ASSERT_TRUE(announced);
        Scheduler::instance().update(0.01f);
        EXPECT_FALSE(alive());
        // The condition never holds, so the stepping goes on past the end of the logon. A late
        // second outcome would be appended to outcome_ and break the caller's comparison with a
        // single entry.
        stepUntil([] { return false; }, pump, 30);
    }

    // The name and digest of a received request.
    static std::pair<std::string, std::string> readRequest(const Bytes& bytes)
    {
        udpeer::BitStream in(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), false);
        // The read order is the layout of the request: packet id, name, digest. A request that is
        // too short fails the expectations here.
        std::uint8_t id = 0;
        std::pair<std::string, std::string> fields;
        EXPECT_TRUE(in.read(id));
        EXPECT_TRUE(network::readFromBitstream(in, fields.first));
        EXPECT_TRUE(network::readFromBitstream(in, fields.second));
        return fields;
    }
};

} // namespace

TEST_F(ClientLogonTest, SendsTheNameAndDigestAndTakesTheRankingIds)
{
    struct Case
    {
        std::string name;
        std::string password;
        // What the server must receive: a name of 300 characters arrives as its first 254, shorter
        // ones unchanged.
        std::string sent_name;
    };
    const Case cases[] = {
        {"operator", "secret", "operator"},
        // An empty password still has its digest.
        {"", "", ""},
        {std::string(300, 'n'), "pw", std::string(254, 'n')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.size());
        // The fixture lives through all cases, so the entry of the case before has to go first.
        outcome_.clear();
        StandInRankingServer server(keys_);
        setRankingServers({"127.0.0.1"}, {server.port()});
        server.onPacket = [&](const udpeer::Packet& p) {
            if (p.data[0] != network::ranking::RPI_LOGON)
                return;
            server.send(Wire().u8(network::ranking::RPI_LOGON_ACCEPTED).u32(5).u32(7).bytes(),
                        p.systemAddress);
            // Hanging up after the answer is no second outcome.
            server.peer.closeConnection(p.systemAddress, true);
        };
        start(c.name, md5Hex(c.password));
        runToTheEnd(&server);
        EXPECT_EQ(outcome_, Seen{"ids 5 7"});
        const std::vector<Bytes> requests = server.received(network::ranking::RPI_LOGON);
        // Stops the test unless exactly one request came, so that requests[0] exists below.
        ASSERT_EQ(1u, requests.size());
        const auto fields = readRequest(requests[0]);
        EXPECT_EQ(c.sent_name, fields.first);
        EXPECT_EQ(md5Hex(c.password), fields.second);
        EXPECT_EQ(32u, fields.second.size());
    }
    // The log is not cleared between the cases, so this covers the whole test: the plain password
    // must appear nowhere in it.
    EXPECT_FALSE(log_.contains("secret"));
}

TEST_F(ClientLogonTest, EveryFailureIsAnnouncedOnceAndEndsTheLogon)
{
    struct Case
    {
        const char* what;
        char server_type; // 0: no server, hosts that do not resolve
        Bytes answer;     // the stand-in's answer to 98; {0}: hang up; empty: nothing
        bool foreign_key; // ranking.pub holds another server's key
        std::string expected;
        bool no_hosts = false; // an empty host list
    };
    udpeer::BitStream refusal;
    refusal.write(std::uint8_t(network::ranking::RPI_LOGON_REFUSED));
    network::writeToBitstream(refusal, "Unknown account operator");
    const Bytes refusal_bytes(refusal.getData(), refusal.getData() + refusal.getNumberOfBytesUsed());
    // A reason that would start a line of its own in the log.
    udpeer::BitStream forged;
    // The line break must reach the observer unchanged, but stand in the log as the four
    // characters \x0a.
    forged.write(std::uint8_t(network::ranking::RPI_LOGON_REFUSED));
    network::writeToBitstream(forged, "Banned\nERROR : forged");
    const Bytes forged_bytes(forged.getData(), forged.getData() + forged.getNumberOfBytesUsed());

    // A refusal without readable text is still event 1, with a fixed message in place of the
    // reason. An acceptance that carries only the first id counts as a failure, event 2.
    const Case cases[] = {
        {"refused", 'R', refusal_bytes, false, "1: Unknown account operator"},
        {"refused with a line break", 'R', forged_bytes, false, "1: Banned\nERROR : forged"},
        {"refused, reason cut short", 'R', Wire().u8(network::ranking::RPI_LOGON_REFUSED).u8(40).bytes(),
         false, "1: The ranking server refused the logon without a readable reason."},
        {"hung up", 'R', Bytes{0}, false, "2: Connection to authentication server closed unexpectedly."},
        {"second id missing", 'R', Wire().u8(network::ranking::RPI_LOGON_ACCEPTED).u32(5).bytes(), false,
         "2: Malformed answer of the ranking server."},
        {"a game server", 'K', {}, false, "2: Target server is not a valid authentication server."},
        {"two hosts unreachable", 0, {}, false, "2: Failed to contact authentication server."},
        {"key out of date", 'R', {}, true, "2: Our public key stored for the ranking server is out of date."},
        {"no hosts configured", 0, {}, false, "2: Failed to contact authentication server.", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        outcome_.clear();
        std::unique_ptr<StandInRankingServer> server;
        if (c.server_type)
        {
            server = std::make_unique<StandInRankingServer>(keys_, VersionInfo(c.server_type, 1, 0));
            setRankingServers({"127.0.0.1"}, {server->port()});
            server->onPacket = [&](const udpeer::Packet& p) {
                if (p.data[0] != network::ranking::RPI_LOGON || c.answer.empty())
                    return;
                // The single zero byte is only a marker within this table and is not sent.
                if (c.answer == Bytes{0})
                    server->peer.closeConnection(p.systemAddress, true);
                else
                    server->send(c.answer, p.systemAddress);
            };
        }
        else if (c.no_hosts)
            setRankingServers({}, {});
        else
            setRankingServers({"", ""}, {4000, 4001});
        // The server keeps using keys_, so writing this second public key to ranking.pub makes the
        // stored key differ from the server's.
        RankingKeys other;
        if (c.foreign_key)
            other.writePublicKey();
        start();
        runToTheEnd(server.get());
        EXPECT_EQ(outcome_, Seen{c.expected});
        // Puts the matching key back; otherwise the case after the foreign key would start with
        // the wrong file.
        keys_.writePublicKey();
    }
    // Counted over all cases together: each reason may be logged once only, by its own case.
    EXPECT_EQ(1u, log_.count("ranking server says: Unknown account operator\n")) << log_.text();
    EXPECT_EQ(1u, log_.count("ranking server says: Banned\\x0aERROR : forged\n")) << log_.text();
    EXPECT_FALSE(log_.contains("\nERROR : forged")) << log_.text();
    EXPECT_TRUE(log_.contains("ERROR : Malformed logon refusal from ranking server 127.0.0.1:"))
        << log_.text();
    EXPECT_TRUE(log_.contains("ERROR : Malformed logon answer from ranking server 127.0.0.1:"))
        << log_.text();
}

TEST_F(ClientLogonTest, ASilentRankingServerTimesOut)
{
    StandInRankingServer server(keys_);
    setRankingServers({"127.0.0.1"}, {server.port()});
    start();
    // Connected and asked, but no answer ever comes.
    ASSERT_TRUE(stepUntil([&] { return !server.received(network::ranking::RPI_LOGON).empty(); },
                          [&] { server.pump(); }));
    // The request has already arrived, so what runs out now is the wait for the answer, not the
    // connecting. Steps of half a second get there in few rounds.
    runToTheEnd(&server, 0.5f);
    EXPECT_EQ(outcome_, Seen{"2: The ranking server did not answer the logon."});
}

TEST_F(ClientLogonTest, SettingsThatCannotConnectThrowAndLeaveTheLogonToItsCreator)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> hosts;
        std::vector<unsigned> ports;
        bool key_file;
        const char* message;
    };
    const Case cases[] = {
        {"lists of different length", {"127.0.0.1", "127.0.0.1"}, {4000}, true, "size don't match"},
        {"no key file", {"127.0.0.1"}, {4000}, false, "Could not read key file ranking.pub"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        setRankingServers(c.hosts, c.ports);
        if (!c.key_file)
            std::filesystem::remove("ranking.pub");
        try
        {
            // start() deletes the logon and rethrows, so the line after it is reached only if
            // connect() accepted the settings.
            start();
            ADD_FAILURE() << "connect did not throw";
        }
        catch (Exception& e)
        {
            EXPECT_NE(std::string::npos, e.getMessage().find(c.message)) << e.getMessage();
        }
        // Such an error is reported by the exception alone; no observer may hear of it as well.
        EXPECT_TRUE(outcome_.empty());
        EXPECT_FALSE(alive());
        // Restores the file that the case without a key removed.
        keys_.writePublicKey();
    }
}
