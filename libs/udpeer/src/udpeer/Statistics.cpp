/*
 * Formats the counters as text, where each verbosity level adds lines to those of the level below.
 * It changes no state.
 */
#include "udpeer/Statistics.h"

#include <sstream>

namespace udpeer
{

std::string Statistics::toString(int verbosity) const
{
    std::ostringstream s;
    // Counters are in bits, and the integer division drops a partial byte: 15 bits print as 1.
    s << "Bytes sent: " << totalBitsSent / 8 << ", received: " << totalBitsReceived / 8
      << ", ping: " << roundTripMs << " ms\n";
    if (verbosity >= 1)
    {
        // The loss is stored as a fraction, so 0.25 prints as 25 %.
        s << "Messages sent: " << messagesSent << ", received: " << messagesReceived << '\n'
          << "Packet loss: " << packetLoss * 100.0f << " %, reliable resends: " << reliableResends << '\n';
    }
    if (verbosity >= 2)
    {
        s << "Payload bytes sent: " << payloadBitsSent / 8 << ", received: " << payloadBitsReceived / 8
          << '\n'
          << "Datagrams sent: " << datagramsSent << ", received: " << datagramsReceived << '\n'
          << "Modified packets dropped: " << modifiedPacketsDropped << '\n'
          << "Datagrams dropped by the simulator: " << datagramsDroppedBySimulator << '\n'
          << "Connected for: " << connectedSeconds << " s\n";
    }
    return s.str();
}

} // namespace udpeer
