#include "ConsoleApp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "Clock.h"
#include "Console.h"
#include "GlobalParameters.h"
#include "KeyDecoder.h"
#include "Log.h"
#include "QuitSignals.h"
#include "Scheduler.h"
#include "StdinKeySource.h"
#include "TerminalScreen.h"

namespace
{
// A setting that is not a positive finite number switches its limit off, as 0 does.
bool isLimit(float fps) { return fps > 0.0f && std::isfinite(fps); }

// The longest single sleep, so that a tiny target rate cannot overflow the conversion.
constexpr double MAX_SLEEP_MS = 60000.0;

// How long an idle pass waits for work. Every wake-up costs a context
// switch, which is most of what an idle server spends.
constexpr double IDLE_WAIT_MS = 500.0;

// The shortest wait of a pass with bots and no connection: each wake-up runs
// the game's steps due since (three at 60 Hz). A wake-up costs about as much
// as a physics step of sixteen tanks.
constexpr double UNCONNECTED_WAIT_MS = 50.0;
} // namespace

ConsoleApp::Io ConsoleApp::Io::process()
{
    Io io;
    io.keys = std::make_unique<StdinKeySource>(STDIN_FILENO);
    io.screen = std::make_unique<TerminalScreen>(std::cout, isatty(STDOUT_FILENO) == 1);
    io.clock = &Clock::steady();
    io.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return io;
}

ConsoleApp::ConsoleApp(Io io) : io_(std::move(io))
{
    if (!io_.clock)
        io_.clock = &Clock::steady();
    if (!io_.screen)
        io_.screen = std::make_unique<TerminalScreen>(std::cout, false);
    Console& console = Console::instance();
    for (const char* name : {"quit", "exit"})
    {
        console.addFunction(
            name,
            [this](const ConsoleArguments&) {
                quit_ = true;
                return std::string();
            },
            emptyCompletionList, handles_);
    }
    if (!QuitSignals::install())
        s_log << Log::error << "Unable to install console event handler!\n";
}

ConsoleApp::~ConsoleApp() { handles_.deregisterAll(); }

void ConsoleApp::run()
{
    // Read through the pointers on every pass, so a change from the console
    // takes effect at once.
    GlobalParameters& params = GlobalParameters::instance();
    const float* min_fps = params.get<float>("server.app.min_fps");
    const float* target_fps = params.get<float>("server.app.target_fps");

    std::uint64_t last = io_.clock->getMilliseconds();
    // The frame after a wait for work is long on purpose: it is passed whole,
    // so the game's tasks catch up step by step and lose no time.
    bool waited = false;
    bool waited_for_step = false;
    while (!quit_)
    {
        if (const int signal_number = QuitSignals::take())
        {
            s_log << QuitSignals::message(signal_number);
            Console::instance().executeCommand("quit");
        }

        std::uint64_t now = io_.clock->getMilliseconds();
        if (now == last)
        {
            // Nothing to hand the scheduler before the clock turns: the
            // loop rests rather than going round on the clock.
            if (io_.sleep)
                io_.sleep(1);
            continue;
        }
        float dt = float(now - last) * 0.001f;
        last = now;
        if (isLimit(*min_fps) && !waited)
            dt = std::min(dt, 1.0f / *min_fps);
        waited = false;

        // After a wait with bots the frame goes to the scheduler in the
        // pieces a loop at the target rate would have handed it: a task added
        // during an update (a tank that starts healing) ends that update's
        // due entries, so one long update would run a single physics step.
        if (waited_for_step && isLimit(*target_fps))
        {
            const float piece = 1.0f / *target_fps;
            for (; dt > piece; dt -= piece)
                Scheduler::instance().update(piece);
        }
        waited_for_step = false;
        Scheduler::instance().update(dt);
        const bool typing = handleInput();

        if (!isLimit(*target_fps) || !io_.sleep)
            continue;
        const double target_ms = 1000.0 / *target_fps;
        // Keys still to apply keep the loop at its pace.
        const bool may_wait = !typing && io_.wait && IDLE_WAIT_MS > target_ms;
        const bool idle = may_wait && io_.idle && io_.idle();
        const bool unconnected = may_wait && !idle && io_.unconnected && io_.unconnected();
        double pause_ms = idle ? IDLE_WAIT_MS : target_ms;
        if (unconnected)
        {
            // Nobody sees the game in time, and the scheduler runs what fell
            // due in the order it fell due, so the game comes out the same
            // however its steps are grouped into wake-ups. A longer step is
            // waited for: the clock counts whole milliseconds, and an entry
            // runs once the frame time exceeds its time, in the first
            // millisecond past it.
            const double due = Scheduler::instance().getTimeToNextStep();
            pause_ms = std::clamp(std::floor(due * 1000.0) + 1.0, std::max(target_ms, UNCONNECTED_WAIT_MS),
                                  IDLE_WAIT_MS);
        }
        now = io_.clock->getMilliseconds();
        const bool waiting = idle || unconnected;
        if (waiting)
        {
            // A wait ends at the first datagram, and the pass it ends would
            // otherwise find the clock where it left it and go round on it
            // until the millisecond turns: a steady stream of pings, which
            // the socket lets through to be answered, kept an idle server
            // spinning. The rest of the target frame is slept first, as a
            // busy pass sleeps it, so that nothing wakes the loop more often
            // than the target rate.
            const long rest = long(target_ms - double(now - last));
            if (rest > 0)
            {
                io_.sleep(unsigned(rest));
                now = io_.clock->getMilliseconds();
            }
        }
        const double remaining = std::min(pause_ms - double(now - last), MAX_SLEEP_MS);
        const long sleep_ms = long(remaining);
        if (sleep_ms > 0)
            (waiting ? io_.wait : io_.sleep)(unsigned(sleep_ms));
        waited = waiting;
        waited_for_step = unconnected;
    }
}

bool ConsoleApp::handleInput()
{
    unsigned code = 0;
    if (!io_.keys || !io_.keys->nextKey(code))
        return false;
    applyKey(code);
    return true;
}

void ConsoleApp::applyKey(unsigned code)
{
    ConsoleScreen& screen = *io_.screen;
    Console& console = Console::instance();
    switch (code)
    {
    case KeyDecoder::KEY_BACKSPACE:
        if (cursor_ > 0)
        {
            --cursor_;
            screen.moveLeft();
            screen.write(" ");
            screen.moveLeft();
            line_.erase(cursor_, 1);
        }
        break;
    case KeyDecoder::KEY_TAB:
    {
        const std::vector<std::string> candidates = console.autoComplete(line_);
        if (!candidates.empty())
        {
            screen.write("\n");
            for (const std::string& candidate : candidates)
                screen.write(candidate + "\n");
        }
        screen.moveToColumn(0);
        screen.write(line_);
        cursor_ = unsigned(line_.size());
        break;
    }
    case KeyDecoder::KEY_LINE_FEED:
    case KeyDecoder::KEY_RETURN:
    {
        const std::string result = console.executeCommand(line_);
        screen.write("\n" + result + "\n");
        line_.clear();
        cursor_ = 0;
        break;
    }
    case KeyDecoder::KEY_NUMBER_SIGN:
    case KeyDecoder::KEY_DOLLAR_SIGN:
        break;
    case KeyDecoder::KEY_UP:
        replaceLine(console.getNextCommand());
        break;
    case KeyDecoder::KEY_DOWN:
        replaceLine(console.getPreviousCommand());
        break;
    case KeyDecoder::KEY_LEFT:
        if (cursor_ > 0)
        {
            screen.moveLeft();
            --cursor_;
        }
        break;
    case KeyDecoder::KEY_RIGHT:
        if (cursor_ != line_.size())
        {
            screen.moveRight();
            ++cursor_;
        }
        break;
    case KeyDecoder::KEY_DELETE:
        screen.clear();
        screen.write(line_);
        cursor_ = unsigned(line_.size());
        break;
    default:
    {
        const char c = char(code & 0xFF);
        line_.insert(line_.begin() + cursor_, c);
        ++cursor_;
        screen.write(std::string(1, c));
        break;
    }
    }
}

void ConsoleApp::replaceLine(const std::string& line)
{
    const std::size_t old_length = line_.size();
    line_ = line;
    ConsoleScreen& screen = *io_.screen;
    screen.moveToColumn(0);
    screen.write(std::string(old_length, ' '));
    screen.moveToColumn(0);
    screen.write(line_);
    screen.moveToColumn(unsigned(line_.size()));
    cursor_ = unsigned(line_.size());
}
