/*
 * Keeps a table of bits by direction and packet id and turns it into a readable summary of totals,
 * rates and shares. count() adds to the table as streams pass through, while printSummary() prints
 * both directions over the time since reference_ms_, zeroes the rows and starts the next period.
 * Bits and reference time belong together: restart() moves the time alone and leaves counted bits
 * standing.
 */
#include "network/TrafficCounters.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "Clock.h"
#include "Console.h"
#include "Log.h"
#include "udpeer/BitStream.h"
#include "udpeer/PacketIds.h"

namespace network
{

namespace
{

// Precision 2, general notation, right-aligned in 8 characters.
std::string number(double value)
{
    // The width is a minimum and the precision counts significant digits: 1234 appears as 1.2e+03.
    std::ostringstream out;
    out << std::setprecision(2) << std::setw(8) << value;
    return out.str();
}

} // namespace

// clock_ is declared before reference_ms_ and so is set first; swapping the members would read the
// time through an unset pointer.
TrafficCounters::TrafficCounters() : clock_(&Clock::steady()), reference_ms_(clock_->getMilliseconds()) {}

TrafficCounters& TrafficCounters::instance()
{
    static TrafficCounters counters;
    return counters;
}

void TrafficCounters::setClock(const Clock& clock)
{
    clock_ = &clock;
    // Times of two clocks cannot be subtracted, so the old reference time must not survive the
    // change.
    restart();
}

void TrafficCounters::restart() { reference_ms_ = clock_->getMilliseconds(); }

void TrafficCounters::count(udpeer::BitStream& stream, TrafficDirection direction, std::uint32_t receivers)
{
    stream.resetReadPointer();
    std::uint8_t id = 0;
    bool ok = stream.read(id);
    // Steps over the four-byte time behind the timestamp id to reach the command's own id.
    if (ok && id == udpeer::ID_TIMESTAMP)
        ok = stream.ignoreBytes(4) && stream.read(id);
    stream.resetReadPointer();
    // Only game commands have a row; anything else (or a stream too short to
    // name its id) is left out rather than counted under a wrong row.
    if (!ok || id < FIRST_USER_PACKET_ID || id >= LAST_USER_PACKET_ID_END || direction > TD_OUTGOING)
        return;
    // The whole stream counts, timestamp included: 100 bits to 3 receivers add 300.
    bits_[direction][id - FIRST_USER_PACKET_ID] += std::uint32_t(stream.getNumberOfBitsUsed()) * receivers;
}

std::uint32_t TrafficCounters::getBits(TrafficDirection direction, std::uint8_t id) const
{
    if (id < FIRST_USER_PACKET_ID || id >= LAST_USER_PACKET_ID_END || direction > TD_OUTGOING)
        return 0;
    return bits_[direction][id - FIRST_USER_PACKET_ID];
}

void TrafficCounters::printDirection(std::string& out, unsigned direction, double elapsed)
{
    out += "\n\n";
    out += direction == TD_INCOMING ? "Total incoming traffic:\n" : "Total outgoing traffic:\n";

    double kb[NUM_GAME_PACKET_IDS];
    double sum = 0.0;
    for (unsigned i = 0; i < NUM_GAME_PACKET_IDS; ++i)
    {
        // Bits to bytes to kB: 81920 bits are 10240 bytes, or 10 kB.
        kb[i] = bits_[direction][i] * 0.125 / 1024.0;
        sum += kb[i];
    }
    // Every row is zero here, so returning early leaves nothing to reset.
    if (sum == 0.0)
    {
        out += "no network traffic generated\n";
        return;
    }
    // A summary asked for in the same millisecond as the restart has no
    // elapsed time: rates are then shown as 0 instead of infinite.
    const auto rate = [elapsed](double amount) { return elapsed > 0.0 ? amount / elapsed : 0.0; };
    for (unsigned i = 0; i < NUM_GAME_PACKET_IDS; ++i)
    {
        std::string name = getGamePacketIdName(std::uint8_t(FIRST_USER_PACKET_ID + i));
        // Pads to a fixed column, and cuts longer names.
        name.resize(41, ' ');
        out += name + " : " + number(rate(kb[i])) + " kB/s (" + number(kb[i]) + " kB total, " +
               number(sum > 0.0 ? kb[i] / sum * 100.0 : 0.0) + " %)\n";
        // Safe to clear inside the loop, since the later lines use only kb and sum.
        bits_[direction][i] = 0;
    }
    out += "\n" + number(rate(sum)) + " kB/s on average (" + number(sum) + " kB total in " + number(elapsed) +
           " secs).\n";
    // Nothing sent: there is no time per megabyte to tell.
    if (sum > 0.0)
        out += "That's " + number(1024.0 / sum * elapsed) + " seconds for one megabyte.\n";
}

std::string TrafficCounters::printSummary()
{
    // Read once, so both directions share one elapsed time and the time spent printing falls into
    // the next period.
    const std::uint64_t begin = clock_->getMilliseconds();
    const double elapsed = double(begin - reference_ms_) / 1000.0;
    std::string out;
    printDirection(out, TD_INCOMING, elapsed);
    printDirection(out, TD_OUTGOING, elapsed);
    s_log << out;
    reference_ms_ = begin;
    return "";
}

void countTraffic(udpeer::BitStream& stream, TrafficDirection direction, std::uint32_t receivers)
{
    TrafficCounters::instance().count(stream, direction, receivers);
}

std::string printNetSummary() { return TrafficCounters::instance().printSummary(); }

void registerNetSummaryCommand(RegisteredFpGroup& group)
{
    // The first instance() call may lie well before this, so the period is made to begin at
    // registration.
    TrafficCounters::instance().restart();
    Console::instance().addFunction(
        "printAndResetNetSummary", [](const ConsoleArguments&) { return printNetSummary(); },
        [](const ConsoleArguments&) { return std::vector<std::string>(); }, group);
}

} // namespace network
