#pragma once

// The version record two peers exchange before a connection reaches either
// application, and that the lobby records carry: a type letter naming the
// kind of program and a major.minor version. Three bytes on the wire.

#include <cstdint>
#include <iosfwd>

namespace udpeer
{
class BitStream;
}

struct VersionInfo
{
    VersionInfo() = default;
    VersionInfo(char type, std::uint8_t major, std::uint8_t minor) : type_(type), major_(major), minor_(minor)
    {}

    bool operator==(const VersionInfo& o) const
    {
        return type_ == o.type_ && major_ == o.major_ && minor_ == o.minor_;
    }
    bool operator!=(const VersionInfo& o) const { return !(*this == o); }

    // type, major, minor: one byte each.
    void writeToBitstream(udpeer::BitStream& stream) const;
    // False, record unchanged, when fewer than three bytes remain.
    bool readFromBitstream(udpeer::BitStream& stream);

    char type_ = 0;
    std::uint8_t major_ = 0;
    std::uint8_t minor_ = 0;
};

// "k2.00": the type letter, the major, ".", the minor in two digits.
std::ostream& operator<<(std::ostream& out, const VersionInfo& version);

// The game client program (and the server it hosts).
extern const VersionInfo VERSION_CLIENT;
// The dedicated game server program.
extern const VersionInfo VERSION_SERVER;
// The only type ranking connections accept.
extern const VersionInfo VERSION_RANKING_SERVER;

// This program's own record, set at start-up from VERSION_CLIENT or
// VERSION_SERVER; the client side of every handshake sends it.
extern VersionInfo own_version_;
