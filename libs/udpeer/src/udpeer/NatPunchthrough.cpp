/*
 * Filters punch-through requests from the packets a peer hands its plug-ins, and has the peer
 * punch towards the system named. A request passes the sender, length and address tests, then the
 * limit per target and the limit per interval, before anything is sent. Requests stop here whether
 * answered or not, while other packets continue. Refusals other than a wrong length are logged as
 * the peer's complaint limit admits.
 */
#include "udpeer/NatPunchthrough.h"

#include "udpeer/LogHook.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <string>

namespace udpeer
{

namespace
{
uint32_t readU32(const uint8_t* p)
{
    // Lowest byte first: 1, 2, 0, 0 gives 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

PluginResult NatPunchthrough::onReceive(Peer* peer, Packet* packet)
{
    // The length test comes first because an empty packet has no id byte to read.
    if (packet->length == 0 || packet->data[0] != ID_NOTICE_PUNCHTHROUGH_REQUEST)
        return PluginResult::CONTINUE;
    const SystemAddress& sender = packet->systemAddress;
    if (facilitator_ == UNASSIGNED || sender != facilitator_)
    {
        if (peer->admitComplaint(sender))
            log(LogLevel::WARNING,
                "punch-through request from " + sender.toString() + " ignored: only the master server " +
                    (facilitator_ == UNASSIGNED ? std::string("(none known)") : facilitator_.toString()) +
                    " may ask");
        return PluginResult::STOP;
    }
    // The peer makes the notice with exactly this length.
    if (packet->length != PUNCHTHROUGH_REQUEST_BYTES)
        return PluginResult::STOP;
    // The port follows the id and the address, low byte first: 0x39, 0x30 gives 0x3039, port
    // 12345.
    const SystemAddress client(readU32(packet->data + 1),
                               static_cast<uint16_t>(packet->data[5] | packet->data[6] << 8));
    if (client.binaryAddress == 0 || client.binaryAddress == UNASSIGNED.binaryAddress || client.port == 0)
    {
        if (peer->admitComplaint(sender))
            log(LogLevel::WARNING, "punch-through request from " + sender.toString() + " names no system (" +
                                       client.toString() + "); ignored");
        return PluginResult::STOP;
    }
    const uint32_t now = peer->getTime();
    // The counts per target belong to the interval of punches_, so they are cleared exactly when
    // it restarts. The later admit gets the same now and therefore continues this interval.
    if (punches_.startIntervalWhenDue(now))
        per_target_.clear();
    const auto target = per_target_.find(client.binaryAddress);
    // Tested before punches_.admit, which counts even what it refuses: a third request for one
    // address leaves the interval's 16 untouched.
    if (target != per_target_.end() && target->second >= PUNCHES_PER_TARGET)
    {
        if (peer->admitComplaint(sender))
            log(LogLevel::WARNING, "punch-through requests from " + sender.toString() + " for " +
                                       client.toString(false) + " beyond " +
                                       std::to_string(PUNCHES_PER_TARGET) + " a second ignored");
        return PluginResult::STOP;
    }
    if (!punches_.admit(now, PUNCHES_PER_INTERVAL))
    {
        if (peer->admitComplaint(sender))
            log(LogLevel::WARNING, "punch-through requests from " + sender.toString() + " beyond " +
                                       std::to_string(PUNCHES_PER_INTERVAL) + " a second ignored");
        return PluginResult::STOP;
    }
    // Counted only after both limits have passed, which keeps the map within 16 entries.
    ++per_target_[client.binaryAddress];
    log(LogLevel::DEBUG,
        "punching towards " + client.toString() + " for the master server " + sender.toString());
    peer->punch(client);
    return PluginResult::STOP;
}

} // namespace udpeer
