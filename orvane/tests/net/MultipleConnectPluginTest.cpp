/*
 * Sends a client through lists of candidate hosts on the loopback address and checks which it
 * tries, in what order, and what its application hears at the end. A test typically sets up full
 * hosts, dead ports or a real server, connects, and pumps until the expected packets have arrived.
 * It then compares two records: the log, which attempts() reduces to one entry per unsuccessful
 * try, and the packets that reached handlePacket. Host and port lists of unequal length and
 * connections secured by key files are covered as well.
 */
#include "NetTestHarness.h"

#include "Exception.h"
#include "network/ClientInterface.h"
#include "network/MultipleConnectPlugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace nettest;
using Seen = std::vector<std::string>;

namespace
{

class RecordingClient : public network::ClientInterface
{
public:
    bool handlePacket(udpeer::Packet* packet) override
    {
        // Kept as text, so nothing in seen refers to the packet once the call returns.
        seen.push_back(describe(*packet));
        return true;
    }
    std::vector<std::string> seen;
};

// A port on 127.0.0.1 where nobody listens: one a peer just gave up.
std::uint16_t deadPort()
{
    udpeer::Peer probe;
    probe.startup(1, 0);
    // Starting on port 0 leaves the choice to the system, so the number has to be read here,
    // before shutdown gives the port up.
    const std::uint16_t port = probe.getInternalAddress().port;
    probe.shutdown(0);
    return port;
}

class MultipleConnectPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // attempts() reads the walk back from this buffer, so the redirection must be in place
        // before a client connects.
        s_log.setStandardOutput(log_);
        // This is the version a client announces; a server that completes the handshake records it
        // as "110 k2.00".
        own_version_ = VERSION_CLIENT;
    }
    void TearDown() override { s_log.setStandardOutput(std::cout); }

    // Attempts at silent hosts end on the transport's connect timeout,
    // which runs on real time; the pump therefore waits a little per round.
    // Hosts that answer run their own receive loops in it.
    bool pumpReal(const std::function<bool()>& done, std::vector<RecordingPeer*> hosts = {})
    {
        // With a sleep of at least 1 ms in each round, 5000 rounds leave five seconds or more for
        // connect timeouts to expire.
        return pumpUntil(
            done,
            [&] {
                for (RecordingPeer* host : hosts)
                    host->pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            5000);
    }

    void connect(RecordingClient& client, const std::vector<std::string>& hosts,
                 const std::vector<unsigned>& ports, unsigned retries)
    {
        // Set before connecting, so that the first attempt already runs under the short timeouts.
        client.getInterface()->setTimeouts(150, 2000);
        client.connect(
            hosts, ports, retries, [](const VersionInfo&) { return network::AVCR_ACCEPT; }, 0, 0.0f);
    }

    // The candidate walk as the log tells it: "full <port> <left>" and
    // "failed <port>".
    std::vector<std::string> attempts() const
    {
        // These strings repeat the wording of the log messages; if that wording changes,
        // attempts() finds nothing and the comparisons fail.
        static const std::string full = " has no free incoming connections. Number of retries remaining: ";
        static const std::string failed = "failed to connect to 127.0.0.1:";
        std::vector<std::string> out;
        std::istringstream text(log_.str());
        for (std::string line; std::getline(text, line);)
        {
            const std::size_t f = line.find(full);
            const std::size_t host = line.find("127.0.0.1:");
            if (f != std::string::npos && host != std::string::npos)
                out.push_back("full " + line.substr(host + 10, f - host - 10) + " " +
                              line.substr(f + full.size()));
            const std::size_t d = line.find(failed);
            if (d != std::string::npos)
            {
                const std::size_t portStart = d + failed.size();
                out.push_back("failed " + line.substr(portStart, line.find("...") - portStart));
            }
        }
        return out;
    }

    // TearDown points s_log back at std::cout before this buffer is destroyed with the fixture.
    std::ostringstream log_;
};

} // namespace

// A full host stays in the rotation while retries are left, whereas an unreachable one drops out.
// With a budget of 2, the walk is full (1 left), dead port, full again (0 left). The application
// gets a single packet, for the last outcome, and hears nothing of the failures on the way.
TEST_F(MultipleConnectPluginTest, FullThenUnreachableThenFullAgainEndsAsFull)
{
    RecordingPeer full(0); // no free incoming connections
    const std::string a = std::to_string(full.peer.getInternalAddress().port);
    const std::uint16_t b = deadPort();
    RecordingClient client;
    connect(client, {"127.0.0.1", "127.0.0.1"}, {unsigned(std::stoul(a)), b}, 2);
    ASSERT_TRUE(pumpReal([&] { return !client.seen.empty(); }, {&full}));
    EXPECT_EQ(attempts(), (Seen{"full " + a + " 1", "failed " + std::to_string(b), "full " + a + " 0"}));
    EXPECT_EQ(client.seen, Seen{"18"});
}

// The budget of 3 applies to full hosts only: each dead port is tried once and not revisited. When
// the list is used up, the application gets 15 instead of the 18 that a full host leaves behind.
TEST_F(MultipleConnectPluginTest, UnreachableHostsAreTriedOnceEach)
{
    const std::uint16_t a = deadPort();
    const std::uint16_t b = deadPort();
    RecordingClient client;
    connect(client, {"127.0.0.1", "127.0.0.1"}, {a, b}, 3);
    ASSERT_TRUE(pumpReal([&] { return !client.seen.empty(); }));
    EXPECT_EQ(attempts(), (Seen{"failed " + std::to_string(a), "failed " + std::to_string(b)}));
    EXPECT_EQ(client.seen, Seen{"15"});
}

TEST_F(MultipleConnectPluginTest, OneFullHostIsRetriedDirectlyWithinItsBudget)
{
    struct Case
    {
        unsigned retries;
        Seen attempts;
    };
    // The count in the log is what remains after the attempt, so a budget of 3 gives three
    // attempts ending at 0. A budget of 0 still allows the first attempt and also logs 0. P stands
    // for the port, which is known only once the host runs.
    const Case cases[] = {{3, {"full P 2", "full P 1", "full P 0"}}, {0, {"full P 0"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.retries);
        // Drops the lines of the previous case, which attempts() would otherwise return again.
        log_.str("");
        RecordingPeer full(0);
        const std::string port = std::to_string(full.peer.getInternalAddress().port);
        RecordingClient client;
        connect(client, {"127.0.0.1"}, {full.peer.getInternalAddress().port}, c.retries);
        ASSERT_TRUE(pumpReal([&] { return !client.seen.empty(); }, {&full}));
        Seen expected;
        // Iterates over copies because replace changes the string; with port 4000, "full P 2"
        // becomes "full 4000 2".
        for (std::string e : c.attempts)
            expected.push_back(e.replace(e.find('P'), 1, port));
        EXPECT_EQ(attempts(), expected);
        EXPECT_EQ(client.seen, Seen{"18"});
    }
}

TEST_F(MultipleConnectPluginTest, FullHostThenAReachableServerConnectsThroughTheHandshake)
{
    RecordingPeer full(0);
    RecordingServer server([](const VersionInfo&, VersionInfo& reply) {
        reply = VERSION_RANKING_SERVER;
        return network::AVCR_ACCEPT;
    });
    RecordingClient client;
    connect(client, {"127.0.0.1", "127.0.0.1"}, {full.peer.getInternalAddress().port, server.port()}, 2);
    // Both sides must hold two packets, the connection notice and the version record, before the
    // exact comparisons below make sense.
    ASSERT_TRUE(pumpReal([&] { return client.seen.size() >= 2 && server.seen.size() >= 2; }, {&full}));
    // The walk stops at the first host that accepts: one of the two retries is left over and the
    // full host is not tried again.
    EXPECT_EQ(attempts(), Seen{"full " + std::to_string(full.peer.getInternalAddress().port) + " 1"});
    EXPECT_EQ(client.seen, (Seen{"14", "110 R1.00"}));
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00"}));
}

TEST_F(MultipleConnectPluginTest, ListsOfDifferentLengthThrowBeforeAnyAttempt)
{
    RecordingClient client;
    // Two hosts with one port: the interface must still be inactive afterwards, so the lengths are
    // checked before the peer is started.
    EXPECT_THROW(connect(client, {"127.0.0.1", "127.0.0.1"}, {4000}, 2), Exception);
    EXPECT_FALSE(client.getInterface()->isActive());

    // The same rule on the plug-in itself, with one host and two ports. The peer is already
    // running here, so the empty connection list shows that no attempt was begun.
    udpeer::Peer peer;
    peer.startup(1, 0);
    auto* plugin = new network::MultipleConnectPlugin;
    peer.attachPlugin(plugin);
    try
    {
        // A try block instead of EXPECT_THROW, because the text of the message is compared too.
        plugin->connect({"127.0.0.1"}, {4000, 4001}, 1);
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getMessage(), "host and port array size don't match in MultipleConnectPlugin::connect");
    }
    EXPECT_TRUE(peer.getConnectionList().empty());
    peer.shutdown(0); // frees the plug-in
}

TEST_F(MultipleConnectPluginTest, SecuredConnectionWithTheKeyFilesAndRefusalOfAMissingOne)
{
    std::uint8_t publicFile[udpeer::KEY_TAG_BYTES + udpeer::PUBLIC_KEY_BYTES];
    std::uint8_t privateFile[2 * udpeer::SECRET_HALF_BYTES];
    udpeer::Peer::generateKeyPair(publicFile, privateFile);
    const std::string pub = ::testing::TempDir() + "d2_secured.pub";
    const std::string priv = ::testing::TempDir() + "d2_secured.key";
    // The temporary stream is closed at the end of the statement, so the key is completely on disk
    // before the server or the client opens the file.
    std::ofstream(pub, std::ios::binary).write(reinterpret_cast<const char*>(publicFile), sizeof publicFile);
    std::ofstream(priv, std::ios::binary)
        .write(reinterpret_cast<const char*>(privateFile), sizeof privateFile);

    class SecuredServer : public network::ServerInterface
    {
    public:
        explicit SecuredServer(const std::string& key)
            : ServerInterface([](const VersionInfo&, VersionInfo& reply) {
                  reply = VERSION_RANKING_SERVER;
                  return network::AVCR_ACCEPT;
              })
        {
            // Starts listening during construction, so the private key file must exist before the
            // object is declared.
            start("Ranking", 0, 4, 0, 1400, key);
        }
        bool handlePacket(udpeer::Packet* packet) override
        {
            seen.push_back(describe(*packet));
            return true;
        }
        std::vector<std::string> seen;
    } server(priv);

    RecordingClient client;
    client.getInterface()->setTimeouts(150, 2000);
    client.connect(
        {"127.0.0.1"}, {server.getInterface()->getInternalAddress().port}, 2,
        [](const VersionInfo& remote) {
            // Accepts by the type in the server's reply, so the handshake completes only if the
            // ranking server's record arrives intact over the secured connection.
            return remote.type_ == VERSION_RANKING_SERVER.type_ ? network::AVCR_ACCEPT
                                                                : network::AVCR_TYPE_MISMATCH;
        },
        10, 0.0f, pub);
    ASSERT_TRUE(pumpReal([&] { return client.seen.size() >= 2 && server.seen.size() >= 2; }));
    EXPECT_EQ(client.seen, (Seen{"14", "110 R1.00"}));
    EXPECT_EQ(server.seen, (Seen{"17", "110 k2.00"}));

    // The server is still running and reachable, so the missing key file is what makes connect
    // throw. The interface must stay inactive and not fall back to an unsecured connection.
    RecordingClient unkeyed;
    EXPECT_THROW(unkeyed.connect(
                     {"127.0.0.1"}, {server.getInterface()->getInternalAddress().port}, 2,
                     [](const VersionInfo&) { return network::AVCR_ACCEPT; }, 10, 0.0f,
                     ::testing::TempDir() + "d2_missing.pub"),
                 Exception);
    EXPECT_FALSE(unkeyed.getInterface()->isActive());
    std::remove(pub.c_str());
    std::remove(priv.c_str());
}
