#pragma once

// Small address helpers of the lobby: this machine's IPv4 addresses and
// whether two addresses share a /24 network.

#include <string>
#include <vector>

namespace network
{

// Dotted IPv4 addresses of this machine in the system's order, loopback
// addresses left out. Empty (with a logged error) when the system refuses.
std::vector<std::string> getLocalInterfaces();

// True when both are dotted IPv4 addresses that agree in their first three
// octets. An address that does not parse matches nothing.
bool isSameSubnet(const std::string& a, const std::string& b);

} // namespace network
