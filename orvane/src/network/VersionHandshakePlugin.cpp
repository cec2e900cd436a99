#include "network/VersionHandshakePlugin.h"

#include "Assert.h"
#include "Log.h"
#include "Scheduler.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <cstring>

namespace network
{

namespace
{
udpeer::BitStream recordPacket(std::uint8_t id, const VersionInfo& version)
{
    udpeer::BitStream stream;
    stream.write(id);
    version.writeToBitstream(stream);
    return stream;
}
} // namespace

VersionHandshakePlugin::VersionHandshakePlugin(ServerVersionCallback callback)
    : server_side_(true), server_callback_(std::move(callback))
{}

VersionHandshakePlugin::VersionHandshakePlugin(ClientVersionCallback callback)
    : server_side_(false), client_callback_(std::move(callback))
{}

VersionHandshakePlugin::~VersionHandshakePlugin()
{
    if (interface_)
        interface_->detachPlugin(this);
    tasks_.deregisterAll();
    server_callback_ = nullptr;
    client_callback_ = nullptr;
    handshake_info_.clear();
}

void VersionHandshakePlugin::onAttach(udpeer::Peer* peer)
{
    OMBREL_ASSERT(!interface_);
    interface_ = peer;
}

void VersionHandshakePlugin::onDetach(udpeer::Peer* peer)
{
    OMBREL_ASSERT(interface_ == peer);
    interface_ = nullptr;
    // No timer may fire for a detached plug-in.
    tasks_.deregisterAll();
    handshake_info_.clear();
}

void VersionHandshakePlugin::onShutdown(udpeer::Peer* peer)
{
    OMBREL_ASSERT(peer == interface_);
    if (peer)
        peer->detachPlugin(this);
    // A client-side plug-in owns itself; nobody else would free it.
    if (!server_side_)
        delete this;
}

bool VersionHandshakePlugin::mayComplain(const udpeer::SystemAddress& sender) const
{
    return !interface_ || interface_->admitComplaint(sender);
}

int VersionHandshakePlugin::closeConnection(const udpeer::SystemAddress& address)
{
    return Scheduler::instance().addEvent([this, address](void*) { handshakeTimeout(address); },
                                          timeout_seconds_, nullptr,
                                          "VersionHandshakePlugin::closeConnection", tasks_);
}

void VersionHandshakePlugin::handshakeTimeout(const udpeer::SystemAddress& address)
{
    if (server_side_)
    {
        auto it = handshake_info_.find(address);
        OMBREL_ASSERT(!server_side_ || it != handshake_info_.end());
        if (it != handshake_info_.end())
            handshake_info_.erase(it);
    }
    if (mayComplain(address))
        s_log << Log::warning << "Closing connection to " << address << " after version handshake timeout.\n";
    if (!interface_)
        return;
    pushToApplication(recordPacket(VHPI_TYPE_MISMATCH, VersionInfo()), address);
    interface_->closeConnection(address, true, 0);
}

void VersionHandshakePlugin::forget(const udpeer::SystemAddress& address)
{
    auto it = handshake_info_.find(address);
    if (it == handshake_info_.end())
        return;
    Scheduler::instance().removeTask(it->second.timeout_id, tasks_);
    handshake_info_.erase(it);
}

void VersionHandshakePlugin::send(const udpeer::BitStream& stream, const udpeer::SystemAddress& to)
{
    // On the wire at once: the other side's timer is running, and the
    // application that was just handed the connection may take long over
    // its next frame (a client draws its loading screen first).
    interface_->send(stream.getData(), stream.getNumberOfBytesUsed(), udpeer::Priority::IMMEDIATE,
                     udpeer::Reliability::RELIABLE_ORDERED, 0, to, false);
}

void VersionHandshakePlugin::pushToApplication(const udpeer::BitStream& stream,
                                               const udpeer::SystemAddress& from)
{
    pushToApplication(stream.getData(), stream.getNumberOfBytesUsed(), from);
}

void VersionHandshakePlugin::pushToApplication(const std::uint8_t* data, std::size_t length,
                                               const udpeer::SystemAddress& from)
{
    udpeer::Packet* packet = interface_->allocatePacket(length);
    std::memcpy(packet->data, data, length);
    packet->systemAddress = from;
    interface_->pushBackPacket(packet, true);
}

bool VersionHandshakePlugin::detachIfClient()
{
    if (server_side_)
        return false;
    if (interface_)
        interface_->detachPlugin(this);
    delete this;
    return true;
}

udpeer::PluginResult VersionHandshakePlugin::onReceive(udpeer::Peer* peer, udpeer::Packet* packet)
{
    using udpeer::PluginResult;
    if (!packet || packet->length == 0)
        return PluginResult::CONTINUE;
    const udpeer::SystemAddress sender = packet->systemAddress;
    const std::uint8_t id = packet->data[0];
    switch (id)
    {
    case udpeer::ID_NOTICE_CONNECTION_ACCEPTED:
        if (server_side_)
        {
            s_log << Log::warning << "Ignoring ID_CONNECTION_REQUEST_ACCEPTED from " << sender
                  << " in VersionHandshakePlugin::OnReceive().\n";
            return PluginResult::CONTINUE;
        }
        closeConnection(sender);
        send(recordPacket(VHPI_VERSION_INFO_INTERNAL, own_version_), sender);
        s_log << Log::debugClass('n') << "Sent version info " << own_version_
              << " after connection request accepted from " << sender << "\n";
        return PluginResult::STOP;

    case udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION:
        if (!server_side_)
        {
            s_log << Log::warning << "Ignoring incoming connection from " << sender
                  << " in VersionHandshakePlugin::OnReceive\n";
            return PluginResult::CONTINUE;
        }
        if (isPending(sender))
        {
            // The notice this plug-in pushed after the acknowledgement.
            forget(sender);
            return PluginResult::CONTINUE;
        }
        s_log << Log::debugClass('n') << "new incoming connection from " << sender << "\n";
        {
            HandshakeInfo info;
            info.timeout_id = closeConnection(sender);
            handshake_info_[sender] = std::move(info);
        }
        return PluginResult::STOP;

    case udpeer::ID_NOTICE_DISCONNECTION:
    case udpeer::ID_NOTICE_CONNECTION_LOST:
        s_log << Log::debugClass('n') << "lost connection to " << sender << "\n";
        if (server_side_)
            forget(sender);
        else
            // The connection this plug-in was for is gone; its timer must
            // not report a timeout for it later.
            detachIfClient();
        return PluginResult::CONTINUE;

    case VHPI_VERSION_INFO_INTERNAL:
        if (packet->local)
            break; // never pushed by this layer: not a handshake packet
        return onVersionInfo(*packet);

    case VHPI_VERSION_ACK:
        if (packet->local)
            break;
        return onAck(*packet);

    case VHPI_VERSION_MISMATCH:
    case VHPI_TYPE_MISMATCH:
        if (server_side_)
        {
            // Our own pushed refusal, or the client refusing us during its
            // handshake. From a connected peer it would be a forgery.
            if (!packet->local && !isPending(sender))
            {
                if (mayComplain(sender))
                    s_log << Log::warning << "Ignoring refusal " << unsigned(id) << " from connected peer "
                          << sender << ".\n";
                return PluginResult::STOP;
            }
            forget(sender);
            return PluginResult::CONTINUE;
        }
        detachIfClient();
        return PluginResult::CONTINUE;

    case VHPI_VERSION_INFO:
        // Only ever made by this plug-in for its own application.
        if (!packet->local)
        {
            if (mayComplain(sender))
                s_log << Log::warning << "Ignoring VHPI_VERSION_INFO sent by " << sender << ".\n";
            return PluginResult::STOP;
        }
        return PluginResult::CONTINUE;

    default:
        break;
    }

    // Behind a timestamp the id that counts is the one after it.
    std::uint8_t userId = id;
    if (id == udpeer::ID_TIMESTAMP && packet->length > udpeer::TIMESTAMP_HEADER_BYTES)
        userId = packet->data[udpeer::TIMESTAMP_HEADER_BYTES];
    // The network library's own notices (pongs, advertisements from the
    // master server) come from outside the connection being checked: a
    // client waiting for its handshake still needs the master's answers.
    if (udpeer::isLibraryId(userId))
        return PluginResult::CONTINUE;
    return onUserPacket(*packet, userId);
}

udpeer::PluginResult VersionHandshakePlugin::onVersionInfo(udpeer::Packet& packet)
{
    using udpeer::PluginResult;
    const udpeer::SystemAddress sender = packet.systemAddress;
    // Only a peer in its handshake may offer a record: a connected peer that
    // sends one again must not be able to have itself refused and closed
    // behind the application's back.
    if (server_side_ && !isPending(sender))
    {
        if (mayComplain(sender))
            s_log << Log::warning << "received unexpected VHPI_VERSION_INFO_INTERNAL from " << sender << "\n";
        return PluginResult::STOP;
    }

    udpeer::BitStream stream(packet.data, packet.length, false);
    stream.ignoreBytes(1);
    VersionInfo remote;
    if (!remote.readFromBitstream(stream))
    {
        if (mayComplain(sender))
            s_log << Log::error << "Invalid version info from " << sender << ". Closing connection.\n";
        interface_->closeConnection(sender, true, 0);
        // No refusal goes to the server's application for a peer it never
        // saw. A client's application learns of it from the timeout.
        if (server_side_)
            forget(sender);
        return PluginResult::STOP;
    }

    VersionInfo reply;
    ACCEPT_VERSION_CALLBACK_RESULT result;
    if (server_side_)
        result = server_callback_ ? server_callback_(remote, reply) : AVCR_ACCEPT;
    else
    {
        result = client_callback_ ? client_callback_(remote) : AVCR_ACCEPT;
        reply = own_version_;
    }

    if (result != AVCR_ACCEPT)
    {
        const std::uint8_t refusal =
            result == AVCR_TYPE_MISMATCH ? VHPI_TYPE_MISMATCH : VHPI_VERSION_MISMATCH;
        if (mayComplain(sender))
            s_log << "Closing connection to " << sender << " because of mismatching "
                  << (result == AVCR_TYPE_MISMATCH ? "type " : "version ") << remote << "\n";
        send(recordPacket(refusal, reply), sender);
        pushToApplication(recordPacket(refusal, remote), sender);
        interface_->closeConnection(sender, true, 0);
        detachIfClient();
        return PluginResult::STOP;
    }

    if (server_side_)
    {
        HandshakeInfo& info = handshake_info_[sender];
        info.version = remote;
        info.accepted = true;
        // The acknowledgement is a round trip of its own: it gets a window of
        // its own. One window for both round trips closed one join in seven
        // over a link that loses a fifth of the datagrams and takes 300 ms
        // each way.
        Scheduler::instance().removeTask(info.timeout_id, tasks_);
        info.timeout_id = closeConnection(sender);
        send(recordPacket(VHPI_VERSION_INFO_INTERNAL, reply), sender);
        s_log << Log::debugClass('n') << "Sent version info " << reply << " to " << sender << "\n";
        return PluginResult::STOP;
    }

    udpeer::BitStream ack;
    ack.write(static_cast<std::uint8_t>(VHPI_VERSION_ACK));
    send(ack, sender);
    s_log << Log::debugClass('n') << "Sent version ack to " << sender << "\n";
    // Pushed to the head, so the application gets 14 first, then 110.
    pushToApplication(recordPacket(VHPI_VERSION_INFO, remote), sender);
    const std::uint8_t accepted = udpeer::ID_NOTICE_CONNECTION_ACCEPTED;
    pushToApplication(&accepted, 1, sender);
    detachIfClient();
    return PluginResult::STOP;
}

udpeer::PluginResult VersionHandshakePlugin::onAck(udpeer::Packet& packet)
{
    using udpeer::PluginResult;
    const udpeer::SystemAddress sender = packet.systemAddress;
    if (!server_side_)
    {
        if (mayComplain(sender))
            s_log << Log::warning << "Ignoring VHPI_VERSION_ACK from " << sender
                  << " in VersionHandshakePlugin::OnReceive().\n";
        return PluginResult::STOP;
    }
    auto it = handshake_info_.find(sender);
    if (it == handshake_info_.end())
    {
        if (mayComplain(sender))
            s_log << Log::warning << "Ignoring VHPI_VERSION_ACK from unknown peer " << sender << ".\n";
        return PluginResult::STOP;
    }
    if (!it->second.accepted)
    {
        // Acknowledging a record nobody accepted would admit the peer with
        // an empty version; it stays pending until its timeout.
        if (mayComplain(sender))
            s_log << Log::warning << "Ignoring VHPI_VERSION_ACK from " << sender
                  << " before its version info was accepted.\n";
        return PluginResult::STOP;
    }
    s_log << Log::debugClass('n') << "Got version ack from " << sender << "\n";
    // Each push goes to the head: the application gets 17, then 110, then
    // the held packets in the order they came.
    const HandshakeInfo& info = it->second;
    for (auto held = info.held.rbegin(); held != info.held.rend(); ++held)
        pushToApplication(held->data(), held->size(), sender);
    pushToApplication(recordPacket(VHPI_VERSION_INFO, info.version), sender);
    const std::uint8_t incoming = udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION;
    pushToApplication(&incoming, 1, sender);
    it->second.held.clear();
    it->second.held_bytes = 0;
    return PluginResult::STOP;
}

udpeer::PluginResult VersionHandshakePlugin::onUserPacket(udpeer::Packet& packet, std::uint8_t userId)
{
    using udpeer::PluginResult;
    // A client-side plug-in exists only while its handshake is open.
    if (!server_side_)
        return PluginResult::STOP;
    auto it = handshake_info_.find(packet.systemAddress);
    if (it == handshake_info_.end())
        return PluginResult::CONTINUE;
    HandshakeInfo& info = it->second;
    // The client's application may start sending as soon as it has accepted
    // us; those packets can arrive before its acknowledgement on another
    // channel and wait for it.
    if (info.accepted && !packet.local)
    {
        if (info.held.size() < MAX_HELD_PACKETS && info.held_bytes + packet.length <= MAX_HELD_BYTES)
        {
            info.held.emplace_back(packet.data, packet.data + packet.length);
            info.held_bytes += packet.length;
        }
        else if (!info.overflow_reported)
        {
            info.overflow_reported = true;
            s_log << Log::warning << "Dropping packets with id " << unsigned(userId) << " and later from "
                  << packet.systemAddress << ": too many before its version ack.\n";
        }
    }
    return PluginResult::STOP;
}

} // namespace network
