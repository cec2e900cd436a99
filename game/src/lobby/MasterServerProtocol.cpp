#include "lobby/MasterServerProtocol.h"

#include <algorithm>
#include <vector>

#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace network
{
namespace master
{

void writePlainString(udpeer::BitStream& stream, const std::string& text)
{
    const std::size_t length = std::min(text.size(), MAX_PLAIN_STRING_LENGTH);
    stream.write(static_cast<std::uint8_t>(length));
    if (length > 0)
        stream.writeAlignedBytes(text.data(), length);
}

bool readPlainString(udpeer::BitStream& stream, std::string& text)
{
    const std::size_t start = stream.getReadOffset();
    std::uint8_t length = 0;
    if (!stream.read(length))
        return false;
    // No writer sends a longer text: one that claims more is not ours.
    if (length > MAX_PLAIN_STRING_LENGTH)
    {
        stream.setReadOffset(start);
        return false;
    }
    // A u8 length bounds the buffer, whatever the input claims.
    std::vector<char> bytes(length);
    if (length > 0 && !stream.readAlignedBytes(bytes.data(), length))
    {
        stream.setReadOffset(start);
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool sendToMaster(udpeer::Peer& peer, const udpeer::SystemAddress& address, const udpeer::BitStream& message)
{
    return peer.advertiseSystem(address.toString(false), address.port, message.getData(),
                                message.getNumberOfBytesUsed());
}

} // namespace master
} // namespace network
