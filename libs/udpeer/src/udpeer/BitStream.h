#pragma once

// A growable stream of bits, the body of every packet. Values are packed
// without alignment: multi-byte values go in little-endian byte order and
// each byte is stored most significant bit first, so a stream that only
// holds whole bytes is exactly those bytes. Every read checks against the
// bits that remain and returns false, leaving its target untouched, when the
// stream is too short; no read ever looks past the end.
//
// A stream either owns its bytes or views bytes it was handed (a received
// packet); a viewing stream copies them on its first write.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace udpeer
{

class BitStream
{
public:
    BitStream() = default;
    // Starts with room for this many bytes; nothing is written yet.
    explicit BitStream(std::size_t reserveBytes);
    // Over the given bytes; copy=false views them (they must outlive the
    // stream or its first write), copy=true takes a copy.
    BitStream(const std::uint8_t* data, std::size_t byteCount, bool copy);

    BitStream(const BitStream& other);
    BitStream& operator=(const BitStream& other);
    BitStream(BitStream&& other) noexcept;
    BitStream& operator=(BitStream&& other) noexcept;

    // Empties the stream and rewinds both positions.
    void reset();
    void resetReadPointer() { read_offset_ = 0; }
    // Drops everything written; keeps the storage.
    void resetWritePointer();

    // ---- writing ----------------------------------------------------------

    // The low bitCount bits of data (rightAligned) or the high ones of the
    // last partial byte (not right-aligned). Whole bytes go in order.
    void writeBits(const std::uint8_t* data, std::size_t bitCount, bool rightAligned = true);
    // Raw bytes at the current bit position, no alignment.
    void writeBytes(const void* data, std::size_t byteCount);
    // Pads with zero bits to the next byte boundary, then writes the bytes.
    void writeAlignedBytes(const void* data, std::size_t byteCount);
    void alignWriteToByteBoundary();
    // Appends the written bits of another stream.
    void write(const BitStream& other);

    void write(bool value);
    // Integers and floats in their little-endian memory form.
    template<typename T>
    std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>> write(T value);

    // A float in [-1, 1] as 16 bits: (v + 1) * 32767.5, truncated. Values
    // outside are clamped; a non-finite value is sent as 0.
    void writeCompressed(float value);
    // An unsigned integer in as few whole bytes as it needs, behind a small
    // byte count: small values cost a few bits.
    void writeCompressed(std::uint16_t value);
    void writeCompressed(std::uint32_t value);
    void writeCompressed(std::uint64_t value);

    // 32-bit float length, then (when the length is above 0) the three
    // components divided by it as compressed floats.
    void writeVector(float x, float y, float z);
    // An orthonormal 3x3 matrix (row by row) as a normalised quaternion:
    // four sign bits, then |x|, |y|, |z| as compressed floats (52 bits).
    void writeOrthMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                         float m21, float m22);

    // ---- reading ----------------------------------------------------------

    bool readBits(std::uint8_t* out, std::size_t bitCount, bool rightAligned = true);
    bool readBytes(void* out, std::size_t byteCount);
    // Skips to the next byte boundary, then reads the bytes. On failure the
    // read position is unchanged.
    bool readAlignedBytes(void* out, std::size_t byteCount);
    void alignReadToByteBoundary();
    bool ignoreBits(std::size_t bitCount);
    bool ignoreBytes(std::size_t byteCount) { return ignoreBits(byteCount * 8); }

    bool read(bool& value);
    template<typename T>
    std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, bool> read(T& value);

    // A 32-bit float that must be finite; on failure value is unchanged and
    // the read position may have moved past the float.
    bool readFinite(float& value);

    // u / 32767.5 - 1.
    bool readCompressed(float& value);
    bool readCompressed(std::uint16_t& value);
    bool readCompressed(std::uint32_t& value);
    bool readCompressed(std::uint64_t& value);

    // Fails on a length that is not finite.
    bool readVector(float& x, float& y, float& z);
    bool readOrthMatrix(float& m00, float& m01, float& m02, float& m10, float& m11, float& m12, float& m20,
                        float& m21, float& m22);

    // ---- positions and data -------------------------------------------------

    std::size_t getNumberOfBitsUsed() const { return write_offset_; }
    std::size_t getNumberOfBytesUsed() const { return (write_offset_ + 7) / 8; }
    std::size_t getReadOffset() const { return read_offset_; }
    // Clamped to the bits written.
    void setReadOffset(std::size_t bitOffset);
    std::size_t getNumberOfUnreadBits() const { return write_offset_ - read_offset_; }
    // The written bytes; the unused low bits of a last partial byte are 0.
    const std::uint8_t* getData() const { return view_ ? view_ : buffer_.data(); }

private:
    void makeOwned();
    // Room for bitCount more bits. Inline: every write asks, and nearly every
    // one finds the room there already.
    void reserveBits(std::size_t bitCount)
    {
        if (!view_ && (write_offset_ + bitCount + 7) / 8 <= buffer_.size())
            return;
        grow(bitCount);
    }
    void grow(std::size_t bitCount);
    void writeByteBits(std::uint8_t bits, std::size_t count); // high `count` bits of `bits`
    std::uint8_t readByteBits(std::size_t count);             // into the high bits
    template<typename U>
    void writeCompressedUnsigned(U value);
    template<typename U>
    bool readCompressedUnsigned(U& value);

    std::vector<std::uint8_t> buffer_;
    const std::uint8_t* view_ = nullptr;
    std::size_t write_offset_ = 0; // bits
    std::size_t read_offset_ = 0;  // bits
};

template<typename T>
std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>> BitStream::write(T value)
{
    static_assert(sizeof(T) <= 8, "unsupported width");
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // The wire is little-endian whatever the host is.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
#endif
    writeBytes(bytes, sizeof(T));
}

template<typename T>
std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, bool> BitStream::read(T& value)
{
    static_assert(sizeof(T) <= 8, "unsupported width");
    std::uint8_t bytes[sizeof(T)];
    if (!readBytes(bytes, sizeof(T)))
        return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
#endif
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

} // namespace udpeer
