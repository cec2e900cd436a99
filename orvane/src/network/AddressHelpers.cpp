/*
 * Address questions of the lobby, answered from the machine's interface list, by comparing octets
 * and from the settings. The interface list comes through a replaceable function held in one
 * static object, which setInterfaceLister writes and getLocalInterfaces reads on each call.
 */
#include "network/AddressHelpers.h"

#include <cstdint>
#include <cstring>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "udpeer/SystemAddress.h"

namespace network
{

namespace
{
InterfaceLister& interfaceLister()
{
    // Being local to the function, the lister is constructed on first use, whatever the order in
    // which other static objects are initialised. It starts empty, which selects the system's
    // list.
    static InterfaceLister lister;
    return lister;
}
} // namespace

void setInterfaceLister(InterfaceLister lister) { interfaceLister() = std::move(lister); }

std::vector<std::string> getLocalInterfaces()
{
    std::vector<std::string> result;
    const InterfaceLister& lister = interfaceLister();
    for (const udpeer::SystemAddress& address : lister ? lister() : udpeer::getInterfaceAddresses())
    {
        const std::string dotted = address.toString(false);
        // Three characters are enough: an octet has at most three digits, so a dotted address
        // starting with "127" has 127 as its first octet.
        if (dotted.compare(0, 3, "127") == 0)
        {
            s_log << Log::debugClass('m') << "Ignoring local interface\n";
            continue;
        }
        result.push_back(dotted);
    }
    return result;
}

bool isSameSubnet(const std::string& a, const std::string& b)
{
    udpeer::SystemAddress first;
    udpeer::SystemAddress second;
    if (!first.setBinaryAddress(a) || !second.setBinaryAddress(b))
        return false;
    // The address is kept in network byte order: its bytes in memory are the
    // octets in dotted order.
    std::uint8_t a_octets[4];
    std::uint8_t b_octets[4];
    std::memcpy(a_octets, &first.binaryAddress, 4);
    std::memcpy(b_octets, &second.binaryAddress, 4);
    // Only the first three octets count: hosts 7 and 200 of one /24 network match, while a
    // difference in the third octet does not.
    return std::memcmp(a_octets, b_octets, 3) == 0;
}

namespace master
{

udpeer::SystemAddress resolveMasterServer()
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const std::string host = *parameters.get<std::string>("master_server.host");
    // The mask keeps the low 16 bits, so a setting of 65537 becomes port 1.
    const std::uint16_t port =
        static_cast<std::uint16_t>(*parameters.get<unsigned>("master_server.port") & 0xFFFF);
    udpeer::SystemAddress address;
    if (!address.resolve(host, port))
        throw Exception("Unknown host for master server: " + host);
    return address;
}

} // namespace master

} // namespace network
