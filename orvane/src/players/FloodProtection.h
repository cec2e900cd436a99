#pragma once

#include <cstdint>

// How many messages a player posted recently. A player may post while the
// count is below the limit; the game logic decays it on a timer.
class FloodProtection
{
public:
    static constexpr std::uint32_t MAX_RECENT_MESSAGES = 4;

    bool mayPost() const { return count_ < MAX_RECENT_MESSAGES; }
    void addMessage() { ++count_; }
    void decay()
    {
        if (count_ > 0)
            --count_;
    }
    std::uint32_t getCount() const { return count_; }

private:
    std::uint32_t count_ = 0;
};
