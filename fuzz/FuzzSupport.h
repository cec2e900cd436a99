#pragma once

// Shared ground of the fuzz targets: a quiet log, the physics settings, a
// working folder with small data files, and a reader that splits one fuzz
// input into the pieces a target feeds its reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzTarget.h"

namespace udpeer
{
class BitStream;
}

namespace fuzz
{

// Once per process: the log goes nowhere (the fuzzer runs millions of
// inputs), the physics settings are set, the network clock stands still, and
// the working directory becomes a fresh temporary folder holding the models
// below. Returns that folder, with a trailing '/'.
const std::string& prepare();

// Rigid-body descriptions of the working folder, by name: "crate" and "ball"
// (dynamic), "ground" (static), "debris" (client-side), "pool" (static),
// "vase" (dynamic) with the parts "vase-b/left" and "vase-b/right".
std::string modelDescription(const std::string& name);

// The fixed network time the rigid bodies see, in milliseconds.
constexpr std::uint32_t NETWORK_TIME = 100000;

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
Bytes bytesOf(const udpeer::BitStream& stream);
Bytes bytesOf(const std::string& text);

// Ends the process (a finding) when a property a target checks fails.
void check(bool holds);

// The id a packet loop dispatches on: the byte after a timestamp.
std::uint8_t packetId(const Bytes& bytes);

// False for bytes the network library never hands on from a remote peer:
// its own notices may only come from itself.
bool reachesApplication(const Bytes& bytes);

// Takes an input apart front to back; past its end every take yields zeros
// or nothing, so a target never reads beyond what it was given.
class InputReader
{
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte();
    // A piece of at most max bytes whose length is the next byte (or two
    // bytes when max is above 255).
    Bytes piece(std::size_t max);
    Bytes rest();

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The writer's side of InputReader::piece.
void appendPiece(Bytes& out, const Bytes& piece, std::size_t max);

// Seeds of a game target whose first byte picks one of `modes` game modes:
// per mode one input of every joining packet followed by every playing one,
// and one per playing packet with the joining ones before it.
std::vector<Bytes> seedsForEachMode(std::uint8_t modes, const std::vector<Bytes>& join,
                                    const std::vector<Bytes>& play, std::size_t max_packet);

} // namespace fuzz
