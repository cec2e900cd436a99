/*
 * Runs a table of byte strings through messageId, expecting nullopt where the id is absent or cut
 * off.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"

namespace
{

TEST(PacketTest, TheMessageIdIsTheFirstByteOrTheOneBehindATimestamp)
{
    const std::uint8_t T = udpeer::ID_TIMESTAMP;
    // T and four bytes precede the id, so it sits at index 5: five bytes hold none, and a sixth
    // counts even when it is T again.
    const struct
    {
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint8_t> id;
    } cases[] = {
        {{}, std::nullopt},
        {{120}, 120},
        {{120, T, 1}, 120},
        {{T}, std::nullopt},
        {{T, 1, 2, 3, 4}, std::nullopt},
        {{T, 1, 2, 3, 4, 121}, 121},
        {{T, 1, 2, 3, 4, T}, T},
    };
    for (const auto& c : cases)
    {
        udpeer::Packet packet{std::vector<std::uint8_t>(c.bytes)};
        EXPECT_EQ(udpeer::messageId(packet), c.id) << c.bytes.size() << " bytes";
    }
}

} // namespace
