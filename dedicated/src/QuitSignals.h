#pragma once

// The dedicated server's console control events on this system: SIGINT
// (Ctrl+C), SIGHUP (the terminal went away) and SIGTERM (the system or a
// service manager stops the server). The handler only records the signal in
// a lock-free atomic; the console application's loop on the main thread
// takes the request, writes the log line and runs "quit", so nothing but the
// flag is touched from the signal's context.
class QuitSignals
{
public:
    // Installs the handler for the three signals (process-wide; it stays
    // installed). False when one of them could not be installed.
    static bool install();

    // What the handler does; async-signal-safe. Also the way to ask for a
    // quit without a signal.
    static void request(int signal_number);

    // The pending request's signal number, clearing it; 0 when none.
    static int take();

    // The log line for the signal ("CTRL+C received!\n" ...); empty for a
    // signal without one.
    static const char* message(int signal_number);
};
