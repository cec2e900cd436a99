#include "Clock.h"

#include <chrono>

namespace
{
class SteadyClock : public Clock
{
public:
    std::uint64_t getMilliseconds() const override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start_).count());
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
} // namespace

const Clock& Clock::steady()
{
    // Never destroyed: singletons with longevity (the log among them) read the
    // clock while static objects are being torn down at exit.
    static const SteadyClock* const clock = new SteadyClock;
    return *clock;
}
