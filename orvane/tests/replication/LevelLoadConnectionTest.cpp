// The client's connection while it loads a level: the load runs between two
// frames, and the other side of the connection goes on meanwhile. ENet keeps
// its own clock, which each resource made here moves on by hand, so that the
// load takes as long as the test says however fast the machine is.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "NameOnlyClientLogic.h"
#include "ResourceSetTestSupport.h"
#include "WorldTestSupport.h"
#include "dyn_class_loading/ClassLoader.h"
#include "logic/ClientHud.h"
#include "logic/GameLogicClient.h"
#include "replication/PuppetMasterClient.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{

// The level's resources are all the load does.
const dyn_class_loading::ClassRegistrar<GameLogicClient, NameOnlyClientLogic>
    logic_registrar("GameLogicClientLevelLoadConnection");

class SilentHud : public ClientHud
{
public:
    void addChatLine(const std::string&, const Color&) override {}
    void addMessage(const std::string&, const Color&) override {}
    void addStatusLine(const std::string&) override {}
    void clearMessages() override {}
};

// A cache whose every resource takes a while to make; meanwhile the rest of
// the world goes on (while_making).
class SlowCache : public resource_test::FakeCache
{
public:
    explicit SlowCache(std::function<void()> while_making)
        : FakeCache("textures"), while_making_(std::move(while_making))
    {}

protected:
    std::unique_ptr<resource_test::FakeResource> makeResource(const std::string& name) override
    {
        while_making_();
        return FakeCache::makeResource(name);
    }

private:
    std::function<void()> while_making_;
};

// ENet's clock moved on by hand; put back by as much at the end, so that it
// runs with real time again as it did before the test.
class EnetClockSteps
{
public:
    EnetClockSteps() = default;
    EnetClockSteps(const EnetClockSteps&) = delete;
    EnetClockSteps& operator=(const EnetClockSteps&) = delete;
    ~EnetClockSteps() { enet_time_set(enet_time_get() - moved_); }
    void advance(std::uint32_t ms)
    {
        enet_time_set(enet_time_get() + ms);
        moved_ += ms;
    }

private:
    std::uint32_t moved_ = 0;
};

// The process-wide parameters as they were before the test.
class SavedGlobalParameters
{
public:
    SavedGlobalParameters() : saved_(GlobalParameters::instance()) {}
    SavedGlobalParameters(const SavedGlobalParameters&) = delete;
    SavedGlobalParameters& operator=(const SavedGlobalParameters&) = delete;
    ~SavedGlobalParameters() { static_cast<ParameterManager&>(GlobalParameters::instance()) = saved_; }

private:
    ParameterManager saved_;
};

std::size_t countId(const std::vector<std::uint8_t>& ids, std::uint8_t id)
{
    std::size_t n = 0;
    for (std::uint8_t each : ids)
        n += each == id;
    return n;
}

constexpr std::uint32_t DROP_TIMEOUT_MS = 2000;
// Each resource takes a step well below the drop time-out; the whole load
// takes three times that time-out.
constexpr std::uint32_t STEP_MS = 100;
constexpr int RESOURCES = 3 * DROP_TIMEOUT_MS / STEP_MS;

class LevelLoadConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("client.input.send_input_fps", 20.0f);
        p.set<std::string>("client.app.player_name", "Me");

        server.setTimeouts(DROP_TIMEOUT_MS, DROP_TIMEOUT_MS);
        ASSERT_TRUE(server.startup(2, 0, "127.0.0.1"));
        server.setMaximumIncomingConnections(2);
        ASSERT_NO_FATAL_FAILURE(connect(client_peer, client_ids));

        std::vector<std::string> names;
        for (int i = 0; i < RESOURCES; ++i)
            names.push_back("r" + std::to_string(i));
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "" : ";") + name;
        levels.write("arena", resource_test::listFile("level", {{"textures", "[" + list + "]"}}));

        PuppetMasterClient::Hooks hooks;
        hooks.resource_caches = {&cache};
        hooks.levels_folder = levels.root();
        client = std::make_unique<PuppetMasterClient>(&client_peer, hud, std::move(hooks));
    }
    void TearDown() override { client.reset(); }

    // Connecting needs the real socket's round trips: within a generous
    // bound of real time.
    void connect(udpeer::Peer& peer, std::vector<std::uint8_t>& ids)
    {
        peer.setTimeouts(DROP_TIMEOUT_MS, DROP_TIMEOUT_MS);
        ASSERT_TRUE(peer.startup(1, 0, "127.0.0.1"));
        const std::size_t before = server.numberOfConnections();
        ASSERT_TRUE(peer.connect("127.0.0.1", server.getInternalAddress().port));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server.numberOfConnections() != before + 1 || peer.numberOfConnections() != 1)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "a peer did not connect";
            read(server, server_ids);
            read(peer, ids);
            std::this_thread::yield();
        }
        server_ids.clear();
        ids.clear();
    }
    // What came for the peer, by id.
    static void read(udpeer::Peer& peer, std::vector<std::uint8_t>& ids)
    {
        while (udpeer::Packet* p = peer.receive())
        {
            if (p->length > 0)
                ids.push_back(p->data[0]);
            peer.deallocatePacket(p);
        }
    }
    // One frame of a peer's own loop: it sends a reliable message to every
    // system it is connected to, as the game's sides send theirs, and reads
    // what came.
    static void frame(udpeer::Peer& peer, std::vector<std::uint8_t>& ids)
    {
        const std::uint8_t message[] = {200, 1, 2, 3};
        for (const udpeer::SystemAddress& to : peer.getConnectionList())
            peer.send(message, sizeof message, udpeer::Priority::MEDIUM,
                      udpeer::Reliability::RELIABLE_ORDERED, 0, to, false);
        read(peer, ids);
    }
    // The frames after the load, where everyone goes on as usual.
    void framesAfterTheLoad(const std::vector<std::pair<udpeer::Peer*, std::vector<std::uint8_t>*>>& peers)
    {
        for (int i = 0; i < 10; ++i)
        {
            enet_clock.advance(STEP_MS);
            for (const auto& [peer, ids] : peers)
                frame(*peer, *ids);
        }
    }

    SavedGlobalParameters saved_parameters;
    world_test::WorldParameters parameters;
    EnetClockSteps enet_clock;
    resource_test::LevelsFolder levels;
    // What goes on elsewhere while the client makes one resource.
    std::function<void()> meanwhile;
    SlowCache cache{[this] {
        enet_clock.advance(STEP_MS);
        meanwhile();
    }};
    udpeer::Peer server;
    udpeer::Peer client_peer;
    std::vector<std::uint8_t> server_ids;
    std::vector<std::uint8_t> client_ids;
    SilentHud hud;
    std::unique_ptr<PuppetMasterClient> client;
};

// The server drops a player whose answers stop for its drop time-out; a
// level load takes longer than that on a slow machine. The client answers
// between the resources it makes, and keeps its place.
TEST_F(LevelLoadConnectionTest, ALoadLongerThanTheServersDropTimeOutKeepsThePlayer)
{
    meanwhile = [this] { frame(server, server_ids); };
    client->loadLevel("arena", "LevelLoadConnection");
    ASSERT_EQ(cache.getResourceNames().size(), std::size_t(RESOURCES));
    framesAfterTheLoad({{&server, &server_ids}, {&client_peer, &client_ids}});
    EXPECT_EQ(countId(server_ids, udpeer::ID_NOTICE_CONNECTION_LOST), 0u);
    EXPECT_EQ(server.numberOfConnections(), 1u);
    EXPECT_EQ(client_peer.numberOfConnections(), 1u);
}

// A hosted game: the server lives in the client's own loop and stands still
// while the client loads, and another machine's player drops a host silent
// for the drop time-out. The load answers for the hosted server too.
TEST_F(LevelLoadConnectionTest, AHostedServerAnswersItsOtherPlayersThroughTheLoad)
{
    udpeer::Peer other;
    std::vector<std::uint8_t> other_ids;
    ASSERT_NO_FATAL_FAILURE(connect(other, other_ids));
    client->setHostedServer(&server);
    meanwhile = [&] { frame(other, other_ids); };
    client->loadLevel("arena", "LevelLoadConnection");
    ASSERT_EQ(cache.getResourceNames().size(), std::size_t(RESOURCES));
    framesAfterTheLoad({{&server, &server_ids}, {&client_peer, &client_ids}, {&other, &other_ids}});
    EXPECT_EQ(countId(other_ids, udpeer::ID_NOTICE_CONNECTION_LOST), 0u);
    EXPECT_EQ(countId(server_ids, udpeer::ID_NOTICE_CONNECTION_LOST), 0u);
    EXPECT_EQ(other.numberOfConnections(), 1u);
    EXPECT_EQ(server.numberOfConnections(), 2u);
    client->setHostedServer(nullptr);
}

} // namespace
