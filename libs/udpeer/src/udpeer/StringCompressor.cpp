/*
 * The constructor merges byte weights into a tree, keeps just the leaf depths and derives
 * canonical codes from them. Encoding looks up lengths_ and codes_ by byte, while decoding finds a
 * byte from the per-length tables and symbols_. After construction these tables are only read, so
 * the const methods share them without changing them.
 */
#include "udpeer/StringCompressor.h"

#include "udpeer/BitStream.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace udpeer
{

namespace
{
// Relative frequencies of the bytes in the texts the game sends: spaces and
// lower-case letters most, then capitals, digits and punctuation; every other
// byte keeps weight 1 so that it still has a code. Changing this table
// changes the wire form.
constexpr std::uint32_t kFrequencies[256] = {
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   30,  1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1500, 25,  6,   6,   6,   6,   6,   20,
    12,  12,   6,   6,   60,  40,  80, 12, 60,  60,  60,  60,  60,   60,  60,  60,  60,  60,  30,  6,
    6,   6,    6,   20,  6,   174, 40, 66, 96,  264, 54,  50,  132,  150, 14,  26,  90,  58,  144, 160,
    48,  12,   130, 136, 192, 66,  30, 58, 14,  50,  12,  6,   6,    6,   6,   50,  6,   820, 150, 280,
    430, 1270, 220, 200, 610, 700, 20, 80, 400, 240, 670, 750, 190,  10,  600, 630, 910, 280, 100, 240,
    20,  200,  10,  6,   6,   6,   6,  1,  1,   1,   1,   1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1,    1,   1,   1,   1,   1,   1,   1,
    1,   1,    1,   1,   1,   1,   1,  1,  1,   1,   1,   1,   1,    1,   1,   1,
};

// A tree node, held by index in one vector. A leaf has its byte value in symbol; a merged node has
// symbol -1 and two valid children.
struct Node
{
    std::uint64_t weight;
    // Ties are broken by creation order so that every build gives the same
    // code lengths.
    unsigned order;
    int left = -1, right = -1;
    int symbol = -1;
};
} // namespace

const StringCompressor& StringCompressor::instance()
{
    static const StringCompressor compressor;
    return compressor;
}

StringCompressor::StringCompressor()
{
    std::vector<Node> nodes;
    // 256 leaves plus the 255 merges needed to join them into one tree.
    nodes.reserve(511);
    for (int s = 0; s < 256; ++s)
        nodes.push_back(Node{kFrequencies[s], static_cast<unsigned>(s), -1, -1, s});
    // The priority queue puts its greatest element on top, so ordering by "heavier" brings the
    // lightest node out first.
    auto heavier = [&nodes](int a, int b) {
        if (nodes[a].weight != nodes[b].weight)
            return nodes[a].weight > nodes[b].weight;
        return nodes[a].order > nodes[b].order;
    };
    std::priority_queue<int, std::vector<int>, decltype(heavier)> queue(heavier);
    for (int s = 0; s < 256; ++s)
        queue.push(s);
    while (queue.size() > 1)
    {
        const int a = queue.top();
        queue.pop();
        const int b = queue.top();
        queue.pop();
        // Which node goes left or right does not affect the codes, since only the depth of each
        // leaf is used later.
        nodes.push_back(
            Node{nodes[a].weight + nodes[b].weight, static_cast<unsigned>(nodes.size()), a, b, -1});
        queue.push(static_cast<int>(nodes.size()) - 1);
    }

    // Depths of the leaves give the code lengths.
    std::vector<std::pair<int, unsigned>> stack{{queue.top(), 0u}};
    while (!stack.empty())
    {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        const Node& n = nodes[index];
        if (n.symbol >= 0)
        {
            // Codes are kept in 32 bits and the per-length tables end at index 32, so a deeper
            // leaf could not be represented.
            if (depth > kMaxCodeLength)
                throw std::logic_error("string compressor: code longer than 32 bits");
            lengths_[n.symbol] = static_cast<std::uint8_t>(depth);
            continue;
        }
        stack.push_back({n.left, depth + 1});
        stack.push_back({n.right, depth + 1});
    }

    // Canonical codes: by length, then by byte value.
    symbols_.resize(256);
    for (int s = 0; s < 256; ++s)
        symbols_[s] = static_cast<std::uint8_t>(s);
    // Stability keeps bytes of equal length in ascending order, which fixes their codes. The
    // decoder relies on the same order in symbols_.
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [this](std::uint8_t a, std::uint8_t b) { return lengths_[a] < lengths_[b]; });
    for (int s = 0; s < 256; ++s)
        ++count_[lengths_[s]];
    std::uint32_t code = 0;
    std::uint32_t index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
    {
        first_code_[len] = code;
        first_index_[len] = index;
        for (std::uint32_t i = 0; i < count_[len]; ++i)
            codes_[symbols_[index + i]] = code + i;
        // Skips the codes used at this length and appends a zero bit. If length 2 starts at 00 and
        // has two codes, length 3 starts at (0 + 2) << 1 = 4, that is 100.
        code = (code + count_[len]) << 1;
        index += count_[len];
    }
}

void StringCompressor::encodeString(const std::string& text, std::size_t maxChars, BitStream& out) const
{
    const std::size_t chars = maxChars == 0 ? 0 : std::min(text.size(), maxChars - 1);
    // The bit count goes out ahead of the codes, so the lengths are summed in a first pass.
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < chars; ++i)
        bits += lengths_[static_cast<std::uint8_t>(text[i])];
    out.writeCompressed(bits);
    for (std::size_t i = 0; i < chars; ++i)
    {
        const std::uint8_t c = static_cast<std::uint8_t>(text[i]);
        const unsigned len = lengths_[c];
        // Most significant code bit first.
        const std::uint32_t code = codes_[c] << (32 - len);
        // The code now sits at the top of the word: 101 with length 3 becomes 0xA0000000, so the
        // first byte is 0xA0 and the write takes its top three bits.
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(code >> 24),
                                       static_cast<std::uint8_t>(code >> 16),
                                       static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
        out.writeBits(bytes, len, false);
    }
}

bool StringCompressor::decodeString(std::string& out, std::size_t maxChars, BitStream& in) const
{
    const std::size_t start = in.getReadOffset();
    std::uint32_t bits = 0;
    if (!in.readCompressed(bits))
        return false;
    // Checked once here, so the single-bit reads below cannot run past the end and their results
    // need no check.
    if (bits > in.getNumberOfUnreadBits())
    {
        in.setReadOffset(start);
        return false;
    }
    const std::size_t keep = maxChars == 0 ? 0 : maxChars - 1;
    std::string text;
    std::uint32_t used = 0;
    while (used < bits)
    {
        std::uint32_t code = 0;
        unsigned len = 0;
        bool found = false;
        while (used < bits && len < kMaxCodeLength)
        {
            bool bit = false;
            in.read(bit);
            ++used;
            ++len;
            code = (code << 1) | (bit ? 1u : 0u);
            // The subtraction is unsigned, so one comparison tests both ends of the range. With
            // first code 4 and count 3, code 6 gives 2 and matches, while code 2 wraps to a huge
            // number and does not.
            if (code - first_code_[len] < count_[len])
            {
                // Bytes beyond the limit are still decoded but dropped, so the stream ends up
                // behind the whole text.
                if (text.size() < keep)
                    text.push_back(static_cast<char>(symbols_[first_index_[len] + code - first_code_[len]]));
                found = true;
                break;
            }
        }
        // The announced bits ran out inside a code, so the read position goes back to before the
        // length.
        if (!found)
        {
            in.setReadOffset(start);
            return false;
        }
    }
    out = std::move(text);
    return true;
}

} // namespace udpeer
