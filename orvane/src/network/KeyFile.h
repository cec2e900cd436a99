#pragma once

// Reads the key files of secured connections into a peer. A public key file
// (the ranking server's "ranking.pub") holds a 4-byte format tag and a
// 32-byte public key; a private key file holds the 32-byte secret as two
// 16-byte halves. Throws Exception naming the file when it cannot be opened,
// is too short, or holds a key the peer refuses.

#include <string>

namespace udpeer
{
class Peer;
}

namespace network
{

void readKeyFile(udpeer::Peer& peer, const std::string& path, bool isPublic);

} // namespace network
