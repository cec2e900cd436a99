// Key files of secured connections: the ranking server's public key file
// and a private key file, read into a peer. The first byte picks which.

#include "Exception.h"
#include "FuzzSupport.h"
#include "network/KeyFile.h"
#include "udpeer/Peer.h"

namespace
{

const std::string& path()
{
    static const std::string file = fuzz::prepare() + "fuzz.key";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::InputReader input(data, size);
    const bool is_public = (input.byte() & 1) != 0;
    fuzz::writeFile(path(), input.rest());
    // Never started, so it takes every key it is given.
    static udpeer::Peer peer;
    try
    {
        network::readKeyFile(peer, path(), is_public);
    }
    catch (Exception&)
    {}
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    std::uint8_t public_file[udpeer::KEY_TAG_BYTES + udpeer::PUBLIC_KEY_BYTES];
    std::uint8_t private_file[2 * udpeer::SECRET_HALF_BYTES];
    udpeer::Peer::generateKeyPair(public_file, private_file);
    Bytes public_seed{1};
    public_seed.insert(public_seed.end(), std::begin(public_file), std::end(public_file));
    Bytes private_seed{0};
    private_seed.insert(private_seed.end(), std::begin(private_file), std::end(private_file));
    return {public_seed, private_seed};
}

} // namespace fuzz
