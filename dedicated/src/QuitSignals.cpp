#include "QuitSignals.h"

#include <atomic>
#include <csignal>

namespace
{
// A signal handler may only touch lock-free atomics.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the quit request needs a lock-free int");
std::atomic<int> pending_signal{0};

constexpr int QUIT_SIGNALS[] = {SIGINT, SIGHUP, SIGTERM};

extern "C" void onQuitSignal(int signal_number) { QuitSignals::request(signal_number); }
} // namespace

bool QuitSignals::install()
{
    struct sigaction action = {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; the main loop sees the flag within a frame.
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (int signal_number : QUIT_SIGNALS)
        installed = sigaction(signal_number, &action, nullptr) == 0 && installed;
    return installed;
}

void QuitSignals::request(int signal_number)
{
    // 0 would read as "no request".
    pending_signal.store(signal_number != 0 ? signal_number : -1);
}

int QuitSignals::take() { return pending_signal.exchange(0); }

const char* QuitSignals::message(int signal_number)
{
    switch (signal_number)
    {
    case SIGINT:
        return "CTRL+C received!\n";
    case SIGHUP:
        return "Program being closed!\n";
    case SIGTERM:
        return "User is logging off!\n";
    default:
        return "";
    }
}
