/*
 * Returns a held packet to its peer on replacement or destruction; without a peer or a packet
 * there is nothing to return.
 */
#include "network/AutoPacket.h"

#include "udpeer/Peer.h"

namespace network
{

AutoPacket::~AutoPacket() { reset(); }

void AutoPacket::reset(udpeer::Packet* packet)
{
    if (packet_ && peer_)
        peer_->deallocatePacket(packet_);
    packet_ = packet;
}

} // namespace network
