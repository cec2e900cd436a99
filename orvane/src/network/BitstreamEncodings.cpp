#include "network/BitstreamEncodings.h"

#include "AngleHelpers.h"
#include "Assert.h"
#include "Matrix.h"
#include "StringHelpers.h"
#include "udpeer/BitStream.h"
#include "udpeer/StringCompressor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace network
{

namespace
{
// The longest prefix of at most max bytes that does not end inside a UTF-8
// character: a text cut to fit the wire must stay valid for the receiver.
// Only continuation bytes are given back, at most the three a character can
// have after its first byte, so a text that is not UTF-8 loses no more.
std::size_t utf8PrefixLength(const std::string& text, std::size_t max)
{
    if (text.size() <= max)
        return text.size();
    std::size_t length = max;
    while (length > 0 && max - length < 3 && isUtf8ContinuationByte(text[length]))
        --length;
    return isUtf8ContinuationByte(text[length]) ? max : length;
}
} // namespace

void writeCompressedString(udpeer::BitStream& stream, const std::string& text)
{
    const std::size_t length = utf8PrefixLength(text, MAX_COMPRESSED_STRING_LENGTH);
    stream.write(static_cast<std::uint8_t>(length));
    udpeer::StringCompressor::instance().encodeString(text.substr(0, length), length + 1, stream);
}

bool readCompressedString(udpeer::BitStream& stream, std::string& text)
{
    const std::size_t start = stream.getReadOffset();
    std::uint8_t length = 0;
    if (!stream.read(length))
        return false;
    // No writer sends a longer text: one that claims more is not ours.
    if (length > MAX_COMPRESSED_STRING_LENGTH)
    {
        stream.setReadOffset(start);
        return false;
    }
    if (!udpeer::StringCompressor::instance().decodeString(text, std::size_t(length) + 1, stream))
    {
        stream.setReadOffset(start);
        return false;
    }
    return true;
}

void writeNestedBitStream(udpeer::BitStream& stream, const udpeer::BitStream& other)
{
    const std::uint32_t bytes = static_cast<std::uint32_t>(other.getNumberOfBytesUsed());
    stream.write(bytes);
    if (bytes != 0)
        stream.writeAlignedBytes(other.getData(), bytes);
}

bool readNestedBitStream(udpeer::BitStream& stream, udpeer::BitStream& target)
{
    const std::size_t start = stream.getReadOffset();
    std::uint32_t bytes = 0;
    if (!stream.read(bytes))
        return false;
    if (bytes == 0)
        return true;
    // The count comes from the sender: check it against what is there before
    // copying anything.
    const std::size_t aligned = (stream.getReadOffset() + 7) / 8 * 8;
    if (aligned > stream.getNumberOfBitsUsed() || bytes > (stream.getNumberOfBitsUsed() - aligned) / 8)
    {
        stream.setReadOffset(start);
        return false;
    }
    target.writeAlignedBytes(stream.getData() + aligned / 8, bytes);
    stream.setReadOffset(aligned + std::size_t(bytes) * 8);
    return true;
}

void writeAngle(udpeer::BitStream& stream, float angle)
{
    const float v = (normalizeAngle(angle) - PI_F) / PI_F;
    OMBREL_ASSERT(v > -1.01f && v < 1.01f);
    stream.writeCompressed(v);
}

bool readAngle(udpeer::BitStream& stream, float& angle)
{
    float v = 0.0f;
    if (!stream.readCompressed(v))
        return false;
    angle = v * PI_F + PI_F;
    return true;
}

void writeMatrix(udpeer::BitStream& stream, const Matrix& matrix, bool compressed)
{
    const float* m = matrix.m_;
    if (compressed)
    {
        stream.writeOrthMatrix(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
        stream.writeVector(m[12], m[13], m[14]);
        return;
    }
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            stream.write(m[row * 4 + column]);
}

bool readMatrix(udpeer::BitStream& stream, Matrix& matrix, bool compressed)
{
    const std::size_t start = stream.getReadOffset();
    float m[16];
    if (compressed)
    {
        if (!stream.readOrthMatrix(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]) ||
            !stream.readVector(m[12], m[13], m[14]))
        {
            stream.setReadOffset(start);
            return false;
        }
        m[3] = m[7] = m[11] = 0.0f;
        m[15] = 1.0f;
    }
    else
    {
        if (stream.getNumberOfUnreadBits() < 16 * 32)
            return false;
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
            {
                float& value = m[row * 4 + column];
                stream.read(value);
                if (!std::isfinite(value))
                {
                    stream.setReadOffset(start);
                    return false;
                }
            }
    }
    for (int i = 0; i < 16; ++i)
        matrix.m_[i] = m[i];
    return true;
}

} // namespace network
