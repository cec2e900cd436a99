#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "SavedGlobalParameters.h"

// Collects what the process's log writes to standard output while it lives,
// every debug class included, and leaves the log as it found it. A log that
// is not open yet is opened (under the prefix "logcapture", in the temporary
// folder) so that debug lines are filtered as in the programs, and closed
// again at the end; its file is removed at once, only the captured text
// matters. The settings it opens the log with are taken out of the process's
// parameters once the log holds them, so that what the code under test sets
// is left alone. Inside another capture (or an open log) it only redirects.
class LogCapture
{
public:
    LogCapture()
    {
        Log& log = Log::instance();
        opened_ = !log.isFileOpen();
        if (opened_)
        {
            // The log keeps what it read; the parameters are as found.
            const SavedGlobalParameters saved;
            GlobalParameters& p = GlobalParameters::instance();
            p.set<std::string>("logcapture.log.filename", "ombrel-test-" + std::to_string(getpid()) + ".log");
            p.set<bool>("logcapture.log.append", false);
            p.set<std::string>("logcapture.log.debug_classes", "+");
            p.set<bool>("logcapture.log.always_flush", false);
            log.open((boost::filesystem::temp_directory_path() / "").string(), "logcapture");
            boost::system::error_code ignored;
            boost::filesystem::remove(log.getFileName(), ignored);
        }
        else
        {
            try
            {
                previous_classes_ = log.getDebugClasses();
                log.setDebugClasses("+");
                classes_set_ = true;
            }
            catch (const Exception&)
            {
                // Opened without debug classes: none are written anyway.
            }
        }
        previous_output_ = &log.getStandardOutput();
        log.setStandardOutput(buffer_);
    }
    ~LogCapture()
    {
        Log& log = Log::instance();
        log.setStandardOutput(*previous_output_);
        if (opened_)
            log.close();
        else if (classes_set_)
            log.setDebugClasses(previous_classes_);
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
    std::ostream* previous_output_ = nullptr;
    bool opened_ = false;
    std::string previous_classes_;
    bool classes_set_ = false;
};
