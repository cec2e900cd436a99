/*
 * Checks sealing and opening between two session ends that hold the same two random keys in
 * swapped roles. Each test builds a fresh Ends, seals with the sender and opens with the receiver.
 * The order of the open calls matters, because an accepted message changes which later ones are
 * taken.
 */
#include "udpeer/SessionCrypto.h"

#include <gtest/gtest.h>

#include <sodium.h>

using udpeer::SessionCrypto;

namespace
{

// The two ends of one session: what one sends with, the other receives with.
struct Ends
{
    uint8_t a[SessionCrypto::KEY_BYTES], b[SessionCrypto::KEY_BYTES];
    std::unique_ptr<SessionCrypto> sender, receiver;
    Ends()
    {
        // sodium_init returns 1 when the library is already set up, as when an earlier test built
        // an Ends, so only a negative result is a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("sodium");
        randombytes_buf(a, sizeof a);
        randombytes_buf(b, sizeof b);
        sender = std::make_unique<SessionCrypto>(b, a);
        receiver = std::make_unique<SessionCrypto>(a, b);
    }
};

const std::vector<uint8_t> PLAIN = {111, 1, 2, 3, 4, 5};

} // namespace

TEST(SessionCrypto, SealedMessagesOpenOnTheOtherEndOnly)
{
    Ends e;
    const auto sealed = e.sender->seal(3, PLAIN.data(), PLAIN.size());
    EXPECT_EQ(sealed.size(), PLAIN.size() + SessionCrypto::OVERHEAD);
    std::vector<uint8_t> out;
    EXPECT_FALSE(e.sender->open(3, sealed.data(), sealed.size(), out)) << "own key must not open";
    ASSERT_TRUE(e.receiver->open(3, sealed.data(), sealed.size(), out));
    EXPECT_EQ(out, PLAIN);
    // Empty messages are sealed too.
    const auto empty = e.sender->seal(3, nullptr, 0);
    ASSERT_TRUE(e.receiver->open(3, empty.data(), empty.size(), out));
    EXPECT_TRUE(out.empty());
}

TEST(SessionCrypto, AlteredMessagesAreRejectedAndLeaveTheOutputAlone)
{
    Ends e;
    const auto sealed = e.sender->seal(2, PLAIN.data(), PLAIN.size());
    // Flips the lowest bit of one byte at a time, so the 6 bytes of text and the OVERHEAD bytes
    // are each covered; the 9 in out shows that a refused open writes nothing.
    for (size_t i = 0; i < sealed.size(); ++i)
    {
        auto bad = sealed;
        bad[i] ^= 0x01;
        std::vector<uint8_t> out = {9};
        EXPECT_FALSE(e.receiver->open(2, bad.data(), bad.size(), out)) << "byte " << i;
        EXPECT_EQ(out, std::vector<uint8_t>{9});
    }
    std::vector<uint8_t> out;
    // Even an empty message seals to OVERHEAD bytes, so one byte less cannot hold a sealed
    // message.
    EXPECT_FALSE(e.receiver->open(2, sealed.data(), SessionCrypto::OVERHEAD - 1, out)) << "too short";
    EXPECT_FALSE(e.receiver->open(2, sealed.data(), sealed.size() - 1, out)) << "cut";
    EXPECT_FALSE(e.receiver->open(5, sealed.data(), sealed.size(), out)) << "other channel";
    EXPECT_TRUE(e.receiver->open(2, sealed.data(), sealed.size(), out))
        << "forgeries must not block the genuine one";
}

TEST(SessionCrypto, ReplaysAreRejectedReorderingWithinTheWindowIsNot)
{
    Ends e;
    std::vector<std::vector<uint8_t>> sealed;
    for (int i = 0; i < 70; ++i)
        sealed.push_back(e.sender->seal(1, PLAIN.data(), PLAIN.size()));
    std::vector<uint8_t> out;
    ASSERT_TRUE(e.receiver->open(1, sealed[69].data(), sealed[69].size(), out));
    EXPECT_TRUE(e.receiver->open(1, sealed[10].data(), sealed[10].size(), out))
        << "59 back: inside the window";
    EXPECT_FALSE(e.receiver->open(1, sealed[10].data(), sealed[10].size(), out)) << "replayed";
    EXPECT_FALSE(e.receiver->open(1, sealed[69].data(), sealed[69].size(), out)) << "replayed newest";
    // Message 0 was not opened before, so it is refused for its age alone: it is 69 behind the
    // newest, which puts the window's edge somewhere past 59 and before 69.
    EXPECT_FALSE(e.receiver->open(1, sealed[0].data(), sealed[0].size(), out)) << "older than the window";
    // Channels count separately.
    const auto other = e.sender->seal(4, PLAIN.data(), PLAIN.size());
    EXPECT_TRUE(e.receiver->open(4, other.data(), other.size(), out));
}
