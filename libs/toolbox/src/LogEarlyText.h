#pragma once

// Back to the state of a process that has opened no log file yet: the text
// kept for the first log file opened is dropped, and text written from now on
// until a file opens is kept for it again. For tests, which open many logs in
// one program and each expect theirs to be the process's first.
void forgetEarlyLogText();
