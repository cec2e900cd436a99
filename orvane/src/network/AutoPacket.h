#pragma once

// Holds the packet a receive loop works on and gives it back to its peer
// when replaced or destroyed, so that a handler that throws still returns it.

namespace udpeer
{
class Peer;
struct Packet;
} // namespace udpeer

namespace network
{

class AutoPacket
{
public:
    explicit AutoPacket(udpeer::Peer* peer, udpeer::Packet* packet = nullptr) : peer_(peer), packet_(packet)
    {}
    virtual ~AutoPacket();
    AutoPacket(const AutoPacket&) = delete;
    AutoPacket& operator=(const AutoPacket&) = delete;

    // Returns the held packet (if any) and holds this one.
    void reset(udpeer::Packet* packet = nullptr);
    udpeer::Packet* get() const { return packet_; }
    udpeer::Packet* operator->() const { return packet_; }

private:
    udpeer::Peer* peer_;
    udpeer::Packet* packet_;
};

} // namespace network
