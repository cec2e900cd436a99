#pragma once
// Milliseconds for timestamps, timeouts and the network simulator. A peer
// reads time through a Clock so that tests can inject their own.

#include <cstdint>
#include <functional>

namespace udpeer
{

using Clock = std::function<uint32_t()>;

// Milliseconds of the monotonic system clock, wrapping at 2^32.
uint32_t getTime();

} // namespace udpeer
