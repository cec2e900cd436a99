#include "network/NetworkStatistics.h"

#include "Console.h"
#include "Scheduler.h"
#include "udpeer/Peer.h"
#include "udpeer/Statistics.h"

namespace network
{

NetworkStatistics::NetworkStatistics(udpeer::Peer* peer) : peer_(peer)
{
    readTotals(prev_bits_sent_, prev_bits_received_);
    Scheduler::instance().addTask([this](float period) { update(period); }, 0.8f, "NetworkStatistics::update",
                                  tasks_);
    Console::instance().addVariable("kb_per_sec_sent", &kb_per_sec_sent_, tasks_);
    Console::instance().addVariable("kb_per_sec_received", &kb_per_sec_received_, tasks_);
}

NetworkStatistics::~NetworkStatistics() { tasks_.deregisterAll(); }

void NetworkStatistics::readTotals(std::uint64_t& sent, std::uint64_t& received) const
{
    udpeer::Statistics stats;
    // Without any connection there are no totals; keep the previous ones so
    // that the rate reads 0 rather than jumping.
    if (peer_ && peer_->getStatistics(udpeer::UNASSIGNED, stats))
    {
        sent = stats.totalBitsSent;
        received = stats.totalBitsReceived;
    }
}

void NetworkStatistics::update(float period)
{
    std::uint64_t sent = prev_bits_sent_;
    std::uint64_t received = prev_bits_received_;
    readTotals(sent, received);
    // Totals restart when connections come and go; a total that went down
    // counts as no traffic rather than as a huge rate.
    const std::uint64_t sentDelta = sent >= prev_bits_sent_ ? sent - prev_bits_sent_ : 0;
    const std::uint64_t receivedDelta = received >= prev_bits_received_ ? received - prev_bits_received_ : 0;
    if (period > 0.0f)
    {
        kb_per_sec_sent_ = static_cast<float>(double(sentDelta) / period / 8000.0);
        kb_per_sec_received_ = static_cast<float>(double(receivedDelta) / period / 8000.0);
    }
    prev_bits_sent_ = sent;
    prev_bits_received_ = received;
}

} // namespace network
