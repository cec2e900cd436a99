#include "network/NetworkCommand.h"

#include "Assert.h"
#include "Log.h"
#include "network/CommandWire.h"
#include "network/GamePacketIds.h"
#include "network/TrafficCounters.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace network
{

namespace
{

// The stream a command is written into before the peer copies it: kept from
// one send to the next, so that writing a command allocates nothing once the
// stream has grown to the largest one. A command's writing never sends.
udpeer::BitStream& emptyScratchStream()
{
    static thread_local udpeer::BitStream stream;
    stream.resetWritePointer();
    return stream;
}

// Writes the command and hands it to the peer. False when the command had
// nothing to say; sent otherwise reports the peer's answer.
bool writeAndSend(NetworkCommand& command, udpeer::Peer* peer, const udpeer::SystemAddress& address,
                  bool broadcast, bool& sent)
{
    udpeer::BitStream& stream = emptyScratchStream();
    command.writeToBitstream(stream);
    if (stream.getNumberOfBitsUsed() == 0)
        return false;
    udpeer::Reliability reliability;
    udpeer::Priority priority;
    std::uint8_t channel = 0;
    command.getSendParameters(reliability, priority, channel);
    sent = peer->send(stream.getData(), stream.getNumberOfBytesUsed(), priority, reliability, channel,
                      address, broadcast);
    countTraffic(stream, TD_OUTGOING);
    return true;
}

} // namespace

void NetworkCommand::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                       std::uint8_t& channel) const
{
    reliability = udpeer::Reliability::RELIABLE_ORDERED;
    priority = udpeer::Priority::MEDIUM;
    channel = RELIABLE_GAME_CHANNEL;
}

void NetworkCommandServer::send(udpeer::Peer* peer, const udpeer::SystemAddress& dest_id, bool broadcast)
{
    OMBREL_ASSERT(broadcast || (dest_id != udpeer::UNASSIGNED));
    bool sent = false;
    writeAndSend(*this, peer, dest_id, broadcast, sent);
}

void NetworkCommandServer::send(udpeer::Peer* peer, const std::vector<udpeer::SystemAddress>& targets)
{
    if (targets.empty())
        return;
    udpeer::BitStream& stream = emptyScratchStream();
    writeToBitstream(stream);
    if (stream.getNumberOfBitsUsed() == 0)
        return;
    udpeer::Reliability reliability;
    udpeer::Priority priority;
    std::uint8_t channel = 0;
    getSendParameters(reliability, priority, channel);
    peer->send(stream.getData(), stream.getNumberOfBytesUsed(), priority, reliability, channel, targets);
    // Counted per receiver, as the sends to single receivers are.
    countTraffic(stream, TD_OUTGOING, std::uint32_t(targets.size()));
}

void NetworkCommandClient::send(udpeer::Peer* peer)
{
    bool sent = false;
    if (writeAndSend(*this, peer, udpeer::UNASSIGNED, true, sent) && !sent)
        s_log << Log::error << "Failed to send a message in NetworkCommandClient::send\n";
}

void SimpleCmd::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                  std::uint8_t& channel) const
{
    NetworkCommandServer::getSendParameters(reliability, priority, channel);
}

void SimpleCmd::writeToBitstream(udpeer::BitStream& stream) { stream.write(std::uint8_t(id_)); }

void SimpleCmd::readFromBitstream(udpeer::BitStream& stream) { id_ = wire::readAnyId(stream, "SimpleCmd"); }

void SimpleCmd::execute(ClientReplicationManager*) { s_log << Log::error << "Executing SimpleCmd\n"; }

void SimpleCmd::execute(ServerReplicationManager*) { s_log << Log::error << "Executing SimpleCmd\n"; }

} // namespace network
