#pragma once

// What a custom command carries in either direction: the game logic's command
// type and its payload. The client-to-server and server-to-client custom
// commands differ only in their id and where they are executed; the copy of
// the payload and its wire form live here once.

#include <cstdint>

#include "udpeer/BitStream.h"

namespace network
{

class CustomCommandPayload
{
public:
    CustomCommandPayload() = default;
    // Copies the payload's used bytes, from its start: the command owns its
    // bytes and reads them from the beginning however far the caller read.
    CustomCommandPayload(std::uint8_t type, const udpeer::BitStream& payload);

    // [u8 id][u8 type][nested payload]
    void write(udpeer::BitStream& stream, std::uint8_t id) const;
    // Throws Exception naming the command when the id is not id or a field is
    // cut short; leaves this payload unchanged then.
    void read(udpeer::BitStream& stream, std::uint8_t id, const char* command);

    std::uint8_t getType() const { return type_; }
    const udpeer::BitStream& getPayload() const { return payload_; }
    // The payload with its read pointer at the start, for executing.
    udpeer::BitStream& rewoundPayload();

private:
    std::uint8_t type_ = 0;
    udpeer::BitStream payload_;
};

} // namespace network
