#pragma once

// Small address helpers of the lobby: this machine's IPv4 addresses,
// whether two addresses share a /24 network, and where the master server is
// (the lobby talks to it; the game server answers its punch-through
// requests only).

#include <functional>
#include <string>
#include <vector>

#include "udpeer/SystemAddress.h"

namespace network
{

// Dotted IPv4 addresses of this machine in the system's order, loopback
// addresses left out. Empty (with a logged error) when the system refuses.
std::vector<std::string> getLocalInterfaces();

// Where getLocalInterfaces takes the machine's addresses from: the system's
// list (udpeer::getInterfaceAddresses) unless a test stands in a machine of
// its own; an empty function restores the system's.
using InterfaceLister = std::function<std::vector<udpeer::SystemAddress>()>;
void setInterfaceLister(InterfaceLister lister);

// True when both are dotted IPv4 addresses that agree in their first three
// octets. An address that does not parse matches nothing.
bool isSameSubnet(const std::string& a, const std::string& b);

namespace master
{

// The master server from "master_server.host" (name or dotted address) and
// "master_server.port" (low 16 bits). Throws Exception "Unknown host for
// master server: " + host when the name does not resolve, and the settings'
// Exception when a key is missing.
udpeer::SystemAddress resolveMasterServer();

} // namespace master

} // namespace network
