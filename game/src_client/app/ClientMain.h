#pragma once

// The client program from start to end: user data folder, crash dumps,
// redirected standard streams, configuration, user settings, log, intro
// movie, window with the GUI and the scene, and the main menu's loop. Returns
// the process's exit status: 0 after the main loop ended, 1 after a fatal
// error, which is reported on the terminal's standard error, in the
// redirected one and in the log. Runs once per process (its services are
// process-wide).
int clientMain(int argc, char** argv);
