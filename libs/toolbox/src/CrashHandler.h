#pragma once

#include <string>

// Crash dumps for processor exceptions (SIGSEGV, SIGBUS, SIGFPE, SIGILL).
//
// A processor fault cannot be turned into a C++ exception safely on this
// system, so the handler does at the fault what the entry points would do with
// a caught Win32Exception: it writes the dump file (signal, code, description,
// fault and code address, backtrace), reports on standard error, hands the
// log file's buffered text to the system and ends the process with the
// signal's default action (a non-zero status). Everything but the log's flush
// is async-signal-safe; the flush comes last, after the report.

// Sets the dump file to folder + "/" + name + ".dmp". Called once at start-up
// before other threads exist. A name too long for a path keeps the old one.
void setMinidumpFile(const std::string& folder, const std::string& name);

// A copy of the dump file name ("./Appname.dmp" until setMinidumpFile).
std::string getMinidumpFile();

// Installs the handlers (process-wide) and an alternate signal stack for the
// calling thread, so that a stack overflow is reported too. Call once early
// on the main thread. Installed after the address sanitizer's own handler, so
// it replaces that one for these signals.
void installSeTranslator();
