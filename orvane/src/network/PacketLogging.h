#pragma once

// Logging of packets that no handler took, and of the packet-id plan, for
// the receive loops of the server and client interfaces and the command
// factories.

namespace udpeer
{
class Peer;
struct Packet;
} // namespace udpeer

namespace network
{

// One line per packet, chosen by its id: connection notices with the
// connection count, refusals and version records with the record, anything
// else as unexpected followed by the id plan. What remote systems sent is
// logged within the peer's bound on complaints per sender.
void printUnhandledPacket(const udpeer::Packet& packet, const udpeer::Peer& peer);
// The first ids of the library's and the program's ranges.
void printPacketIdPlan();

// Sends what the network library logs to the program's log (debug lines of
// class 'n'). Process-wide; the interfaces call it when they are made.
void routeNetworkLibraryLog();

} // namespace network
