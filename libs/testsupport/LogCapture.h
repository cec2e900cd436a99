#pragma once

#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>

#include "GlobalParameters.h"
#include "Log.h"

// Collects what the log writes to standard output while it lives, every debug
// class included. The log is opened once per test program (under the prefix
// "logcapture", in the temporary folder) so that debug lines are filtered as
// in the programs; its file is removed at once, only the captured text matters.
class LogCapture
{
public:
    LogCapture()
    {
        static const bool opened = [] {
            GlobalParameters& p = GlobalParameters::instance();
            const std::string folder = (boost::filesystem::temp_directory_path() / "").string();
            p.set<std::string>("logcapture.log.filename", "ombrel-test-" + std::to_string(getpid()) + ".log");
            p.set<bool>("logcapture.log.append", false);
            p.set<std::string>("logcapture.log.debug_classes", "+");
            p.set<bool>("logcapture.log.always_flush", false);
            s_log.open(folder, "logcapture");
            boost::system::error_code ignored;
            boost::filesystem::remove(s_log.getFileName(), ignored);
            return true;
        }();
        (void)opened;
        GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "+");
        s_log.setStandardOutput(buffer_);
    }
    ~LogCapture()
    {
        s_log.setStandardOutput(std::cout);
        GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    std::size_t count(const std::string& piece) const
    {
        std::size_t n = 0;
        const std::string t = text();
        for (std::size_t at = t.find(piece); at != std::string::npos; at = t.find(piece, at + 1))
            ++n;
        return n;
    }
    void clear() { buffer_.str(""); }

private:
    std::ostringstream buffer_;
};
