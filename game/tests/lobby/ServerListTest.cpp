#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "LobbyTestSupport.h"
#include "LogCapture.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/ServerList.h"
#include "udpeer/PongLimiter.h"
#include "udpeer/Statistics.h"

using namespace lobby_test;
using network::master::ServerInfo;
using network::master::ServerList;

namespace
{

ServerInfo record(const std::string& name, std::uint16_t port)
{
    ServerInfo info;
    info.name_ = name;
    info.level_ = "arena";
    info.type_ = "Deathmatch";
    info.max_players_ = 8;
    info.current_players_ = 1;
    info.version_ = VERSION_SERVER;
    info.address_ = udpeer::SystemAddress(0x0A00000A, port);
    return info;
}

Bytes bytesOfRecord(const ServerInfo& info)
{
    udpeer::BitStream stream;
    info.writeToBitstream(stream);
    return bytesOf(stream);
}

// A game server's peer: it answers pings with its record.
class GameServer : public RecordingPeer
{
public:
    void answerWith(const ServerInfo& info)
    {
        const Bytes bytes = bytesOfRecord(info);
        peer.setOfflinePingResponse(bytes.data(), bytes.size());
    }
};

class ServerListTest : public ::testing::Test
{
protected:
    ServerListTest()
    {
        setMasterServer("127.0.0.1", master_.port());
        GlobalParameters::instance().set<std::string>("client.server_list.lan_broadcast_address",
                                                      "127.0.0.1");
        saved_version_ = own_version_;
        own_version_ = VERSION_CLIENT;
        list_->getInterface()->setClock([this] { return clock_ms_; });
        list_->addObserver(Observable::Callback0([this] { ++added_; }), network::master::SLE_ENTRY_ADDED,
                           observers_);
        list_->addObserver(Observable::CallbackUserData([this](Observable*, void* text, std::uint32_t) {
                               messages_.push_back(*static_cast<std::string*>(text));
                           }),
                           network::master::SLE_MASTER_MESSAGE, observers_);
        list_->addObserver(Observable::Callback0([this] { ++unreachable_; }),
                           network::master::SLE_MASTER_UNREACHABLE, observers_);
    }
    ~ServerListTest() override
    {
        observers_.deregisterAll();
        list_.reset();
        own_version_ = saved_version_;
    }
    void pump()
    {
        game_server_.pump();
        master_.pump();
        stranger_.pump();
    }
    // The master of the internet query: a token for [90], then whatever
    // list the test wants for [token][94][version].
    void masterAnswers(std::function<void(const udpeer::SystemAddress&)> list)
    {
        master_.onPacket = [this, list](const udpeer::Packet& p) {
            if (p.length == 2 && p.data[1] == network::master::MPI_REQUEST_AUTH_TOKEN)
                master_.advertise(p.systemAddress, Wire().u8(network::master::MPI_AUTH_TOKEN).u32(5).bytes());
            else if (p.length == 9 && p.data[5] == network::master::MPI_REQUEST_SERVER_LIST)
                list(p.systemAddress);
        };
    }
    const std::vector<ServerList::Entry>& servers() const { return list_->getServers(); }

    LogCapture log_;
    VersionInfo saved_version_;
    RecordingPeer master_;
    GameServer game_server_;
    RecordingPeer stranger_;
    std::uint32_t clock_ms_ = 1000;
    std::unique_ptr<ServerList> list_ = std::make_unique<ServerList>();
    RegisteredFpGroup observers_;
    unsigned added_ = 0;
    unsigned unreachable_ = 0;
    std::vector<std::string> messages_;
    SteppedTime time_{[this] { pump(); }};
};

} // namespace

TEST_F(ServerListTest, LanQueryListsEachServerOnceWithItsPing)
{
    game_server_.answerWith(record("lan one", game_server_.port()));
    list_->startLanQuery(game_server_.port());
    EXPECT_TRUE(list_->isQueryActive());
    time_.step(0.25f); // the first ping leaves, the server answers
    clock_ms_ = 1042;
    time_.step(0.25f);
    ASSERT_EQ(servers().size(), 1u);
    EXPECT_EQ(servers()[0].ping_, 42);
    // The answering host's ip with the record's port.
    EXPECT_EQ(servers()[0].info_.address_, game_server_.address());
    EXPECT_EQ(servers()[0].info_.name_, "lan one");
    EXPECT_EQ(added_, 1u);
    EXPECT_TRUE(log_.contains("Adding " + game_server_.address().toString() +
                              ": lan one, version K2.00, 1/8 playing arena to server list."));

    // Later pings are answered too, but the server stays listed once.
    time_.run(3.0f, 0.25f);
    EXPECT_EQ(log_.count("Pinging 127.0.0.1:" + std::to_string(game_server_.port())), 4u);
    EXPECT_EQ(servers().size(), 1u);
    EXPECT_EQ(added_, 1u);
}

TEST_F(ServerListTest, ServerWhoseRecordNamesAnotherPortIsListedOncePerQuery)
{
    struct Case
    {
        const char* what;
        ServerInfo info;
        udpeer::SystemAddress listed;
    };
    ServerInfo unknown_address = record("no interfaces", 0);
    unknown_address.address_ = udpeer::UNASSIGNED;
    const Case cases[] = {
        {"record port 2006", record("elsewhere", 2006), udpeer::SystemAddress(loopbackBinary(), 2006)},
        {"address left unassigned", unknown_address, udpeer::SystemAddress(loopbackBinary(), 0xFFFF)},
    };
    // A second of the server's own time for each query's four pings: it
    // answers one source a few times a second.
    std::uint32_t server_ms = 1000;
    game_server_.peer.setClock([&server_ms] { return server_ms; });
    for (const Case& c : cases)
    {
        server_ms += 1000;
        game_server_.answerWith(c.info);
        list_->startLanQuery(game_server_.port());
        log_.clear();
        time_.run(4.0f, 0.25f);
        EXPECT_EQ(log_.count("Pinging "), 4u);
        ASSERT_EQ(servers().size(), 1u) << c.what;
        EXPECT_EQ(servers()[0].info_.address_, c.listed) << c.what;
    }
}

TEST_F(ServerListTest, AnswersOutsideAQueryAddNothing)
{
    game_server_.answerWith(record("late", game_server_.port()));
    list_->startLanQuery(game_server_.port());
    Scheduler::instance().update(0.25f); // the ping leaves
    game_server_.pump();                 // and is answered
    list_->stop();
    time_.run(2.0f, 0.25f);
    EXPECT_TRUE(servers().empty());
    EXPECT_FALSE(list_->isQueryActive());

    // Peers that are no game server answer without a record.
    RecordingPeer plain_peer;
    list_->startLanQuery(plain_peer.port());
    for (int i = 0; i < 8; ++i)
    {
        time_.step(0.25f);
        plain_peer.pump();
    }
    EXPECT_TRUE(servers().empty());
    list_->stop();

    // A master entry while no query runs.
    masterAnswers([](const udpeer::SystemAddress&) {});
    list_->startInternetQuery();
    time_.step(0.25f);
    list_->stop();
    const udpeer::SystemAddress client(loopbackBinary(), list_->getInterface()->getInternalAddress().port);
    master_.advertise(client, Wire().u8(97).raw(bytesOfRecord(record("master", 2006))).bytes());
    time_.run(1.0f, 0.25f);
    EXPECT_TRUE(servers().empty());
    EXPECT_EQ(added_, 0u);
}

TEST_F(ServerListTest, InternetQueryAsksForATokenThenForTheList)
{
    Bytes list_request;
    masterAnswers([&](const udpeer::SystemAddress& client) {
        list_request = master_.packets.back();
        const Bytes entry = Wire().u8(97).raw(bytesOfRecord(record("listed", 2006))).bytes();
        master_.advertise(client, entry);
        master_.advertise(client, entry); // the master's duplicates stay
        master_.advertise(client, Wire().u8(96).plain("welcome").bytes());
    });
    list_->startInternetQuery();
    EXPECT_TRUE(list_->isQueryActive());
    time_.run(1.0f, 0.25f);

    EXPECT_EQ(list_request, Wire().u8(27).u32(5).u8(94).text("k").u8(2).u8(0).bytes());
    ASSERT_EQ(servers().size(), 2u);
    EXPECT_EQ(servers()[0].info_, record("listed", 2006));
    EXPECT_EQ(servers()[0].ping_, -1);
    EXPECT_EQ(added_, 2u);
    EXPECT_EQ(messages_, std::vector<std::string>{"welcome"});
    EXPECT_EQ(unreachable_, 0u);

    // A new query starts from an empty list.
    list_->startInternetQuery();
    EXPECT_TRUE(servers().empty());
}

TEST_F(ServerListTest, UnreachableMasterIsReported)
{
    setMasterServer("", master_.port());
    list_->startInternetQuery();
    EXPECT_EQ(unreachable_, 1u);
    EXPECT_FALSE(list_->isQueryActive());

    // A master that never answers: ten token requests, then the report.
    setMasterServer("127.0.0.1", master_.port());
    list_->startInternetQuery();
    time_.run(6.0f, 0.25f);
    EXPECT_EQ(master_.packets.size(), 10u);
    EXPECT_EQ(unreachable_, 2u);
}

TEST_F(ServerListTest, OnlyTheMasterMayListServersOrShowText)
{
    masterAnswers([](const udpeer::SystemAddress&) {});
    list_->startInternetQuery();
    time_.run(1.0f, 0.25f);
    const udpeer::SystemAddress client(loopbackBinary(), list_->getInterface()->getInternalAddress().port);

    stranger_.advertise(client, Wire().u8(97).raw(bytesOfRecord(record("fake", 2006))).bytes());
    stranger_.advertise(client, Wire().u8(96).plain("click here").bytes());
    time_.run(0.5f, 0.25f);
    struct Case
    {
        Bytes bytes;
        const char* logged;
    };
    const Case from_master[] = {
        {Wire().u8(97).plain("cut").bytes(), "invalid server info received."},
        {Wire().u8(96).u8(10).text("short").bytes(), "malformed text from master server"},
        {Wire().u8(93).bytes(), "unhandled advertise packet with id 93"},
    };
    // Each in an interval of its own of the bound on complaints about the
    // master, which logs the first of an interval.
    for (const Case& c : from_master)
    {
        clock_ms_ += 10000;
        master_.advertise(client, c.bytes);
        time_.run(0.5f, 0.25f);
        EXPECT_TRUE(log_.contains(c.logged)) << c.logged;
    }

    EXPECT_TRUE(servers().empty());
    EXPECT_TRUE(messages_.empty());
    // The stranger's never reach the list: its peer hears only the master.
    EXPECT_FALSE(log_.contains("which is not the master server")) << log_.text();
}

// Anyone who reaches the browser's port can send it advertisements: its peer
// drops them as it reads them, counted within its bound on complaints about
// the sender, and none lists a server or shows a text.
TEST_F(ServerListTest, AdvertisementsFromAStrangerAreDroppedByThePeer)
{
    masterAnswers([](const udpeer::SystemAddress&) {});
    list_->startInternetQuery();
    time_.run(1.0f, 0.25f);
    udpeer::Peer stranger;
    ASSERT_TRUE(stranger.startup(1, 0, "127.0.0.2"));
    const std::uint16_t port = list_->getInterface()->getInternalAddress().port;
    const Bytes entry = Wire().u8(97).raw(bytesOfRecord(record("fake", 2006))).bytes();
    const Bytes text = Wire().u8(96).plain("click here").bytes();
    log_.clear();
    for (int i = 0; i < 100; ++i)
        for (const Bytes* bytes : {&entry, &text})
            ASSERT_TRUE(stranger.advertiseSystem("127.0.0.1", port, bytes->data(), bytes->size()));
    // Answered once the list's peer has read every advertisement before it.
    ASSERT_TRUE(stranger.ping("127.0.0.1", port, false));
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answered && std::chrono::steady_clock::now() < deadline)
    {
        time_.step(0.01f);
        while (udpeer::Packet* packet = stranger.receive())
        {
            answered = answered || (packet->length > 0 && packet->data[0] == udpeer::ID_NOTICE_PONG);
            stranger.deallocatePacket(packet);
        }
    }
    ASSERT_TRUE(answered);
    EXPECT_TRUE(servers().empty());
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(log_.contains("not the master server")) << log_.text();
    EXPECT_EQ(log_.count("127.0.0.2"), 1u) << log_.text();

    clock_ms_ += 10000;
    time_.step(0.01f);
    EXPECT_TRUE(log_.contains("199 more complaints about 127.0.0.2 in the last 10 s not logged"))
        << log_.text();
    stranger.shutdown(0);
}

// The master answers a list request with one advertisement per server, all
// in one burst: the internet tab lists every one of them. Once the answer's
// wait is over, what comes from the master's address unasked is bounded
// again (the list's peer clock then stands still in one second of the
// bound).
TEST_F(ServerListTest, EveryServerOfABurstListIsListedAndUnaskedOnesStayBounded)
{
    const unsigned listed = 1000;
    udpeer::SystemAddress client;
    masterAnswers([&](const udpeer::SystemAddress& asker) {
        client = asker;
        for (unsigned i = 0; i < listed; ++i)
            master_.advertise(asker,
                              Wire().u8(97).raw(bytesOfRecord(record("listed", std::uint16_t(i)))).bytes());
    });
    list_->startInternetQuery();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (servers().size() < listed && std::chrono::steady_clock::now() < deadline)
        time_.step(0.25f);
    ASSERT_EQ(servers().size(), listed);
    for (unsigned i = 0; i < listed; ++i)
        ASSERT_EQ(servers()[i].info_.address_.port, i) << "in the order sent";

    clock_ms_ += udpeer::PongLimiter::ANSWER_WAIT_MS;
    const auto read = [&] {
        udpeer::Statistics s;
        list_->getInterface()->getStatistics(udpeer::UNASSIGNED, s);
        return s.datagramsReceived;
    };
    const std::uint64_t before = read();
    const unsigned unasked = 3 * udpeer::PongLimiter::HEARD_IN_TOTAL;
    for (unsigned i = 0; i < unasked; ++i)
        master_.advertise(client, Wire().u8(97).raw(bytesOfRecord(record("unasked", 1))).bytes());
    const auto readBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read() < before + unasked && std::chrono::steady_clock::now() < readBy)
        time_.step(0.25f);
    ASSERT_EQ(read(), before + unasked);
    time_.step(0.25f);
    EXPECT_EQ(servers().size(), listed + udpeer::PongLimiter::HEARD_IN_TOTAL);
}
