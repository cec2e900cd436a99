#pragma once
// The identity of a remote (or local) endpoint: an IPv4 address and a UDP
// port. Plain value type; the key of every connection and player record.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace udpeer
{

struct SystemAddress
{
    // IPv4 address in network byte order, exactly as it sits in a sockaddr_in,
    // so the four bytes in memory are the dotted-quad bytes in order.
    uint32_t binaryAddress = 0xFFFFFFFFu;
    // Port in host byte order.
    uint16_t port = 0xFFFF;

    constexpr SystemAddress() = default;
    constexpr SystemAddress(uint32_t binary, uint16_t p) : binaryAddress(binary), port(p) {}

    // Parses a dotted IPv4 address; no name lookup. False (and the address
    // unchanged) when the text is not a dotted address.
    bool setBinaryAddress(const std::string& dotted);
    // Dotted address, then ":" and the port when withPort is set.
    std::string toString(bool withPort = true) const;

    // Name lookup (DNS or dotted text) to an IPv4 address. False, address
    // unchanged, when the name does not resolve.
    bool resolve(const std::string& host, uint16_t p);

    bool operator==(const SystemAddress& o) const
    {
        return binaryAddress == o.binaryAddress && port == o.port;
    }
    bool operator!=(const SystemAddress& o) const { return !(*this == o); }
    bool operator<(const SystemAddress& o) const
    {
        return binaryAddress < o.binaryAddress || (binaryAddress == o.binaryAddress && port < o.port);
    }
};

// Stands for nobody (or, in the game, for the server): all bits set.
inline constexpr SystemAddress UNASSIGNED{0xFFFFFFFFu, 0xFFFF};

// Print form "a.b.c.d:port".
std::ostream& operator<<(std::ostream& os, const SystemAddress& a);

// The machine's IPv4 interface addresses in the system's order, loopback
// included (port 0). Empty when the system refuses the query.
std::vector<SystemAddress> getInterfaceAddresses();

} // namespace udpeer
