#pragma once
// Encryption and authentication of one secured connection's messages, after
// the key exchange. Every sealed message carries its own 64-bit counter, so
// unreliable messages may arrive out of order; a per-channel window rejects
// replays. Owned by the connection it protects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace udpeer
{

class SessionCrypto
{
public:
    static constexpr size_t KEY_BYTES = 32;
    static constexpr size_t COUNTER_BYTES = 8;
    static constexpr size_t TAG_BYTES = 16;
    static constexpr size_t OVERHEAD = COUNTER_BYTES + TAG_BYTES;
    static constexpr size_t CHANNELS = 256;

    SessionCrypto(const uint8_t receiveKey[KEY_BYTES], const uint8_t sendKey[KEY_BYTES]);
    ~SessionCrypto();
    SessionCrypto(const SessionCrypto&) = delete;
    SessionCrypto& operator=(const SessionCrypto&) = delete;

    // [u64 counter, little-endian][ciphertext][tag]; the channel is bound
    // into the nonce so a message cannot be replayed on another channel.
    std::vector<uint8_t> seal(uint8_t channel, const uint8_t* data, size_t length);
    // False when the message is too short, fails authentication or was seen
    // before; out is then unchanged.
    bool open(uint8_t channel, const uint8_t* data, size_t length, std::vector<uint8_t>& out);

private:
    struct ReplayWindow
    {
        uint64_t highest = 0; // highest counter accepted; counters start at 1
        uint64_t seen = 0;    // bit i: highest - i accepted
    };
    static void makeNonce(uint8_t channel, uint64_t counter, uint8_t nonce[12]);

    std::array<uint8_t, KEY_BYTES> receive_key_{};
    std::array<uint8_t, KEY_BYTES> send_key_{};
    std::array<uint64_t, CHANNELS> send_counter_{};
    std::array<ReplayWindow, CHANNELS> windows_{};
};

} // namespace udpeer
