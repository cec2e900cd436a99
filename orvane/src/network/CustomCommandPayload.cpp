/*
 * Keeps a custom command's type and payload, and writes and reads them in one fixed order for both
 * directions.
 */
#include "network/CustomCommandPayload.h"

#include "network/BitstreamEncodings.h"
#include "network/CommandWire.h"

namespace network
{

CustomCommandPayload::CustomCommandPayload(std::uint8_t type, const udpeer::BitStream& payload)
    : type_(type), payload_(payload.getData(), payload.getNumberOfBytesUsed(), true)
{}

void CustomCommandPayload::write(udpeer::BitStream& stream, std::uint8_t id) const
{
    stream.write(id);
    stream.write(type_);
    writeNestedBitStream(stream, payload_);
}

void CustomCommandPayload::read(udpeer::BitStream& stream, std::uint8_t id, const char* command)
{
    // Everything is read into locals and the members are set last, so a throw from any of the
    // reads leaves the earlier type and payload in place.
    std::uint8_t type = 0;
    udpeer::BitStream payload;
    wire::readId(stream, id, command);
    wire::readField(stream, type, command, "command type");
    wire::readNested(stream, payload, command, "payload");
    type_ = type;
    payload_ = std::move(payload);
}

udpeer::BitStream& CustomCommandPayload::rewoundPayload()
{
    payload_.resetReadPointer();
    return payload_;
}

} // namespace network
