/*
 * Shared building blocks for the commands' wire format. The readers turn a failed stream read into
 * an Exception that names command and field, so a command can list its reads one after another
 * without checking each result. Nothing here rewinds the stream: after a throw its read position
 * is wherever the failure left it.
 */
#include "network/CommandWire.h"

#include "Exception.h"
#include "objects/RigidBody.h"
#include "network/BitstreamEncodings.h"
#include "udpeer/PacketIds.h"

namespace network
{
namespace wire
{

std::uint32_t writeTimestamp(udpeer::BitStream& stream)
{
    // The same clock that received timestamps are compared with.
    const std::uint32_t now = RigidBody::getNetworkTime();
    // The cast fixes the marker at the one byte that readTimestamp takes back; the four-byte time
    // follows.
    stream.write(std::uint8_t(udpeer::ID_TIMESTAMP));
    stream.write(now);
    return now;
}

std::uint32_t readTimestamp(udpeer::BitStream& stream, const char* command)
{
    // The marker is checked before the time is read, so a packet without a timestamp is reported
    // as such instead of having its next four bytes taken for a time.
    std::uint8_t marker = 0;
    readField(stream, marker, command, "timestamp marker");
    if (marker != udpeer::ID_TIMESTAMP)
        throw Exception() << command << ": expected the timestamp marker " << unsigned(udpeer::ID_TIMESTAMP)
                          << " but found " << unsigned(marker);
    std::uint32_t time = 0;
    readField(stream, time, command, "timestamp");
    return time;
}

// For commands that accept several ids: the byte is returned unchecked, and the caller has to
// judge it.
std::uint8_t readAnyId(udpeer::BitStream& stream, const char* command)
{
    std::uint8_t id = 0;
    readField(stream, id, command, "packet id");
    return id;
}

void readId(udpeer::BitStream& stream, std::uint8_t expected, const char* command)
{
    const std::uint8_t id = readAnyId(stream, command);
    if (id != expected)
        throw Exception() << command << ": expected packet id " << unsigned(expected) << " but found "
                          << unsigned(id);
}

void readString(udpeer::BitStream& stream, std::string& text, const char* command, const char* field)
{
    if (!readCompressedString(stream, text))
        throw Exception() << command << ": malformed or truncated " << field;
}

void readNested(udpeer::BitStream& stream, udpeer::BitStream& target, const char* command, const char* field)
{
    // The reader refuses a byte count larger than what the packet still holds.
    if (!readNestedBitStream(stream, target))
        throw Exception() << command << ": malformed or truncated " << field;
}

void writeAddress(udpeer::BitStream& stream, const udpeer::SystemAddress& address)
{
    stream.write(address.binaryAddress);
    stream.write(address.port);
}

void readAddress(udpeer::BitStream& stream, udpeer::SystemAddress& address, const char* command)
{
    // Filled as a whole before it is assigned, so a packet that ends between address and port
    // leaves the caller's address as it was.
    udpeer::SystemAddress read;
    readField(stream, read.binaryAddress, command, "address");
    readField(stream, read.port, command, "port");
    address = read;
}

// Never returns, so callers need no return or else branch after it.
void throwTruncated(const char* command, const char* field)
{
    throw Exception() << command << ": packet ends before the " << field;
}

} // namespace wire
} // namespace network
