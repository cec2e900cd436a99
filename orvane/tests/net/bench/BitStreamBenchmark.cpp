// Write and read speed of the bit stream in the forms the game's state
// updates use: unaligned bits, compressed floats, vectors, quaternions and
// compressed strings.

#include "network/BitstreamEncodings.h"
#include "udpeer/BitStream.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

// One object's core state, roughly: an id, a flag, a pose and a velocity.
void writeState(udpeer::BitStream& s, int i)
{
    // The fields carry no names here, so readState must take them back in this same order and with
    // the same types.
    s.write(static_cast<std::uint16_t>(i));
    s.write((i & 1) != 0);
    // The nine values are a true rotation, a quarter turn about z, as a form meant for orthonormal
    // matrices needs.
    s.writeOrthMatrix(0.f, 1.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f);
    s.writeVector(10.0f + i, -3.0f, 7.5f);
    s.writeVector(0.5f, 0.0f, -1.0f);
    s.writeCompressed(0.25f);
}

// The && chain stops at the first read that fails, so later fields are then left unread. The
// values are thrown away; the second vector simply overwrites the first.
bool readState(udpeer::BitStream& s)
{
    std::uint16_t id;
    bool flag;
    float m[9], x, y, z, c;
    return s.read(id) && s.read(flag) &&
           s.readOrthMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]) && s.readVector(x, y, z) &&
           s.readVector(x, y, z) && s.readCompressed(c);
}

void BM_WriteStates(benchmark::State& state)
{
    udpeer::BitStream s(4096);
    for (auto _ : state)
    {
        s.resetWritePointer();
        for (int i = 0; i < 100; ++i)
            writeState(s, i);
        benchmark::DoNotOptimize(s.getData());
    }
    state.SetItemsProcessed(state.iterations() * 100);
    // The stream is rewound before each batch, so after the loop it holds just one batch of 100
    // states, and its size is the bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.getNumberOfBytesUsed()));
}
BENCHMARK(BM_WriteStates);

void BM_ReadStates(benchmark::State& state)
{
    udpeer::BitStream s;
    for (int i = 0; i < 100; ++i)
        writeState(s, i);
    for (auto _ : state)
    {
        // Without the rewind, the second iteration would start at the end of the data and time
        // failing reads.
        s.resetReadPointer();
        bool ok = true;
        // The &= has no short circuit, so all 100 reads are made even after one has failed.
        for (int i = 0; i < 100; ++i)
            ok &= readState(s);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.getNumberOfBytesUsed()));
}
BENCHMARK(BM_ReadStates);

void BM_AlignedBytes(benchmark::State& state)
{
    const std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
    // The 16 spare bytes hold the one-byte and the four-byte value written before the payload.
    udpeer::BitStream s(payload.size() + 16);
    for (auto _ : state)
    {
        s.resetWritePointer();
        s.write(static_cast<std::uint8_t>(118));
        s.write(std::uint32_t{1234});
        s.writeBytes(payload.data(), payload.size());
        benchmark::DoNotOptimize(s.getData());
    }
    // Counts the payload alone, without the five bytes before it.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AlignedBytes)->Arg(64)->Arg(1024);

void BM_CompressedString(benchmark::State& state)
{
    const std::string name = "Commander of the third tank division";
    udpeer::BitStream s(256);
    for (auto _ : state)
    {
        s.resetWritePointer();
        network::writeCompressedString(s, name);
        std::string back;
        network::readCompressedString(s, back);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompressedString);

} // namespace
