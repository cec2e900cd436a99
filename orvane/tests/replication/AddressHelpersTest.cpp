/*
 * Checks the subnet comparison against a table of address pairs, and the interface list against
 * whatever the machine running the test reports.
 */
#include <string>

#include <gtest/gtest.h>

#include "network/AddressHelpers.h"

using network::getLocalInterfaces;
using network::isSameSubnet;

TEST(AddressHelpersTest, SameSubnetComparesTheFirstThreeOctets)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };
    // The second pair differs only in the third octet, the last one that counts.
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.200", true},   {"192.168.1.10", "192.168.2.10", false},
        {"10.0.0.1", "11.0.0.1", false},           {"127.0.0.1", "127.0.0.254", true},
        {"192.168.1.10", "not an address", false}, {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameSubnet(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(AddressHelpersTest, LocalInterfacesLeaveLoopbackOut)
{
    // A machine without other interfaces gives nothing to check.
    for (const std::string& address : getLocalInterfaces())
        EXPECT_NE(address.compare(0, 3, "127"), 0) << address;
}
