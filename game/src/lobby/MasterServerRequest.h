#pragma once

// One request to the master server, repeated until its answer arrives: the
// payload goes out every SEND_PERIOD seconds, at most MAX_SENDS times. A
// plug-in of the asker's peer, it owns itself: it deletes itself right after
// firing either event and when the peer shuts down, so its creator keeps its
// pointer only until an event arrives and never deletes it.
//
// Events:
//   MSRE_ANSWERED (0): user data is a udpeer::BitStream over the answer,
//                      read position on its id byte (the byte after 27);
//   MSRE_FAILED (1):   every send went unanswered; no data.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "udpeer/Plugin.h"
#include "udpeer/SystemAddress.h"

namespace network
{
namespace master
{

enum MASTER_SERVER_REQUEST_EVENT
{
    MSRE_ANSWERED = 0,
    MSRE_FAILED = 1
};

class MasterServerRequest : public Observable, public udpeer::Plugin
{
public:
    static constexpr int MAX_SENDS = 10;
    static constexpr float SEND_PERIOD = 0.5f; // seconds

    // Resolves the master server, schedules the send task
    // "MasterServerRequest::send" and attaches the request to peer. Throws
    // Exception "Unknown host for master server: " + host; nothing is left
    // behind then. The returned request owns itself (see above).
    static MasterServerRequest* create(udpeer::Peer* peer, const std::uint8_t* payload, std::size_t length,
                                       std::uint8_t expected_reply);

    ~MasterServerRequest() override;

    void onAttach(udpeer::Peer* peer) override;
    void onDetach(udpeer::Peer* peer) override;
    udpeer::PluginResult onReceive(udpeer::Peer* peer, udpeer::Packet* packet) override;
    void onShutdown(udpeer::Peer* peer) override;

    // The send task. After the last send it reports failure and deletes the
    // request; an observer of that event may throw, the request is gone all
    // the same.
    void send(float period);

    const udpeer::SystemAddress& getServerAddress() const { return server_address_; }

private:
    MasterServerRequest(udpeer::Peer* peer, const std::uint8_t* payload, std::size_t length,
                        std::uint8_t expected_reply);

    int remaining_sends_ = MAX_SENDS;
    std::uint8_t expected_reply_;
    std::vector<std::uint8_t> payload_;
    udpeer::Peer* interface_ = nullptr;
    udpeer::SystemAddress server_address_;
    RegisteredFpGroup tasks_;
};

} // namespace master
} // namespace network
