#include "udpeer/EnetAllocator.h"

#include "LoopbackPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

// Each thread keeps blocks of its own: a test on a fresh thread starts with
// none, whatever the tests before it left.
template<typename Body>
void onFreshThread(Body body)
{
    std::thread(body).join();
}

} // namespace

TEST(EnetAllocator, SmallBlocksServeAgainAndLargeOnesAreNotKept)
{
    onFreshThread([] {
        struct Case
        {
            size_t size;
            bool kept;
        };
        const Case cases[] = {
            {0, true},   {1, true},   {16, true},   {17, true},
            {100, true}, {512, true}, {513, false}, {70000, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE("size " + std::to_string(c.size));
            void* block = EnetAllocator::allocate(c.size);
            ASSERT_NE(block, nullptr);
            const size_t keptWhileInUse = EnetAllocator::keptBytes();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << "aligned as malloc's";
            // All of it is writable (AddressSanitizer checks the bounds).
            std::memset(block, 0xAB, c.size);
            EnetAllocator::release(block);
            if (!c.kept)
            {
                EXPECT_EQ(EnetAllocator::keptBytes(), keptWhileInUse);
                continue;
            }
            EXPECT_GE(EnetAllocator::keptBytes(), keptWhileInUse + std::max<size_t>(c.size, 1));
            void* again = EnetAllocator::allocate(c.size);
            EXPECT_EQ(again, block) << "the kept block serves the next request of its size";
            EXPECT_EQ(EnetAllocator::keptBytes(), keptWhileInUse);
            EnetAllocator::release(again);
        }
        EnetAllocator::release(nullptr);
    });
}

TEST(EnetAllocator, WhatAThreadKeepsIsBounded)
{
    onFreshThread([] {
        const size_t blocks = EnetAllocator::MAX_KEPT_BYTES / EnetAllocator::LARGEST_KEPT_BLOCK + 100;
        std::vector<void*> many;
        for (size_t i = 0; i < blocks; ++i)
            many.push_back(EnetAllocator::allocate(EnetAllocator::LARGEST_KEPT_BLOCK));
        for (void* block : many)
            EnetAllocator::release(block);
        EXPECT_EQ(EnetAllocator::keptBytes(), EnetAllocator::MAX_KEPT_BYTES);
    });
}

TEST(EnetAllocator, ABlockMayBeFreedOnAnotherThreadOrAfterItsThreadEnded)
{
    onFreshThread([] {
        // Made on a thread that is gone by the time the block is freed here.
        void* orphan = nullptr;
        std::thread([&] { orphan = EnetAllocator::allocate(48); }).join();
        ASSERT_NE(orphan, nullptr);
        const size_t keptBefore = EnetAllocator::keptBytes();
        EnetAllocator::release(orphan);
        EXPECT_EQ(EnetAllocator::keptBytes(), keptBefore + 48);

        // Made here and freed on a thread that keeps it until it ends (the
        // leak checker sees it freed then).
        void* travelling = EnetAllocator::allocate(200);
        size_t keptThere = 0;
        std::thread([&] {
            EnetAllocator::release(travelling);
            keptThere = EnetAllocator::keptBytes();
        }).join();
        EXPECT_GE(keptThere, 200u);
    });
}

// The peer gives ENet these functions: the blocks of a burst of messages
// come back once the messages have left, and serve the next burst.
TEST(EnetAllocator, APeersMessagesComeBackForTheNextBurst)
{
    onFreshThread([] {
        Peer server, client;
        const uint16_t port = startServer(server, 1);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.startup(1, 0));
        std::vector<Received> serverInbox, clientInbox;
        Pump pump;
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
        ASSERT_TRUE(connectOnLoopback(client, port, pump, clientInbox, serverInbox));
        const SystemAddress clientAddress = serverInbox.back().from;

        constexpr size_t MESSAGES = 200;
        const std::vector<uint8_t> state(60, 150);
        auto burst = [&] {
            for (size_t i = 0; i < MESSAGES; ++i)
                ASSERT_TRUE(server.send(state.data(), state.size(), Priority::LOW, Reliability::UNRELIABLE, 0,
                                        clientAddress, false));
            pump.once();
        };
        burst();
        const size_t keptAfterFirst = EnetAllocator::keptBytes();
        // A message costs ENet at least its bytes.
        EXPECT_GE(keptAfterFirst, MESSAGES * state.size());
        burst();
        EXPECT_LT(EnetAllocator::keptBytes(), keptAfterFirst + MESSAGES * state.size() / 2)
            << "the second burst took the first one's blocks";
    });
}
