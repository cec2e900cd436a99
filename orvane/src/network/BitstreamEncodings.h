#pragma once

// Wire forms that several messages share: compressed strings, nested bit
// streams, 16-bit angles and matrices. Each writer sits next to its reader
// in the source; readers leave their target and the stream's read position
// unchanged when they fail.

#include <string>

class Matrix;

namespace udpeer
{
class BitStream;
}

namespace network
{

// Longest text a string field carries; longer texts are cut, never inside a
// UTF-8 character.
constexpr std::size_t MAX_COMPRESSED_STRING_LENGTH = 254;

// u8 length L (at most 254), then the Huffman-coded text of L characters.
void writeCompressedString(udpeer::BitStream& stream, const std::string& text);
bool readCompressedString(udpeer::BitStream& stream, std::string& text);

// u32 byte count N of the other stream, then its N bytes byte-aligned (none
// when N is 0). The reader appends the bytes byte-aligned to target and
// refuses a count larger than what the stream still holds.
void writeNestedBitStream(udpeer::BitStream& stream, const udpeer::BitStream& other);
bool readNestedBitStream(udpeer::BitStream& stream, udpeer::BitStream& target);

// An angle in radians as 16 bits over [0, 2pi); reads back in [0, 2pi].
void writeAngle(udpeer::BitStream& stream, float angle);
bool readAngle(udpeer::BitStream& stream, float& angle);

// compressed: the rotation as a quaternion (52 bits), then the translation
// as a vector (32 or 80 bits); the reader sets the last column to 0, 0, 0, 1.
// Full: the 16 elements as floats, column by column. Non-finite values on
// the wire are refused.
void writeMatrix(udpeer::BitStream& stream, const Matrix& matrix, bool compressed);
bool readMatrix(udpeer::BitStream& stream, Matrix& matrix, bool compressed);

// The same forms under the names the game objects use.
inline void writeToBitstream(udpeer::BitStream& stream, const std::string& text)
{
    writeCompressedString(stream, text);
}
inline bool readFromBitstream(udpeer::BitStream& stream, std::string& text)
{
    return readCompressedString(stream, text);
}
inline void writeToBitstream(udpeer::BitStream& stream, const Matrix& matrix, bool compressed)
{
    writeMatrix(stream, matrix, compressed);
}
inline bool readFromBitstream(udpeer::BitStream& stream, Matrix& matrix, bool compressed)
{
    return readMatrix(stream, matrix, compressed);
}

} // namespace network
