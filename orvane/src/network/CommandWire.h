#pragma once

// The field readers and writers shared by all network commands. Every
// reader checks the packet as it goes and throws Exception naming the
// command and the field when the packet ends early or holds a value the
// field cannot take; the factories turn that into a dropped packet.

#include <cstdint>
#include <string>

#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

namespace network
{
namespace wire
{

// The timestamp marker and the time of the network clock; returns the time.
std::uint32_t writeTimestamp(udpeer::BitStream& stream);
// Reads the marker (which must be the timestamp marker) and the time.
std::uint32_t readTimestamp(udpeer::BitStream& stream, const char* command);
// Reads the id byte; it must be the expected one.
void readId(udpeer::BitStream& stream, std::uint8_t expected, const char* command);
std::uint8_t readAnyId(udpeer::BitStream& stream, const char* command);

template<class T>
void readField(udpeer::BitStream& stream, T& value, const char* command, const char* field);

void readString(udpeer::BitStream& stream, std::string& text, const char* command, const char* field);
void readNested(udpeer::BitStream& stream, udpeer::BitStream& target, const char* command, const char* field);

// u32 binary address, then u16 port.
void writeAddress(udpeer::BitStream& stream, const udpeer::SystemAddress& address);
void readAddress(udpeer::BitStream& stream, udpeer::SystemAddress& address, const char* command);

[[noreturn]] void throwTruncated(const char* command, const char* field);

template<class T>
void readField(udpeer::BitStream& stream, T& value, const char* command, const char* field)
{
    if (!stream.read(value))
        throwTruncated(command, field);
}

} // namespace wire
} // namespace network
