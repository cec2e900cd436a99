#pragma once

// Connects to the first reachable of several host/port candidates. A host
// that does not answer is dropped at once; a full host is tried again, up to
// the retry budget per candidate. When none is left, the application gets
// the last failure notice, as "no free incoming connections" when some host
// was full. Owns itself: created and attached by the connecting side, it
// deletes itself on success, on the final failure and on the peer's shutdown.

#include "udpeer/Plugin.h"

#include <string>
#include <vector>

namespace network
{

class MultipleConnectPlugin : public udpeer::Plugin
{
public:
    MultipleConnectPlugin() = default;
    ~MultipleConnectPlugin() override;

    // Throws Exception when the lists differ in length; retries counts the
    // first attempt at a full host (0 means once).
    void connect(const std::vector<std::string>& hosts, const std::vector<unsigned>& ports, unsigned retries);

    void onAttach(udpeer::Peer* peer) override;
    void onDetach(udpeer::Peer* peer) override;
    udpeer::PluginResult onReceive(udpeer::Peer* peer, udpeer::Packet* packet) override;
    void onShutdown(udpeer::Peer* peer) override;

private:
    void tryCurrentHost();
    // Detaches and deletes this plug-in; nothing of it may be touched after.
    void finish();

    std::vector<std::string> hosts_;
    std::vector<unsigned> ports_;
    std::vector<unsigned> retries_;
    bool any_host_full_ = false;
    unsigned current_ = 0;
    udpeer::Peer* interface_ = nullptr;
};

} // namespace network
