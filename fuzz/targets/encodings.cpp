// The shared wire forms of the game commands: compressed strings, nested
// streams, angles and matrices, in an order the input chooses (a 2-bit op
// before each). A read that fails leaves the stream's position and the
// target alone; one that succeeds yields what the writer can write.

#include <cmath>
#include <cstdlib>
#include <string>

#include "AngleHelpers.h"
#include "FuzzSupport.h"
#include "Matrix.h"
#include "network/BitstreamEncodings.h"
#include "udpeer/BitStream.h"
#include "udpeer/StringCompressor.h"

namespace
{

// The values travel in the input as a 2-bit code, so the order is part of the seeds' form, and the
// four ops use up every code from 0 to 3. A fifth would need a wider code in writeOp and in the
// entry point's loop alike.
enum Op : std::uint8_t
{
    OP_STRING,
    OP_NESTED,
    OP_ANGLE,
    OP_MATRIX,
    OP_COUNT
};

using fuzz::check;

// Reads one encoding and checks what came of it. False means that a read failed, which ends the
// caller's loop.
bool step(udpeer::BitStream& stream, Op op)
{
    // Taken after the op's two bits are gone, so a failed read has to come back to just behind the
    // op, not to the op itself.
    const std::size_t start = stream.getReadOffset();
    switch (op)
    {
    case OP_STRING:
    {
        // Not empty, so that a failed read which had cleared the string would show.
        std::string text = "unchanged";
        if (!network::readCompressedString(stream, text))
        {
            check(text == "unchanged" && stream.getReadOffset() == start);
            return false;
        }
        check(text.size() <= network::MAX_COMPRESSED_STRING_LENGTH);
        // The round trip compares texts, not bits: input coded otherwise than the writer would
        // code it passes as long as its text survives.
        udpeer::BitStream again;
        network::writeCompressedString(again, text);
        std::string back;
        check(network::readCompressedString(again, back) && back == text);
        return true;
    }
    case OP_NESTED:
    {
        udpeer::BitStream target;
        if (!network::readNestedBitStream(stream, target))
        {
            check(target.getNumberOfBitsUsed() == 0 && stream.getReadOffset() == start);
            return false;
        }
        return true;
    }
    case OP_ANGLE:
    {
        float angle = 0.0f;
        if (!network::readAngle(stream, angle))
            return false;
        // Both ends count as in range, with 1e-5 for rounding at the full turn. A NaN makes both
        // comparisons false and so fails too.
        check(angle >= 0.0f && angle <= 2.0f * PI_F + 1e-5f);
        return true;
    }
    case OP_MATRIX:
    {
        bool compressed = false;
        if (!stream.read(compressed))
            return false;
        Matrix matrix;
        if (!network::readMatrix(stream, matrix, compressed))
        {
            // Only the matrix is compared: start lies before the flag, which has been consumed by
            // now.
            check(matrix == Matrix());
            return false;
        }
        for (float element : matrix.m_)
            check(!compressed || std::isfinite(element));
        // Elements 3, 7, 11 and 15 are the last column. The compressed form must yield exactly 0,
        // 0, 0, 1 there, while the full form may hold any values.
        check(!compressed || (matrix.m_[3] == 0.0f && matrix.m_[7] == 0.0f && matrix.m_[11] == 0.0f &&
                              matrix.m_[15] == 1.0f));
        return true;
    }
    default:
        return false;
    }
}

void writeOp(udpeer::BitStream& stream, Op op)
{
    // The code goes into the top two bits of the byte: OP_ANGLE, 2, becomes 0x80.
    const std::uint8_t code = std::uint8_t(op << 6);
    stream.writeBits(&code, 2, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    udpeer::BitStream stream(data, size, false);
    while (stream.getNumberOfUnreadBits() >= 2)
    {
        std::uint8_t code = 0;
        stream.readBits(&code, 2);
        if (!step(stream, Op(code)))
            break;
    }
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    udpeer::BitStream all;
    writeOp(all, OP_STRING);
    network::writeCompressedString(all, "Tank Commander");
    writeOp(all, OP_STRING);
    // Longer than the 254 characters a writer sends at most, so this runs the writer's handling of
    // overlong text.
    network::writeCompressedString(all, std::string(300, 'q'));
    writeOp(all, OP_NESTED);
    udpeer::BitStream inner;
    inner.write(std::uint32_t(77));
    network::writeNestedBitStream(all, inner);
    writeOp(all, OP_ANGLE);
    network::writeAngle(all, 1.0f);
    Matrix pose;
    pose.loadRotation(0.5f, Vector(0, 1, 0));
    pose.setTranslation(Vector(3, 4, 5));
    for (bool compressed : {true, false})
    {
        writeOp(all, OP_MATRIX);
        all.write(compressed);
        network::writeMatrix(all, pose, compressed);
    }
    std::vector<Bytes> out{bytesOf(all)};
    // A length of 255, one more than any writer sends, was once taken.
    for (std::size_t length : {std::size_t(254), std::size_t(255)})
    {
        udpeer::BitStream longest;
        writeOp(longest, OP_STRING);
        // Length and text are written by hand, because writeCompressedString would not send a
        // length of 255.
        longest.write(std::uint8_t(length));
        udpeer::StringCompressor::instance().encodeString(std::string(length, 'k'), length + 1, longest);
        out.push_back(bytesOf(longest));
    }
    udpeer::BitStream empty_string;
    writeOp(empty_string, OP_STRING);
    network::writeCompressedString(empty_string, "");
    out.push_back(bytesOf(empty_string));
    return out;
}

} // namespace fuzz
