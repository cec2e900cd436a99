#include "StdinKeySource.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "Log.h"

namespace
{
// A process started in the background (`ombreld &`) is stopped by its
// controlling terminal when it reads from it; it leaves the terminal alone
// until it is brought to the foreground. Another terminal stops nobody.
bool isForeground(int fd)
{
    const pid_t group = tcgetpgrp(fd);
    return group == -1 || group == getpgrp();
}

// Restoring the settings must not stop a server that ends in the background.
void restoreSettings(int fd, const termios& settings)
{
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    tcsetattr(fd, TCSANOW, &settings);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
} // namespace

StdinKeySource::StdinKeySource(int fd) : fd_(fd), terminal_(isatty(fd) == 1)
{
    if (!terminal_ || !isForeground(fd_))
        return;
    auto saved = std::make_unique<termios>();
    if (tcgetattr(fd_, saved.get()) != 0)
    {
        s_log << Log::warning << "Cannot read the terminal settings: " << std::strerror(errno)
              << "; keys are read line by line.\n";
        return;
    }
    termios raw = *saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0)
    {
        s_log << Log::warning << "Cannot switch the terminal to single keys: " << std::strerror(errno)
              << "\n";
        return;
    }
    saved_ = std::move(saved);
}

StdinKeySource::~StdinKeySource()
{
    if (saved_)
        restoreSettings(fd_, *saved_);
}

bool StdinKeySource::nextKey(unsigned& code)
{
    if (decoder_.nextKey(code))
        return true;
    readAvailable();
    return decoder_.nextKey(code);
}

int StdinKeySource::getDescriptor() const { return ended_ || (terminal_ && !isForeground(fd_)) ? -1 : fd_; }

void StdinKeySource::readAvailable()
{
    if (ended_ || (terminal_ && !isForeground(fd_)))
        return;
    pollfd request{fd_, POLLIN, 0};
    const int ready = poll(&request, 1, 0);
    if (ready == 0)
    {
        // A terminal sends a key's whole sequence at once; what is still
        // open when nothing more is waiting was the Escape key itself.
        decoder_.flush();
        return;
    }
    if (ready < 0)
    {
        if (errno != EINTR)
        {
            s_log << Log::error << "Reading the console input failed: " << std::strerror(errno) << "\n";
            ended_ = true;
        }
        return;
    }

    char buffer[256];
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    if (count > 0)
    {
        decoder_.feed(buffer, static_cast<std::size_t>(count));
        return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (count < 0)
        s_log << Log::error << "Reading the console input failed: " << std::strerror(errno) << "\n";
    // End of input: the server keeps running on its console commands from
    // elsewhere (signals, rcon) and never reads again.
    decoder_.flush();
    ended_ = true;
}
