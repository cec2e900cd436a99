/*
 * Seals outgoing messages with the send key and opens incoming ones with the receive key, using
 * libsodium's ChaCha20-Poly1305. Both directions rebuild the nonce from the channel and the
 * counter that travels in front of the ciphertext. State is kept per channel: seal advances a send
 * counter, and open consults a 64-message window and updates it once the tag has verified.
 */
#include "udpeer/SessionCrypto.h"

#include <sodium.h>

#include <cstring>

namespace udpeer
{

static_assert(SessionCrypto::TAG_BYTES == crypto_aead_chacha20poly1305_ietf_ABYTES, "tag size");
static_assert(SessionCrypto::KEY_BYTES == crypto_aead_chacha20poly1305_ietf_KEYBYTES, "key size");

SessionCrypto::SessionCrypto(const uint8_t receiveKey[KEY_BYTES], const uint8_t sendKey[KEY_BYTES])
{
    std::memcpy(receive_key_.data(), receiveKey, KEY_BYTES);
    std::memcpy(send_key_.data(), sendKey, KEY_BYTES);
}

SessionCrypto::~SessionCrypto()
{
    sodium_memzero(receive_key_.data(), receive_key_.size());
    sodium_memzero(send_key_.data(), send_key_.size());
}

void SessionCrypto::makeNonce(uint8_t channel, uint64_t counter, uint8_t nonce[12])
{
    // Byte 0 holds the channel, bytes 1 to 3 stay zero and bytes 4 to 11 hold the counter, low
    // byte first. Both ends must agree on this layout or the tag check fails.
    std::memset(nonce, 0, 12);
    nonce[0] = channel;
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

std::vector<uint8_t> SessionCrypto::seal(uint8_t channel, const uint8_t* data, size_t length)
{
    // Incremented before use, so the first message carries 1 and open can refuse 0. A repeated
    // counter under the same key and channel would repeat a nonce.
    const uint64_t counter = ++send_counter_[channel];
    std::vector<uint8_t> out(COUNTER_BYTES + length + TAG_BYTES);
    for (size_t i = 0; i < COUNTER_BYTES; ++i)
        out[i] = static_cast<uint8_t>(counter >> (8 * i));
    uint8_t nonce[12];
    makeNonce(channel, counter, nonce);
    unsigned long long cipherLength = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + COUNTER_BYTES, &cipherLength, data, length,
                                              nullptr, 0, nullptr, nonce, send_key_.data());
    out.resize(COUNTER_BYTES + cipherLength);
    return out;
}

bool SessionCrypto::open(uint8_t channel, const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    if (length < OVERHEAD)
        return false;
    uint64_t counter = 0;
    for (size_t i = 0; i < COUNTER_BYTES; ++i)
        counter |= uint64_t(data[i]) << (8 * i);
    ReplayWindow& w = windows_[channel];
    if (counter == 0)
        return false;
    if (counter <= w.highest)
    {
        // With highest 10 and counter 7, back is 3 and bit 3 tells whether 7 was already accepted.
        const uint64_t back = w.highest - counter;
        if (back >= 64 || (w.seen >> back) & 1u)
            return false;
    }
    std::vector<uint8_t> plain(length - OVERHEAD);
    uint8_t nonce[12];
    makeNonce(channel, counter, nonce);
    unsigned long long plainLength = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &plainLength, nullptr, data + COUNTER_BYTES,
                                                  length - COUNTER_BYTES, nullptr, 0, nonce,
                                                  receive_key_.data()) != 0)
        return false;
    // Only an authentic message moves the window, so forgeries cannot block
    // genuine ones.
    if (counter > w.highest)
    {
        const uint64_t shift = counter - w.highest;
        // Shifting a 64-bit value by 64 or more is undefined, so a long jump clears the history
        // instead.
        w.seen = shift >= 64 ? 0 : (w.seen << shift);
        w.seen |= 1u;
        w.highest = counter;
    }
    else
    {
        w.seen |= uint64_t(1) << (w.highest - counter);
    }
    plain.resize(plainLength);
    out.swap(plain);
    return true;
}

} // namespace udpeer
