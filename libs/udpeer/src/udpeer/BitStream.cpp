/*
 * Packs and unpacks values at bit granularity in one byte buffer, with separate write and read
 * positions counted in bits. Writes first reserve zeroed room and then OR their bits in, so bits
 * past the write position have to be zero. Reads compare the request with the unread bits before
 * touching the data. The compressed integer, vector and matrix formats are built on these
 * primitives, and their readers must take the fields in the order and widths the writers used. A
 * stream viewing outside bytes copies them before its first change.
 */
#include "udpeer/BitStream.h"

#include <algorithm>
#include <cmath>

namespace udpeer
{

namespace
{
// Scale of the 16-bit compressed float: [-1, 1] onto 0..65535.
constexpr float kCompressedScale = 32767.5f;

// Mask for the top count bits of a byte, count being at most 8: 3 gives 0xE0, 8 gives 0xFF.
std::uint8_t highMask(std::size_t count) { return static_cast<std::uint8_t>(0xFFu << (8 - count)); }

// Room made by a stream's first write, in bytes: a game state message fits.
constexpr std::size_t FIRST_CAPACITY_BYTES = 64;
} // namespace

// Only capacity is set aside. The buffer's size stays 0, so the first write still passes through
// grow(), which zeroes that room.
BitStream::BitStream(std::size_t reserveBytes) { buffer_.reserve(reserveBytes); }

// The write position starts at the end of the given bytes, so they count as written and can be
// read at once.
BitStream::BitStream(const std::uint8_t* data, std::size_t byteCount, bool copy)
    : write_offset_(byteCount * 8)
{
    if (byteCount == 0)
        return;
    if (copy)
        buffer_.assign(data, data + byteCount);
    else
        view_ = data;
}

// The copy owns its bytes even when the source is a view, as view_ keeps its null default. Just
// the used bytes are taken, not the spare zeroed room, and both positions carry over.
BitStream::BitStream(const BitStream& other)
    : buffer_(other.getData(), other.getData() + other.getNumberOfBytesUsed()),
      write_offset_(other.write_offset_), read_offset_(other.read_offset_)
{}

BitStream& BitStream::operator=(const BitStream& other)
{
    if (this != &other)
    {
        // The copy is made before this stream changes: if its allocation throws, the old content
        // is still intact.
        BitStream copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// A view stays a view of the same outside bytes, which must still outlive the new stream or its
// first write.
BitStream::BitStream(BitStream&& other) noexcept
    : buffer_(std::move(other.buffer_)), view_(other.view_), write_offset_(other.write_offset_),
      read_offset_(other.read_offset_)
{
    // The source becomes an empty, reusable stream. With its old offsets it would claim bits it no
    // longer has.
    other.view_ = nullptr;
    other.buffer_.clear();
    other.write_offset_ = other.read_offset_ = 0;
}

BitStream& BitStream::operator=(BitStream&& other) noexcept
{
    // Moving onto itself would otherwise run into the clearing below and lose the content.
    if (this != &other)
    {
        buffer_ = std::move(other.buffer_);
        view_ = other.view_;
        write_offset_ = other.write_offset_;
        read_offset_ = other.read_offset_;
        other.view_ = nullptr;
        other.buffer_.clear();
        other.write_offset_ = other.read_offset_ = 0;
    }
    return *this;
}

void BitStream::reset()
{
    buffer_.clear();
    view_ = nullptr;
    write_offset_ = read_offset_ = 0;
}

void BitStream::resetWritePointer()
{
    // Unwritten bits must stay zero, as writes OR into the buffer: emptied,
    // the buffer is zeroed again as it grows.
    view_ = nullptr;
    buffer_.clear();
    write_offset_ = 0;
    // The read position must not exceed the write position, or the unsigned subtraction in
    // getNumberOfUnreadBits() would wrap to a huge count.
    read_offset_ = 0;
}

// Turns a view into an owned copy. Both offsets stay valid, since the bytes keep their positions.
void BitStream::makeOwned()
{
    if (!view_)
        return;
    buffer_.assign(view_, view_ + getNumberOfBytesUsed());
    view_ = nullptr;
}

// Makes the buffer's size cover bitCount more bits, taking over viewed bytes first because a view
// leaves buffer_ empty. Capacity at least doubles when it is exceeded: needing 65 bytes with room
// for 64 reserves 128. Afterwards buffer_.size() is the zeroed room, not the length of the stream;
// that comes from write_offset_.
void BitStream::grow(std::size_t bitCount)
{
    makeOwned();
    // Rounded up to whole bytes: 12 bits written plus 8 more need (12 + 8 + 7) / 8 = 3 bytes.
    const std::size_t needed = (write_offset_ + bitCount + 7) / 8;
    if (buffer_.size() >= needed)
        return;
    // Messages grow a few bits at a time: the first growth makes room for a
    // whole small one rather than doubling up from one byte, which cost a
    // state message seven allocations.
    if (buffer_.capacity() < needed)
        buffer_.reserve(std::max({needed, 2 * buffer_.capacity(), FIRST_CAPACITY_BYTES}));
    // All of the room is zeroed at once, as writes OR into it: growing byte
    // by byte cost a call per write. The bytes past the written ones are
    // never handed out.
    buffer_.resize(buffer_.capacity(), 0);
}

void BitStream::setReadOffset(std::size_t bitOffset) { read_offset_ = std::min(bitOffset, write_offset_); }

// ---- writing ----------------------------------------------------------------

void BitStream::writeByteBits(std::uint8_t bits, std::size_t count)
{
    // The caller has reserved the room, and count is 1 to 8. Stray low bits are masked off, as
    // they would be ORed into space that later writes expect to be zero.
    bits &= highMask(count);
    std::uint8_t* p = buffer_.data() + write_offset_ / 8;
    // With 6 bits used in the current byte, the four bits 1011 split: 10 ends this byte and 11
    // starts the next. The second byte is touched only when the bits cross over, since it may lie
    // outside the buffer.
    const std::size_t shift = write_offset_ % 8;
    p[0] |= static_cast<std::uint8_t>(bits >> shift);
    if (shift + count > 8)
        p[1] |= static_cast<std::uint8_t>(bits << (8 - shift));
    write_offset_ += count;
}

void BitStream::writeBits(const std::uint8_t* data, std::size_t bitCount, bool rightAligned)
{
    if (bitCount == 0)
        return;
    reserveBits(bitCount);
    const std::size_t whole = bitCount / 8;
    // On a byte boundary whole bytes can be copied as they are; elsewhere each one is split over
    // two buffer bytes.
    if (write_offset_ % 8 == 0)
    {
        if (whole)
            std::memcpy(buffer_.data() + write_offset_ / 8, data, whole);
        write_offset_ += whole * 8;
    }
    else
    {
        for (std::size_t i = 0; i < whole; ++i)
            writeByteBits(data[i], 8);
    }
    const std::size_t rest = bitCount % 8;
    if (rest)
    {
        // writeByteBits takes its bits from the top, so right-aligned ones are moved up: for 12
        // bits, a last byte of 0x0B becomes 0xB0.
        std::uint8_t last = data[whole];
        if (rightAligned)
            last = static_cast<std::uint8_t>(last << (8 - rest));
        writeByteBits(last, rest);
    }
}

void BitStream::writeBytes(const void* data, std::size_t byteCount)
{
    writeBits(static_cast<const std::uint8_t*>(data), byteCount * 8);
}

void BitStream::alignWriteToByteBoundary()
{
    // The outer modulo keeps an aligned stream from gaining a byte: offset 13 pads by 3, offset 16
    // by 0.
    const std::size_t pad = (8 - write_offset_ % 8) % 8;
    if (pad)
    {
        reserveBits(pad);
        write_offset_ += pad; // the buffer is zero there already
    }
}

void BitStream::writeAlignedBytes(const void* data, std::size_t byteCount)
{
    alignWriteToByteBoundary();
    writeBytes(data, byteCount);
}

void BitStream::write(const BitStream& other)
{
    // Growing the buffer can move it, which would leave the source pointer dangling, so a stream
    // appended to itself is copied first.
    if (&other == this)
    {
        const BitStream copy(other);
        write(copy);
        return;
    }
    // The last partial byte of a stream already has its bits at the top, hence not right-aligned.
    // The other stream's read position plays no part.
    writeBits(other.getData(), other.write_offset_, false);
}

void BitStream::write(bool value)
{
    reserveBits(1);
    writeByteBits(value ? 0x80 : 0x00, 1);
}

void BitStream::writeCompressed(float value)
{
    // NaN would pass through clamp unchanged, and converting it to an integer is undefined.
    if (!std::isfinite(value))
        value = 0.0f;
    value = std::clamp(value, -1.0f, 1.0f);
    // -1 gives 0 and 1 gives 65535. Truncation turns 0 from 32767.5 into 32767, so zero does not
    // come back exactly.
    write(static_cast<std::uint16_t>((value + 1.0f) * kCompressedScale));
}

// Number of significant bytes first, in just enough bits to count to the
// type's size, then those low bytes little-endian.
template<typename U>
void BitStream::writeCompressedUnsigned(U value)
{
    constexpr std::size_t kBytes = sizeof(U);
    // The count runs from 0 to kBytes inclusive, so 2, 4 and 8 bytes need 2, 3 and 4 bits.
    constexpr std::uint8_t kCountBits = kBytes == 2 ? 2 : kBytes == 4 ? 3 : 4;
    std::uint8_t count = 0;
    // 300 is 0x012C and counts 2 bytes: as a 32-bit value it takes 3 + 16 = 19 bits, with 0x2C
    // sent before 0x01. Zero has no significant bytes and is sent as the count alone.
    for (U v = value; v != 0; v = static_cast<U>(v >> 8))
        ++count;
    writeBits(&count, kCountBits);
    for (std::uint8_t i = 0; i < count; ++i)
        write(static_cast<std::uint8_t>(value >> (8 * i)));
}

template<typename U>
bool BitStream::readCompressedUnsigned(U& value)
{
    constexpr std::size_t kBytes = sizeof(U);
    constexpr std::uint8_t kCountBits = kBytes == 2 ? 2 : kBytes == 4 ? 3 : 4;
    const std::size_t start = read_offset_;
    std::uint8_t count = 0;
    if (!readBits(&count, kCountBits))
        return false;
    // The count field can hold more than the type's size, such as 3 for a 16-bit value. That or
    // missing bytes fails the read and rewinds to before the count.
    if (count > kBytes || getNumberOfUnreadBits() < count * 8u)
    {
        read_offset_ = start;
        return false;
    }
    U result = 0;
    for (std::uint8_t i = 0; i < count; ++i)
    {
        std::uint8_t b = 0;
        // The result can be ignored, as the check above ensured that all count bytes are there.
        read(b);
        result = static_cast<U>(result | (static_cast<U>(b) << (8 * i)));
    }
    value = result;
    return true;
}

void BitStream::writeCompressed(std::uint16_t value) { writeCompressedUnsigned(value); }
void BitStream::writeCompressed(std::uint32_t value) { writeCompressedUnsigned(value); }
void BitStream::writeCompressed(std::uint64_t value) { writeCompressedUnsigned(value); }

void BitStream::writeVector(float x, float y, float z)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    write(length);
    // A zero vector ends after its length, 32 bits instead of 80, which also avoids dividing by
    // zero. readVector makes the same test, so the two must change together. (3, 0, 4) is sent as
    // 5 followed by 0.6, 0 and 0.8.
    if (length > 0.0f)
    {
        writeCompressed(x / length);
        writeCompressed(y / length);
        writeCompressed(z / length);
    }
}

void BitStream::writeOrthMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                                float m21, float m22)
{
    // The same conversion as the toolbox's Quaternion::fromMatrix, kept here
    // because this library links nothing of the toolbox;
    // OrthMatrixAgreementTest holds the two to the same results.
    // Take the largest of w, x, y, z from the diagonal and the others from
    // the off-diagonal terms: keeps the relative signs right for every
    // rotation, 180 degree turns included.
    double w, x, y, z;
    const double trace = double(m00) + m11 + m22;
    if (trace > 0.0)
    {
        // Here s is 4w. The identity has trace 3, so s = 4, w = 1 and the other terms are 0.
        const double s = std::sqrt(trace + 1.0) * 2.0;
        w = s / 4.0;
        x = (double(m21) - m12) / s;
        y = (double(m02) - m20) / s;
        z = (double(m10) - m01) / s;
    }
    else if (m00 > m11 && m00 > m22)
    {
        // Here s is 4x. A half turn about x has the diagonal 1, -1, -1, so s = 4, x = 1 and w = 0.
        // The max keeps rounding from handing sqrt a negative number.
        const double s = std::sqrt(std::max(0.0, 1.0 + m00 - m11 - m22)) * 2.0;
        w = (double(m21) - m12) / s;
        x = s / 4.0;
        y = (double(m01) + m10) / s;
        z = (double(m02) + m20) / s;
    }
    else if (m11 > m22)
    {
        // Here s is 4y, as y has the largest share of the diagonal.
        const double s = std::sqrt(std::max(0.0, 1.0 + m11 - m00 - m22)) * 2.0;
        w = (double(m02) - m20) / s;
        x = (double(m01) + m10) / s;
        y = s / 4.0;
        z = (double(m12) + m21) / s;
    }
    else
    {
        // Here s is 4z, the remaining case.
        const double s = std::sqrt(std::max(0.0, 1.0 + m22 - m00 - m11)) * 2.0;
        w = (double(m10) - m01) / s;
        x = (double(m02) + m20) / s;
        y = (double(m12) + m21) / s;
        z = s / 4.0;
    }
    const double norm = std::sqrt(w * w + x * x + y * y + z * z);
    // Input that is no rotation can end in NaN, infinity or a zero length; the identity is sent in
    // its place.
    if (norm > 0.0 && std::isfinite(norm))
    {
        w /= norm;
        x /= norm;
        y /= norm;
        z /= norm;
    }
    else
    {
        w = 1.0;
        x = y = z = 0.0;
    }
    // The size of w is not sent, because the reader derives it from the unit length; its sign
    // cannot be derived and goes first.
    write(w < 0.0);
    write(x < 0.0);
    write(y < 0.0);
    write(z < 0.0);
    writeCompressed(static_cast<float>(std::fabs(x)));
    writeCompressed(static_cast<float>(std::fabs(y)));
    writeCompressed(static_cast<float>(std::fabs(z)));
}

// ---- reading ----------------------------------------------------------------

std::uint8_t BitStream::readByteBits(std::size_t count)
{
    // Mirror of writeByteBits: the caller has checked that count bits remain, and the next byte is
    // looked at only when the bits extend into it.
    const std::uint8_t* p = getData() + read_offset_ / 8;
    const std::size_t shift = read_offset_ % 8;
    std::uint8_t bits = static_cast<std::uint8_t>(p[0] << shift);
    if (shift + count > 8)
        bits = static_cast<std::uint8_t>(bits | (p[1] >> (8 - shift)));
    read_offset_ += count;
    return static_cast<std::uint8_t>(bits & highMask(count));
}

bool BitStream::readBits(std::uint8_t* out, std::size_t bitCount, bool rightAligned)
{
    // Checked before anything moves, so a failed read leaves both out and the read position alone.
    if (bitCount > getNumberOfUnreadBits())
        return false;
    if (bitCount == 0)
        return true;
    const std::size_t whole = bitCount / 8;
    if (read_offset_ % 8 == 0)
    {
        if (whole)
            std::memcpy(out, getData() + read_offset_ / 8, whole);
        read_offset_ += whole * 8;
    }
    else
    {
        for (std::size_t i = 0; i < whole; ++i)
            out[i] = readByteBits(8);
    }
    const std::size_t rest = bitCount % 8;
    if (rest)
    {
        // The whole output byte is overwritten, with the bits it does not receive set to 0.
        std::uint8_t last = readByteBits(rest);
        if (rightAligned)
            last = static_cast<std::uint8_t>(last >> (8 - rest));
        out[whole] = last;
    }
    return true;
}

bool BitStream::readBytes(void* out, std::size_t byteCount)
{
    // Dividing the unread bits, rather than multiplying byteCount by 8, keeps a huge byteCount
    // from overflowing and passing the test.
    if (byteCount > getNumberOfUnreadBits() / 8)
        return false;
    return readBits(static_cast<std::uint8_t*>(out), byteCount * 8);
}

void BitStream::alignReadToByteBoundary()
{
    // Rounding up could pass the end of a partial last byte: with 13 bits written, offset 9 would
    // become 16 and is held at 13.
    read_offset_ = std::min(write_offset_, (read_offset_ + 7) / 8 * 8);
}

bool BitStream::readAlignedBytes(void* out, std::size_t byteCount)
{
    const std::size_t aligned = (read_offset_ + 7) / 8 * 8;
    // The first test also keeps the subtraction in the second from wrapping. The position is
    // committed only after both pass.
    if (aligned > write_offset_ || byteCount > (write_offset_ - aligned) / 8)
        return false;
    read_offset_ = aligned;
    return readBits(static_cast<std::uint8_t*>(out), byteCount * 8);
}

bool BitStream::ignoreBits(std::size_t bitCount)
{
    if (bitCount > getNumberOfUnreadBits())
        return false;
    read_offset_ += bitCount;
    return true;
}

bool BitStream::read(bool& value)
{
    if (getNumberOfUnreadBits() < 1)
        return false;
    value = readByteBits(1) != 0;
    return true;
}

bool BitStream::readFinite(float& value)
{
    // Read into a local so that NaN or infinity does not reach the caller's variable.
    float v = 0.0f;
    if (!read(v) || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool BitStream::readCompressed(float& value)
{
    std::uint16_t u = 0;
    if (!read(u))
        return false;
    // Truncation on writing makes the result slightly low: a written 0 is read as 32767 / 32767.5
    // - 1, about -0.000015.
    value = static_cast<float>(u) / kCompressedScale - 1.0f;
    return true;
}

bool BitStream::readCompressed(std::uint16_t& value) { return readCompressedUnsigned(value); }
bool BitStream::readCompressed(std::uint32_t& value) { return readCompressedUnsigned(value); }
bool BitStream::readCompressed(std::uint64_t& value) { return readCompressedUnsigned(value); }

bool BitStream::readVector(float& x, float& y, float& z)
{
    const std::size_t start = read_offset_;
    float length = 0.0f;
    if (!read(length))
        return false;
    if (!std::isfinite(length))
    {
        read_offset_ = start;
        return false;
    }
    // A negative length is accepted here as well and gives the zero vector; no components are read
    // after it.
    if (!(length > 0.0f))
    {
        x = y = z = 0.0f;
        return true;
    }
    float cx, cy, cz;
    // Checking for all three 16-bit components at once, and assigning x, y and z only afterwards,
    // leaves the outputs unchanged on failure.
    if (getNumberOfUnreadBits() < 48 || !readCompressed(cx) || !readCompressed(cy) || !readCompressed(cz))
    {
        read_offset_ = start;
        return false;
    }
    x = cx * length;
    y = cy * length;
    z = cz * length;
    return true;
}

bool BitStream::readOrthMatrix(float& m00, float& m01, float& m02, float& m10, float& m11, float& m12,
                               float& m20, float& m21, float& m22)
{
    // All 52 bits are checked up front, so the results of the single reads below can be ignored.
    if (getNumberOfUnreadBits() < 4 + 3 * 16)
        return false;
    bool negW = false, negX = false, negY = false, negZ = false;
    read(negW);
    read(negX);
    read(negY);
    read(negZ);
    float cx = 0, cy = 0, cz = 0;
    readCompressed(cx);
    readCompressed(cy);
    readCompressed(cz);
    // The signs travel separately, and a magnitude of 0 decodes slightly below zero, so the
    // absolute value is taken before a sign is applied.
    double x = std::fabs(cx), y = std::fabs(cy), z = std::fabs(cz);
    // Follows from w² + x² + y² + z² = 1. If the three decoded squares add up to more than 1, w
    // becomes 0 and the scaling below restores unit length.
    double w = std::sqrt(std::max(0.0, 1.0 - x * x - y * y - z * z));
    if (negW)
        w = -w;
    if (negX)
        x = -x;
    if (negY)
        y = -y;
    if (negZ)
        z = -z;
    // Quantisation can push |x, y, z| slightly past 1.
    const double norm = std::sqrt(w * w + x * x + y * y + z * z);
    if (norm > 0.0)
    {
        w /= norm;
        x /= norm;
        y /= norm;
        z /= norm;
    }
    else
        w = 1.0;
    // These formulas give a rotation only for a unit quaternion, hence the scaling above. With x =
    // 1 and the rest 0 the diagonal is 1, -1, -1, the half turn about x.
    m00 = static_cast<float>(1.0 - 2.0 * (y * y + z * z));
    m01 = static_cast<float>(2.0 * (x * y - z * w));
    m02 = static_cast<float>(2.0 * (x * z + y * w));
    m10 = static_cast<float>(2.0 * (x * y + z * w));
    m11 = static_cast<float>(1.0 - 2.0 * (x * x + z * z));
    m12 = static_cast<float>(2.0 * (y * z - x * w));
    m20 = static_cast<float>(2.0 * (x * z - y * w));
    m21 = static_cast<float>(2.0 * (y * z + x * w));
    m22 = static_cast<float>(1.0 - 2.0 * (x * x + y * y));
    return true;
}

} // namespace udpeer
