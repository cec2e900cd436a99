#pragma once

#include <functional>
#include <string>

// The one way the system replaces a file it writes (settings, level resource
// lists, generated data): the new content goes into a new file beside the old
// one, reaches the disk, and only then is renamed over the old one. A crash, a
// full disk or a failing writer leaves either the old file or the new one,
// never half of either. The new file keeps the old one's permission bits; a
// file that did not exist gets the usual ones (0666 less the umask).

// Calls write with the name of a new, empty file beside `file` (same folder,
// so the rename stays on one file system); write fills it by name and closes
// what it opened. Then syncs the new file, renames it over `file` and syncs
// the folder. Throws Exception naming `file` when the new file cannot be made,
// synced or renamed; an exception from write is passed on with `file` as
// context. On any failure `file` is as it was and the new file is removed.
void replaceFile(const std::string& file, const std::function<void(const std::string& temporary)>& write);
