#pragma once

// Huffman coding of short texts (player names, level names, chat) over one
// fixed table of byte frequencies, so that both ends build the same code
// without sending it. Every byte value has a code, so any text can be sent.
//
// Wire form: the number of code bits as a compressed u32, then the codes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace udpeer
{

class BitStream;

class StringCompressor
{
public:
    // The process-wide coder; built on first use, never changed after.
    static const StringCompressor& instance();

    // Writes at most maxChars - 1 bytes of text (maxChars counts a
    // terminator, as buffers of readers do); maxChars 0 writes an empty text.
    void encodeString(const std::string& text, std::size_t maxChars, BitStream& out) const;
    // Reads one encoded text and keeps its first maxChars - 1 bytes. False,
    // with out unchanged and the stream where it was, when the stream is too
    // short or ends inside a code.
    bool decodeString(std::string& out, std::size_t maxChars, BitStream& in) const;

    // Length in bits of the code of one byte (for tests and size estimates).
    unsigned codeLength(std::uint8_t byte) const { return lengths_[byte]; }

private:
    StringCompressor();

    static constexpr unsigned kMaxCodeLength = 32;

    std::uint8_t lengths_[256] = {};
    std::uint32_t codes_[256] = {};
    // Canonical decoding: per length, the first code, how many codes have
    // that length, and where their symbols start in symbols_.
    std::uint32_t first_code_[kMaxCodeLength + 1] = {};
    std::uint32_t count_[kMaxCodeLength + 1] = {};
    std::uint32_t first_index_[kMaxCodeLength + 1] = {};
    std::vector<std::uint8_t> symbols_;
};

} // namespace udpeer
