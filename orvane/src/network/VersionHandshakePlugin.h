#pragma once

// Holds every new connection back from the application until both peers
// have exchanged version records and accepted each other's. The owner's
// callback decides; the application then gets the connection notice
// followed by [110][the peer's record], or a refusal [108/109][record].
//
// Server side: owned by the server interface, lives as long as it and
// tracks each pending peer. Client side: created for one connection
// attempt, attached before connecting, and deletes itself when its
// handshake ends (accepted, refused, timed out, lost) or the peer shuts down.

#include "RegisteredFpGroup.h"
#include "network/VersionInfo.h"
#include "udpeer/Plugin.h"
#include "udpeer/SystemAddress.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace udpeer
{
class BitStream;
}

namespace network
{

enum ACCEPT_VERSION_CALLBACK_RESULT
{
    AVCR_ACCEPT = 0,
    AVCR_TYPE_MISMATCH = 1,    // answered with 109
    AVCR_VERSION_MISMATCH = 2, // answered with 108, as is every other refusal
};

// The handshake's packet ids, [id][3-byte record] unless noted.
enum VERSION_HANDSHAKE_PACKET_ID : std::uint8_t
{
    VHPI_VERSION_INFO_INTERNAL = 106, // the records exchanged on the wire
    VHPI_VERSION_ACK = 107,           // client to server, no body
    VHPI_VERSION_MISMATCH = 108,      // refusal
    VHPI_TYPE_MISMATCH = 109,         // refusal, and a timeout with (0, 0, 0)
    VHPI_VERSION_INFO = 110,          // to the own application only: accepted
};

// Seconds within which each step of the handshake must end, unless the
// owner sets another time: on the server, the client's record from the
// connection notice on, then its acknowledgement from the answer on.
constexpr float HANDSHAKE_TIMEOUT_SECONDS = 8.0f;
// User packets an accepted client may send before its acknowledgement
// arrives; they wait for it instead of being lost.
constexpr std::size_t MAX_HELD_PACKETS = 64;
constexpr std::size_t MAX_HELD_BYTES = 64 * 1024;

// Server side: (remote record, reply to fill in) -> verdict.
using ServerVersionCallback = std::function<ACCEPT_VERSION_CALLBACK_RESULT(const VersionInfo&, VersionInfo&)>;
// Client side: remote record -> verdict.
using ClientVersionCallback = std::function<ACCEPT_VERSION_CALLBACK_RESULT(const VersionInfo&)>;

class VersionHandshakePlugin : public udpeer::Plugin
{
public:
    explicit VersionHandshakePlugin(ServerVersionCallback callback);
    explicit VersionHandshakePlugin(ClientVersionCallback callback);
    ~VersionHandshakePlugin() override;

    void onAttach(udpeer::Peer* peer) override;
    void onDetach(udpeer::Peer* peer) override;
    udpeer::PluginResult onReceive(udpeer::Peer* peer, udpeer::Packet* packet) override;
    void onShutdown(udpeer::Peer* peer) override;

    // Schedules the handshake timeout for address; returns the event's id.
    int closeConnection(const udpeer::SystemAddress& address);

    bool isServerSide() const { return server_side_; }
    // For handshakes that begin afterwards.
    void setTimeout(float seconds) { timeout_seconds_ = seconds; }
    // Server side: true while address is in its handshake.
    bool isPending(const udpeer::SystemAddress& address) const { return handshake_info_.count(address) != 0; }

private:
    struct HandshakeInfo
    {
        VersionInfo version; // (0, 0, 0) until its 106 is accepted
        int timeout_id = -1;
        bool accepted = false;                       // its 106 was accepted and answered
        std::vector<std::vector<std::uint8_t>> held; // user packets awaiting the 107
        std::size_t held_bytes = 0;
        bool overflow_reported = false;
    };

    udpeer::PluginResult onVersionInfo(udpeer::Packet& packet);
    udpeer::PluginResult onAck(udpeer::Packet& packet);
    udpeer::PluginResult onUserPacket(udpeer::Packet& packet, std::uint8_t userId);
    void handshakeTimeout(const udpeer::SystemAddress& address);
    // Bounds what one sender can make this plug-in log (see
    // udpeer::Peer::admitComplaint).
    bool mayComplain(const udpeer::SystemAddress& sender) const;
    // Ends a pending peer's timer and entry.
    void forget(const udpeer::SystemAddress& address);
    void send(const udpeer::BitStream& stream, const udpeer::SystemAddress& to);
    void pushToApplication(const udpeer::BitStream& stream, const udpeer::SystemAddress& from);
    void pushToApplication(const std::uint8_t* data, std::size_t length, const udpeer::SystemAddress& from);
    // Client side: detaches and deletes this plug-in. Nothing of it may be
    // touched afterwards; returns true when that happened.
    bool detachIfClient();

    std::map<udpeer::SystemAddress, HandshakeInfo> handshake_info_;
    bool server_side_;
    float timeout_seconds_ = HANDSHAKE_TIMEOUT_SECONDS;
    ServerVersionCallback server_callback_;
    ClientVersionCallback client_callback_;
    udpeer::Peer* interface_ = nullptr;
    RegisteredFpGroup tasks_;
};

} // namespace network
