/*
 * Reads the steady clock, so changes to the system time don't move the result; the cast keeps the
 * low 32 bits.
 */
#include "udpeer/Clock.h"

#include <chrono>

namespace udpeer
{

uint32_t getTime()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace udpeer
