#pragma once

// What each fuzz target defines: libFuzzer's entry, which must take any bytes
// without crashing, hanging or leaking, and the seeds, inputs made by the
// project's own writers from which the fuzzer starts (and which the replay
// test runs on every build).

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz
{

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> seeds();

} // namespace fuzz
