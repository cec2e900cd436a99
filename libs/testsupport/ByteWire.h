#pragma once

// Expected wire forms of byte-aligned messages, built field by field
// (integers little-endian), and the bytes a bit stream holds, to compare
// them with.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "udpeer/BitStream.h"

using WireBytes = std::vector<std::uint8_t>;

inline WireBytes bytesOf(const udpeer::BitStream& stream)
{
    return WireBytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

class ByteWire
{
public:
    ByteWire& u8(std::uint8_t v) { return put(v); }
    ByteWire& u16(std::uint16_t v) { return put(v); }
    ByteWire& u32(std::uint32_t v) { return put(v); }
    ByteWire& f32(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        return put(bits);
    }
    // The characters alone.
    ByteWire& text(const std::string& t)
    {
        for (char c : t)
            bytes_.push_back(std::uint8_t(c));
        return *this;
    }
    // A length byte, then the characters.
    ByteWire& plain(const std::string& t) { return u8(std::uint8_t(t.size())).text(t); }
    ByteWire& raw(const WireBytes& b)
    {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    const WireBytes& bytes() const { return bytes_; }

private:
    template<class T>
    ByteWire& put(T v)
    {
        for (unsigned i = 0; i < sizeof(T); ++i)
            bytes_.push_back(std::uint8_t(v >> (8 * i)));
        return *this;
    }
    WireBytes bytes_;
};
