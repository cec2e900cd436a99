#pragma once

#include <memory>

#include "KeyDecoder.h"
#include "KeySource.h"

struct termios;

// Keys from a file descriptor, normally standard input. On a terminal it
// switches off line buffering and echo for its lifetime (the line editor
// echoes itself) but keeps the signal keys, so Ctrl+C still raises SIGINT;
// the terminal's settings are restored on destruction. Anything else (a
// pipe, a file, /dev/null under a service) is read as it comes; once it has
// ended nothing more is read and no call blocks or spins on it.
class StdinKeySource : public KeySource
{
public:
    // Not owned: the descriptor must outlive this object.
    explicit StdinKeySource(int fd);
    ~StdinKeySource() override;

    StdinKeySource(const StdinKeySource&) = delete;
    StdinKeySource& operator=(const StdinKeySource&) = delete;

    bool nextKey(unsigned& code) override;
    // Standard input until it ended; none while a terminal is left to
    // another process group (it would read as ready for ever).
    int getDescriptor() const override;

    bool isTerminal() const { return terminal_; }
    bool isRaw() const { return saved_ != nullptr; }
    bool hasEnded() const { return ended_; }

private:
    void readAvailable();

    int fd_;
    bool terminal_;
    bool ended_ = false;
    // The terminal's settings before this object changed them; null when
    // nothing was changed.
    std::unique_ptr<termios> saved_;
    KeyDecoder decoder_;
};
