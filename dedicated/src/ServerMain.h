#pragma once

#include <functional>

#include "ConsoleApp.h"

// How serverMain is run: the program takes the defaults; tests leave the
// crash handler to the sanitizers and script the console.
struct ServerMainOptions
{
    bool install_crash_handler = true;
    // Makes the console loop's keys, screen, clock and sleep; empty: the
    // process's own terminal.
    std::function<ConsoleApp::Io()> console_io;
};

// The dedicated server's entry point: configuration and command line, log,
// network server, ranking logon (with "server.settings.login_name" set;
// without, the server plays unranked), level rotation, then the console loop
// until "quit", "exit" or a quit signal. Returns 0 after a normal stop and 1
// when the start-up or the loop ended with an error (logged), among them a
// setting the server cannot work with (see findUnworkableSettings), a
// ranking key file that is missing, unreadable or not the ranking server's,
// and a level rotation none of whose levels can be loaded.
int serverMain(int argc, char** argv, const ServerMainOptions& options = ServerMainOptions());
