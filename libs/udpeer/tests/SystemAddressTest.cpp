/*
 * Checks how an IPv4 address and port are parsed, resolved, printed and ordered, and that the
 * loopback interface is listed. A failed parse or lookup must leave the object as it was, so those
 * cases start from a known value and compare with it afterwards.
 */
#include "udpeer/SystemAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>

using udpeer::SystemAddress;

TEST(SystemAddress, PrintFormAndBinaryLayout)
{
    SystemAddress a;
    ASSERT_TRUE(a.setBinaryAddress("10.1.2.3"));
    a.port = 4000;
    // Network byte order: the dotted bytes in memory order.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&a.binaryAddress);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 3);
    EXPECT_EQ(a.toString(), "10.1.2.3:4000");
    EXPECT_EQ(a.toString(false), "10.1.2.3");
    std::ostringstream s;
    s << a;
    EXPECT_EQ(s.str(), "10.1.2.3:4000");
    EXPECT_EQ(udpeer::UNASSIGNED.toString(), "255.255.255.255:65535");
    EXPECT_EQ(SystemAddress(), udpeer::UNASSIGNED);
}

TEST(SystemAddress, BadTextLeavesTheAddressUnchanged)
{
    // In turn: empty, three parts, a part above 255, a host name, and a trailing blank.
    for (const char* bad : {"", "10.1.2", "10.1.2.300", "host.example", "1.2.3.4 "})
    {
        SystemAddress a(htonl(0x7F000001), 5);
        EXPECT_FALSE(a.setBinaryAddress(bad)) << bad;
        EXPECT_EQ(a, SystemAddress(htonl(0x7F000001), 5)) << bad;
    }
}

TEST(SystemAddress, ResolvesDottedAndLocalNames)
{
    SystemAddress a;
    ASSERT_TRUE(a.resolve("127.0.0.1", 7));
    EXPECT_EQ(a.toString(), "127.0.0.1:7");
    SystemAddress b;
    ASSERT_TRUE(b.resolve("localhost", 8));
    EXPECT_EQ(b.toString(false).substr(0, 4), "127.");
    SystemAddress c(1, 2);
    // The top-level domain .invalid is reserved and has no hosts, so this lookup fails without
    // relying on a real name being absent.
    EXPECT_FALSE(c.resolve("no-such-host.invalid", 9));
    EXPECT_EQ(c, SystemAddress(1, 2));
}

TEST(SystemAddress, OrderingIsStrictAndTotal)
{
    const SystemAddress a(1, 5), b(1, 6), c(2, 0);
    // a and b differ only in port, 5 against 6; c has the larger address but port 0, so the
    // address must be compared before the port.
    EXPECT_TRUE(a < b && b < c && a < c);
    EXPECT_FALSE(b < a || a < a);
}

TEST(SystemAddress, InterfaceListHoldsLoopback)
{
    const auto list = udpeer::getInterfaceAddresses();
    bool loopback = false;
    for (auto& a : list)
        loopback |= a.toString(false) == "127.0.0.1";
    EXPECT_TRUE(loopback);
}
