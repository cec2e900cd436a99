#pragma once
// One received message or notice, handed out by Peer::receive and owned by
// the caller until it gives it back with Peer::deallocatePacket.

#include "udpeer/PacketIds.h"
#include "udpeer/SystemAddress.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace udpeer
{

struct Packet
{
    // The remote system the packet came from (or the notice is about).
    SystemAddress systemAddress;
    // Points at length bytes; data[0] is the packet id. Writable, so a
    // plug-in may rewrite an id before passing the packet on.
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t bitSize = 0;
    // True when this machine made the packet: a connection notice of this
    // library, or a packet a plug-in pushed back. False when its bytes came
    // off the wire from systemAddress (messages, and also pongs and
    // advertisements, whose first byte the library put in front of the
    // remote bytes). Plug-ins that accept ids only from their own layer test
    // this.
    bool local = false;

    explicit Packet(uint32_t len) : storage_(len)
    {
        data = storage_.data();
        length = len;
        bitSize = len * 8;
    }
    // Takes over bytes: the vector's, or len bytes owned elsewhere that
    // release(handle) frees when the packet is deleted. The library hands
    // received messages out this way, without copying them.
    explicit Packet(std::vector<uint8_t>&& bytes) : storage_(std::move(bytes))
    {
        data = storage_.data();
        length = static_cast<uint32_t>(storage_.size());
        bitSize = length * 8;
    }
    Packet(uint8_t* bytes, uint32_t len, void (*release)(void*), void* handle)
        : release_(release), handle_(handle)
    {
        data = bytes;
        length = len;
        bitSize = len * 8;
    }
    ~Packet()
    {
        if (release_)
            release_(handle_);
    }
    // data points into the packet's own storage, so a copy would alias it.
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

private:
    // The peer keeps given-back packets for later messages.
    friend class PacketPool;

    std::vector<uint8_t> storage_;
    void (*release_)(void*) = nullptr;
    void* handle_ = nullptr;
};

// The id that says what the packet is: its first byte, or behind a timestamp
// marker the byte after the marker. None for an empty packet or a marker
// with nothing behind it.
inline std::optional<uint8_t> messageId(const Packet& packet)
{
    if (packet.length == 0)
        return std::nullopt;
    if (packet.data[0] != ID_TIMESTAMP)
        return packet.data[0];
    if (packet.length <= TIMESTAMP_HEADER_BYTES)
        return std::nullopt;
    return packet.data[TIMESTAMP_HEADER_BYTES];
}

} // namespace udpeer
