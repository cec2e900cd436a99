#pragma once

#include <string>

// The per-user data folder of the client and the user settings file in it.
// The folder holds "config.xml", the log, the redirected standard streams and
// the crash dump. It is resolved and created on the first request and kept
// for the process (until forgotten); the entry point names the sub-folder
// before that.

constexpr const char* CONFIG_PATH = "data/config/";
constexpr const char* USER_CONFIG_FILE = "config.xml";
constexpr const char* USER_CONFIG_TEMPLATE_FILE = "user_config_template.xml";
constexpr const char* USER_CONFIG_SUPERSECTIONS[] = {"config", "default_keymap", "configurable_keymap"};

// The folder below the per-user data base folder, ending in "/"; "Brisvane"
// until the entry point sets it. Has no effect once the folder was resolved.
void setUserDataSubdir(const std::string& subdir);

// The absolute user data folder (ends in "/"), created with every missing
// parent on the first call, which also reports it on standard output. Throws
// Exception "Could not create user data directory \"...\"" when it cannot be
// created; the folder stays resolved, so later calls return it untried.
const std::string& getUserDataDir();
// Forgets the resolved folder: the next request resolves it again from the
// environment. For a process that runs the client's entry point more than
// once (its tests), each run with a user folder of its own.
void forgetUserDataDir();

// Reopens standard output and standard error on "stdout.txt" and
// "stderr.txt" in the user data folder. A stream that cannot be redirected
// stays on the console.
void redirectStdStreams();
void redirectStdStreams(const std::string& folder);

// The user settings file. With merge, mergeUserConfig makes it first; without,
// it must exist already (Exception "Could not find user settings.").
std::string getUserConfigFile(bool merge);

// Makes sure the user settings file exists and holds the template's values
// overridden by the user's own, and returns its path. Only variables the
// user's file already holds are rewritten; a new file is a copy of the
// template. A user file that cannot be read is kept aside as "config.xml.broken"
// (or the first free "config.xml.broken.N") and the template's copy takes its
// place, with an error in the log.
std::string mergeUserConfig();
std::string mergeUserConfig(const std::string& folder, const std::string& template_file);

// The base folder of per-user data from the environment: $XDG_DATA_HOME when
// it is an absolute path, else $HOME + "/.local/share", else "/"; joined with
// subdir. Either argument may be null.
std::string resolveUserDataDir(const char* xdg_data_home, const char* home, const std::string& subdir);

// Joins two path texts with one "/" between them.
std::string joinPath(const std::string& left, const std::string& right);

// Adds to the target file's key map (the super section) every binding of
// the template's whose action the target binds in none of its sections,
// with the template's key; the target's own bindings stay as they are. For
// the key page, which writes the key map back after the game has gained
// actions since the user's file was made. A file that cannot be read or
// written is logged and left alone.
void addMissingKeyBindings(const std::string& template_file, const std::string& target,
                           const std::string& super_section);
