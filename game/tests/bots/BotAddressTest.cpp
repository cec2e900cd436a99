// Bots and real clients on the same host: the server's own address with the
// port listen port + index + 1 may be the address a client on that host was
// given. A bot never takes a connected client's address, a client connecting
// from a bot's address is refused, nothing addressed to a bot leaves the
// server, and a client that finds the server full of bots takes a bot's place.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Color.h"
#include "GlobalParameters.h"
#include "LoopbackSocket.h"
#include "RulesTestSupport.h"
#include "bots/AIPlayer.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"

using namespace rules_test;

namespace
{

// The ports, past the server's, of the bots the tests put a client in place of.
const unsigned CLIENT_BOT_INDICES[] = {0, 7};

class BotAddressTest : public RulesFixture
{
protected:
    void SetUp() override
    {
        RulesFixture::SetUp();
        // The server listens on loopback alone, so that its own address is
        // the one a local client connects from. The client takes a bot's
        // port past the server's, where a parallel test's socket may sit:
        // those ports are held from the moment the server has its own, and
        // the server moves on if one is taken.
        for (int attempt = 0; attempt < 50 && held_.empty(); ++attempt)
        {
            peer_.shutdown(0);
            peer_.setMaximumIncomingConnections(8);
            ASSERT_TRUE(peer_.startup(8, 0, "127.0.0.1"));
            port_ = peer_.getInternalAddress().port;
            for (unsigned index : CLIENT_BOT_INDICES)
            {
                auto hold = std::make_unique<LoopbackSocket>(INADDR_LOOPBACK, botPort(index));
                if (hold->port() == 0)
                {
                    held_.clear();
                    break;
                }
                held_[index] = std::move(hold);
            }
        }
        ASSERT_FALSE(held_.empty()) << "no server port found with its bots' ports free";
        logic_ = load();
        ASSERT_NE(logic_, nullptr);
    }
    void TearDown() override
    {
        client_.shutdown(0);
        RulesFixture::TearDown();
    }

    // Polls both peers until the condition holds or 5 s of real time pass.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            while (udpeer::Packet* p = peer_.receive())
                peer_.deallocatePacket(p);
            while (udpeer::Packet* p = client_.receive())
            {
                if (p->data[0] >= udpeer::FIRST_APPLICATION_ID || p->data[0] == udpeer::ID_TIMESTAMP)
                    ++client_messages_;
                client_.deallocatePacket(p);
            }
            if (done())
                return true;
        }
        return false;
    }

    std::uint16_t botPort(unsigned index) const { return static_cast<std::uint16_t>(port_ + index + 1); }

    // A client on the host from the port the index-th bot would take.
    udpeer::SystemAddress connectClientAsBot(unsigned index)
    {
        held_.at(index).reset();
        if (!client_.startup(1, botPort(index), "127.0.0.1"))
        {
            ADD_FAILURE() << "port " << botPort(index) << " was taken as its hold was let go";
            return udpeer::UNASSIGNED;
        }
        const udpeer::SystemAddress address = client_.getInternalAddress();
        EXPECT_TRUE(client_.connect("127.0.0.1", port_));
        EXPECT_TRUE(pumpUntil([&] { return peer_.isConnected(address); }));
        return address;
    }

    std::size_t botCount()
    {
        std::size_t n = 0;
        for (ServerPlayer& p : pm_->getPlayers())
            n += p.getAiPlayer() != nullptr;
        return n;
    }

    udpeer::Peer client_;
    std::uint16_t port_ = 0;
    std::map<unsigned, std::unique_ptr<LoopbackSocket>> held_;
    Deathmatch* logic_ = nullptr;
    unsigned client_messages_ = 0;
};

TEST_F(BotAddressTest, aBotNeverTakesAConnectedClientsAddress)
{
    const udpeer::SystemAddress client = connectClientAsBot(0);
    ASSERT_NE(client, udpeer::UNASSIGNED);
    ASSERT_TRUE(pm_->addPlayer(client));
    ASSERT_EQ(logic_->addBot({}), "Bot added.");
    ServerPlayer* human = pm_->getPlayer(client);
    ASSERT_NE(human, nullptr);
    EXPECT_EQ(human->getAiPlayer(), nullptr);
    ASSERT_EQ(botCount(), 1u);
    for (ServerPlayer& p : pm_->getPlayers())
        if (p.getAiPlayer())
        {
            EXPECT_NE(p.getAddress(), client);
        }
}

TEST_F(BotAddressTest, aClientFromABotsAddressIsRefusedAndHearsNothingMeantForTheBot)
{
    ASSERT_EQ(logic_->addBot({}), "Bot added.");
    const udpeer::SystemAddress client = connectClientAsBot(0);
    ASSERT_NE(client, udpeer::UNASSIGNED);
    ServerPlayer* bot = pm_->getPlayer(client);
    ASSERT_NE(bot, nullptr);
    ASSERT_NE(bot->getAiPlayer(), nullptr) << "the bot has the client's address";

    EXPECT_FALSE(pm_->addPlayer(client));
    EXPECT_NE(log_.text().find("because a bot uses that address"), std::string::npos);
    ASSERT_NE(pm_->getPlayer(client), nullptr);
    EXPECT_NE(pm_->getPlayer(client)->getAiPlayer(), nullptr);

    // Everything the server addresses to the bot alone stays on the server.
    client_messages_ = 0;
    pm_->sendStringMessage("for the bot", client);
    logic_->sendScore(client, client, NCS_SINGLE);
    logic_->sendTextMessage("for the bot", Color(1, 1, 1, 1), client, NCS_SINGLE);
    // A message to every connection, sent last, arrives after anything sent
    // before it: it must be the only one.
    pm_->sendStringMessage("to every connection", udpeer::UNASSIGNED);
    EXPECT_TRUE(pumpUntil([&] { return client_messages_ > 0; }));
    EXPECT_EQ(client_messages_, 1u);
}

TEST_F(BotAddressTest, aClientFindingTheServerFullOfBotsTakesABotsPlace)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("server.settings.max_connections", 3);
    p.set<unsigned>("server.settings.bot_limit", 3);
    advance(0.5f);
    ASSERT_EQ(botCount(), 3u);
    EXPECT_EQ(logic_->addBot({}), "Server is full.\n");

    const udpeer::SystemAddress client = connectClientAsBot(7);
    ASSERT_NE(client, udpeer::UNASSIGNED);
    const std::uint16_t highest = static_cast<std::uint16_t>(port_ + 3);
    ASSERT_TRUE(pm_->addPlayer(client));
    EXPECT_EQ(botCount(), 2u);
    EXPECT_EQ(pm_->getPlayers().size(), 3u);
    EXPECT_EQ(pm_->getPlayer(udpeer::SystemAddress(client.binaryAddress, highest)), nullptr)
        << "the bot with the highest port leaves";
    // The full server keeps two bots; the limit stays where it was.
    advance(0.5f);
    EXPECT_EQ(botCount(), 2u);
    EXPECT_EQ(*p.get<unsigned>("server.settings.bot_limit"), 3u);

    // The player leaves: the next logic tick brings the third bot back.
    pm_->removePlayer(client);
    advance(0.5f);
    EXPECT_EQ(botCount(), 3u);
    EXPECT_EQ(pm_->getPlayers().size(), 3u);
    EXPECT_EQ(*p.get<unsigned>("server.settings.bot_limit"), 3u);
}

} // namespace
