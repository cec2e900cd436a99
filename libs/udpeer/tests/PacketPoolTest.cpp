/*
 * Checks that a pool hands packets out again without carrying state over from the last use.
 * Packets are filled either by adopting foreign bytes with a release callback or from a vector;
 * giving one back ends its hold on those bytes and keeps the packet for a later call.
 */
#include "udpeer/PacketPool.h"

#include <gtest/gtest.h>

#include <vector>

using namespace udpeer;

namespace
{

// Bytes owned elsewhere, counting how often they were freed.
struct Owned
{
    std::vector<uint8_t> bytes;
    int released = 0;
    static void release(void* self) { ++static_cast<Owned*>(self)->released; }
};

} // namespace

TEST(PacketPool, AGivenBackPacketFreesItsBytesOnceAndServesTheNextMessageClean)
{
    PacketPool pool;
    Owned first{{1, 2, 3}}, second{{9, 8}};
    Packet* p = pool.adopt(first.bytes.data(), 3, &Owned::release, &first);
    // Both fields are moved off their defaults, so the checks on q fail if reuse leaves either
    // behind.
    p->systemAddress = SystemAddress(0x0100007F, 1234);
    p->local = true;
    pool.give(p);
    EXPECT_EQ(first.released, 1);
    EXPECT_EQ(pool.kept(), 1u);

    Packet* q = pool.adopt(second.bytes.data(), 2, &Owned::release, &second);
    EXPECT_EQ(q, p) << "the kept packet serves again";
    EXPECT_EQ(q->data, second.bytes.data());
    EXPECT_EQ(q->length, 2u);
    EXPECT_EQ(q->bitSize, 16u);
    EXPECT_EQ(q->systemAddress, UNASSIGNED);
    EXPECT_FALSE(q->local);
    // A packet deleted rather than given back still frees what it holds.
    delete q;
    EXPECT_EQ(second.released, 1);
    EXPECT_EQ(first.released, 1);
}

TEST(PacketPool, OwnBytesAndKeptPacketsAreBounded)
{
    PacketPool pool;
    Packet* p = pool.take({5, 6, 7, 8});
    ASSERT_EQ(p->length, 4u);
    EXPECT_EQ(p->data[3], 8);
    pool.give(p);
    Packet* q = pool.take({42});
    EXPECT_EQ(q->length, 1u);
    EXPECT_EQ(q->data[0], 42);
    pool.give(q);

    std::vector<Packet*> many;
    // All 5000 are out before the first returns; giving each back in turn would reuse one packet
    // and never reach the bound.
    for (int i = 0; i < 5000; ++i)
        many.push_back(pool.take({uint8_t(i)}));
    for (Packet* m : many)
        pool.give(m);
    EXPECT_LE(pool.kept(), 1024u) << "a burst must not hold memory for good";
    EXPECT_GT(pool.kept(), 0u);
}
