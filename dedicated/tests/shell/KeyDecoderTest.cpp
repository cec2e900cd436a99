#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeyDecoder.h"

namespace
{
std::vector<unsigned> decode(const std::vector<std::string>& reads, bool flush_after_each = false)
{
    KeyDecoder decoder;
    std::vector<unsigned> keys;
    for (const std::string& bytes : reads)
    {
        decoder.feed(bytes.data(), bytes.size());
        if (flush_after_each)
            decoder.flush();
    }
    for (unsigned code = 0; decoder.nextKey(code);)
        keys.push_back(code);
    return keys;
}
} // namespace

TEST(KeyDecoderTest, BytesAndSequencesBecomeTheEditorsKeys)
{
    using K = KeyDecoder;
    struct Case
    {
        std::string bytes;
        std::vector<unsigned> keys;
    };
    const Case cases[] = {
        {"ab", {'a', 'b'}},
        {"\t\r\n", {K::KEY_TAB, K::KEY_RETURN, K::KEY_LINE_FEED}},
        // Both erase bytes a terminal may send.
        {std::string("\x7f\x08"), {K::KEY_BACKSPACE, K::KEY_BACKSPACE}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {K::KEY_UP, K::KEY_DOWN, K::KEY_RIGHT, K::KEY_LEFT}},
        // Application cursor mode.
        {"\x1bOA\x1bOD", {K::KEY_UP, K::KEY_LEFT}},
        {"x\x1b[3~y", {'x', K::KEY_DELETE, 'y'}},
        // Home, End, F1, Page Up, Ctrl+Up: dropped whole, nothing typed.
        {"\x1b[H\x1b[F\x1bOP\x1b[5~\x1b[1;5A", {}},
        // Alt+x: the Escape goes, the key stays.
        {"\x1bx", {'x'}},
        {"#$", {K::KEY_NUMBER_SIGN, K::KEY_DOLLAR_SIGN}},
        // Bytes above 127 are keys of their own (one byte at a time).
        {"\xc3\xa9", {0xc3, 0xa9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.keys, decode({c.bytes})) << ::testing::PrintToString(c.bytes);
}

TEST(KeyDecoderTest, ASequenceCutBetweenReadsIsCompletedByTheNextRead)
{
    EXPECT_EQ(std::vector<unsigned>({KeyDecoder::KEY_UP}), decode({"\x1b", "[", "A"}));
    EXPECT_EQ(std::vector<unsigned>({KeyDecoder::KEY_DELETE, 'q'}), decode({"\x1b[3", "~q"}));
}

TEST(KeyDecoderTest, ALoneEscapeOrATruncatedSequenceIsDroppedOnFlush)
{
    // Without the flush "[A" after a lone Escape would be taken for Up.
    EXPECT_EQ(std::vector<unsigned>({'[', 'A'}), decode({"\x1b", "[A"}, true));
    EXPECT_EQ(std::vector<unsigned>({'z'}), decode({"\x1b[1;", "z"}, true));

    KeyDecoder decoder;
    decoder.feed("\x1b", 1);
    EXPECT_TRUE(decoder.hasPendingSequence());
    decoder.flush();
    EXPECT_FALSE(decoder.hasPendingSequence());
    unsigned code = 0;
    EXPECT_FALSE(decoder.nextKey(code));
}

TEST(KeyDecoderTest, AnEndlessSequenceIsCutOffAndTheInputGoesOn)
{
    // Parameter bytes without a final byte: noise, not a key.
    const std::string noise = "\x1b[" + std::string(40, '1') + "k";
    const std::vector<unsigned> keys = decode({noise});
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ('k', keys.back());
    for (unsigned key : keys)
        EXPECT_NE(27u, key);
}
