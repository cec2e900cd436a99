#pragma once

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

// While it exists, no file of the process may grow beyond `bytes`: a write
// past that fails part-way, as on a full disk. The signal such a write would
// raise is ignored meanwhile, so the write returns its error instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_));
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        small.rlim_cur = bytes;
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};
