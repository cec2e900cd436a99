/*
 * Loads a public or private key from a binary file and hands it to the peer, throwing with the
 * path when opening, reading or accepting it fails.
 */
#include "network/KeyFile.h"

#include "Exception.h"
#include "udpeer/Peer.h"

#include <fstream>

namespace network
{

void readKeyFile(udpeer::Peer& peer, const std::string& path, bool isPublic)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Exception("Could not read key file " + path);
    if (isPublic)
    {
        std::uint8_t tag[udpeer::KEY_TAG_BYTES];
        std::uint8_t key[udpeer::PUBLIC_KEY_BYTES];
        // The tag comes first in the file, then the key; a file too short for both is refused, and
        // bytes after them are not looked at.
        if (!file.read(reinterpret_cast<char*>(tag), sizeof tag) ||
            !file.read(reinterpret_cast<char*>(key), sizeof key))
            throw Exception("Failed to read public key " + path);
        // A refused key must not leave the connection silently unsecured.
        if (!peer.initializeSecurity(tag, key, nullptr, nullptr))
            throw Exception("Invalid public key in " + path);
    }
    else
    {
        std::uint8_t first[udpeer::SECRET_HALF_BYTES];
        std::uint8_t second[udpeer::SECRET_HALF_BYTES];
        if (!file.read(reinterpret_cast<char*>(first), sizeof first) ||
            !file.read(reinterpret_cast<char*>(second), sizeof second))
            throw Exception("Failed to read private key " + path);
        // The null pair marks which kind of key is given: here the two secret halves, above the
        // tag and public key.
        if (!peer.initializeSecurity(nullptr, nullptr, first, second))
            throw Exception("Invalid private key in " + path);
    }
}

} // namespace network
