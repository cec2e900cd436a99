/*
 * Converts between SystemAddress and the system's socket address forms, and lists the local
 * interfaces. Addresses stay in network byte order throughout, so they are copied to and from
 * sockaddr_in without swapping; the port is kept in host order and never passed to the system
 * here.
 */
#include "udpeer/SystemAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <ostream>

namespace udpeer
{

bool SystemAddress::setBinaryAddress(const std::string& dotted)
{
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        return false;
    binaryAddress = a.s_addr;
    return true;
}

std::string SystemAddress::toString(bool withPort) const
{
    in_addr a{};
    a.s_addr = binaryAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    std::string s = text;
    if (withPort)
        s += ":" + std::to_string(port);
    return s;
}

bool SystemAddress::resolve(const std::string& host, uint16_t p)
{
    // Dotted text is tried first, which spares a resolver call.
    SystemAddress parsed;
    if (parsed.setBinaryAddress(host))
    {
        binaryAddress = parsed.binaryAddress;
        port = p;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    // The hints ask for AF_INET alone, which makes this cast valid. The first result is taken and
    // any others are ignored.
    binaryAddress = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    port = p;
    freeaddrinfo(result);
    return true;
}

std::ostream& operator<<(std::ostream& os, const SystemAddress& a) { return os << a.toString(true); }

std::vector<SystemAddress> getInterfaceAddresses()
{
    std::vector<SystemAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        out.emplace_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr, 0);
    }
    freeifaddrs(list);
    return out;
}

} // namespace udpeer
