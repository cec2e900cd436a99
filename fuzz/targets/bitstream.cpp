// The bit stream and the string compressor: every read kind, in an order the
// input chooses (a 4-bit op before each value). Whatever reads must read the
// same again after the project's writer wrote it back.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "udpeer/BitStream.h"
#include "udpeer/StringCompressor.h"

namespace
{

// The sixteen kinds, 0 to 15, use up the four bits an op has in the input; OP_COUNT is a bound,
// not a kind. A kind's position is its code in stored inputs, so reordering changes what they
// exercise.
enum Op : std::uint8_t
{
    OP_BOOL,
    OP_U8,
    OP_U16,
    OP_U32,
    OP_U64,
    OP_FLOAT,
    OP_COMPRESSED_U16,
    OP_COMPRESSED_U32,
    OP_COMPRESSED_U64,
    OP_COMPRESSED_FLOAT,
    OP_VECTOR,
    OP_ORTH_MATRIX,
    OP_STRING,
    OP_ALIGNED_BYTES,
    OP_BITS,
    OP_SKIP,
    OP_COUNT
};

using fuzz::check;

// Writes the value to a fresh stream and requires the read to return an equal one; a mismatch ends
// the process through check(). It is used for the integer kinds, whose equality is exact.
template<bool compressed, class T>
void roundTrip(T value)
{
    udpeer::BitStream again;
    T back{};
    if constexpr (compressed)
    {
        again.writeCompressed(value);
        check(again.readCompressed(back));
    }
    else
    {
        again.write(value);
        check(again.read(back));
    }
    check(back == value);
}

// False means the read failed, which ends the input quietly; a value that was read but does not
// survive roundTrip() aborts.
template<class T>
bool readPlain(udpeer::BitStream& stream)
{
    T value{};
    if (!stream.read(value))
        return false;
    roundTrip<false>(value);
    return true;
}

template<class T>
bool readCompressed(udpeer::BitStream& stream)
{
    T value{};
    if (!stream.readCompressed(value))
        return false;
    roundTrip<true>(value);
    return true;
}

bool step(udpeer::BitStream& stream, Op op)
{
    switch (op)
    {
    case OP_BOOL:
    {
        bool value = false;
        return stream.read(value);
    }
    case OP_U8:
        return readPlain<std::uint8_t>(stream);
    case OP_U16:
        return readPlain<std::uint16_t>(stream);
    case OP_U32:
        return readPlain<std::uint32_t>(stream);
    case OP_U64:
        return readPlain<std::uint64_t>(stream);
    case OP_FLOAT:
    {
        // Not passed to roundTrip(): the bits may form a NaN, which is unequal to itself and would
        // fail the comparison.
        float value = 0.0f;
        return stream.read(value);
    }
    case OP_COMPRESSED_U16:
        return readCompressed<std::uint16_t>(stream);
    case OP_COMPRESSED_U32:
        return readCompressed<std::uint32_t>(stream);
    case OP_COMPRESSED_U64:
        return readCompressed<std::uint64_t>(stream);
    case OP_COMPRESSED_FLOAT:
    {
        float value = 0.0f;
        if (!stream.readCompressed(value))
            return false;
        // The input bits are arbitrary, yet the decoded value has to stay within this range.
        check(value >= -1.0f && value <= 1.0f);
        return true;
    }
    case OP_VECTOR:
    {
        float x = 0, y = 0, z = 0;
        return stream.readVector(x, y, z);
    }
    case OP_ORTH_MATRIX:
    {
        float m[9];
        return stream.readOrthMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    }
    case OP_STRING:
    {
        std::uint8_t limit = 0;
        std::string text;
        const udpeer::StringCompressor& compressor = udpeer::StringCompressor::instance();
        if (!stream.read(limit) || !compressor.decodeString(text, limit, stream))
            return false;
        // The limit counts a terminator: 32 allows 31 characters, while 0 is treated as 1 and so
        // allows just the empty text.
        check(text.size() + 1 <= std::max<std::size_t>(limit, 1));
        udpeer::BitStream again;
        // The text's own length plus one leaves room for the terminator, so the comparison below
        // expects the whole text back.
        compressor.encodeString(text, text.size() + 1, again);
        std::string back;
        check(compressor.decodeString(back, text.size() + 1, again));
        check(back == text);
        return true;
    }
    case OP_ALIGNED_BYTES:
    {
        std::uint8_t count = 0;
        // A byte counts to 255 at most, so the buffer fits the largest count.
        std::uint8_t bytes[255];
        return stream.read(count) && stream.readAlignedBytes(bytes, count);
    }
    case OP_BITS:
    {
        std::uint8_t count = 0;
        std::uint8_t bits[32] = {};
        if (!stream.read(count))
            return false;
        // The 32 bytes hold 256 bits, enough for a count up to 255. The count's lowest bit also
        // picks the last argument: 5 passes true, 8 passes false.
        return stream.readBits(bits, count, (count & 1) != 0);
    }
    case OP_SKIP:
    {
        // The offset is an absolute position, not a distance: with the reader at 40, a 20 leaves
        // it there and a 100 moves it to 100.
        std::uint16_t offset = 0;
        if (!stream.read(offset))
            return false;
        // Forward only, so that every input ends.
        stream.setReadOffset(std::max<std::size_t>(stream.getReadOffset(), offset));
        return true;
    }
    default:
        return false;
    }
}

void writeOp(udpeer::BitStream& stream, Op op)
{
    // The four bits are taken from the high end here, so the code moves up: OP_STRING, 12, becomes
    // 0xC0.
    const std::uint8_t code = std::uint8_t(op << 4);
    stream.writeBits(&code, 4, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    udpeer::BitStream stream(data, size, false);
    // One to three leftover bits cannot hold an op and are ignored.
    while (stream.getNumberOfUnreadBits() >= 4)
    {
        std::uint8_t code = 0;
        stream.readBits(&code, 4);
        if (!step(stream, Op(code % OP_COUNT)))
            break;
    }
    // A copy must read as the original.
    udpeer::BitStream copy(data, size, true);
    check(copy.getNumberOfBytesUsed() == size);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    // The first seed holds the kinds in enum order except OP_SKIP, each followed by the values
    // step() reads for it.
    std::vector<Bytes> out;
    udpeer::BitStream all;
    writeOp(all, OP_BOOL);
    all.write(true);
    writeOp(all, OP_U8);
    all.write(std::uint8_t(200));
    writeOp(all, OP_U16);
    all.write(std::uint16_t(0xBEEF));
    writeOp(all, OP_U32);
    all.write(std::uint32_t(0xDEADBEEF));
    writeOp(all, OP_U64);
    all.write(std::uint64_t(0x0123456789ABCDEFull));
    writeOp(all, OP_FLOAT);
    all.write(3.5f);
    writeOp(all, OP_COMPRESSED_U16);
    all.writeCompressed(std::uint16_t(12));
    writeOp(all, OP_COMPRESSED_U32);
    all.writeCompressed(std::uint32_t(0xFFFFFF00));
    writeOp(all, OP_COMPRESSED_U64);
    all.writeCompressed(std::uint64_t(5));
    writeOp(all, OP_COMPRESSED_FLOAT);
    all.writeCompressed(-0.25f);
    writeOp(all, OP_VECTOR);
    all.writeVector(1.0f, -2.0f, 3.0f);
    writeOp(all, OP_ORTH_MATRIX);
    all.writeOrthMatrix(0, 1, 0, -1, 0, 0, 0, 0, 1);
    writeOp(all, OP_STRING);
    all.write(std::uint8_t(32));
    udpeer::StringCompressor::instance().encodeString("Tank Commander", 32, all);
    writeOp(all, OP_ALIGNED_BYTES);
    all.write(std::uint8_t(3));
    all.writeAlignedBytes("abc", 3);
    writeOp(all, OP_BITS);
    all.write(std::uint8_t(5));
    // Five low bits are set; the odd count 5 makes step() pass true as well, matching this write.
    const std::uint8_t five = 0x1f;
    all.writeBits(&five, 5, true);
    out.push_back(bytesOf(all));

    for (std::uint8_t op = 0; op < OP_COUNT; ++op)
    {
        // The op is followed by 64 bits whatever its kind. OP_U64 takes them whole, while OP_BOOL
        // takes one bit and what follows is read as further ops.
        udpeer::BitStream one;
        writeOp(one, Op(op));
        one.write(std::uint32_t(0x01020304));
        one.write(std::uint32_t(0x05060708));
        out.push_back(bytesOf(one));
    }
    return out;
}

} // namespace fuzz
