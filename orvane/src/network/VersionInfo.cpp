#include "network/VersionInfo.h"

#include "udpeer/BitStream.h"

#include <iomanip>
#include <ostream>

const VersionInfo VERSION_CLIENT('k', 2, 0);
const VersionInfo VERSION_SERVER('K', 2, 0);
const VersionInfo VERSION_RANKING_SERVER('R', 1, 0);

VersionInfo own_version_;

void VersionInfo::writeToBitstream(udpeer::BitStream& stream) const
{
    stream.write(static_cast<std::uint8_t>(type_));
    stream.write(major_);
    stream.write(minor_);
}

bool VersionInfo::readFromBitstream(udpeer::BitStream& stream)
{
    if (stream.getNumberOfUnreadBits() < 24)
        return false;
    std::uint8_t type = 0;
    stream.read(type);
    stream.read(major_);
    stream.read(minor_);
    type_ = static_cast<char>(type);
    return true;
}

std::ostream& operator<<(std::ostream& out, const VersionInfo& version)
{
    const char fill = out.fill();
    // The type letter comes off the wire; one that is not printable (the
    // empty record of a timeout is all zero) is shown by its number.
    const auto type = static_cast<unsigned char>(version.type_);
    if (type > 0x20 && type < 0x7F)
        out << version.type_;
    else
        out << "#" << unsigned(type) << " ";
    out << unsigned(version.major_) << "." << std::setw(2) << std::setfill('0') << unsigned(version.minor_);
    out.fill(fill);
    return out;
}
