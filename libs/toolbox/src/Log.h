#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <loki/Singleton.h>

class Clock;
class Log;

// A manipulator that runs one member operation of the log when inserted
// (`s_log << Log::error << ...`).
struct LogManipulator
{
    void (Log::*operation)();
};

// Inserted into the log, starts a debug line of the given one-letter class.
struct LogDebugClass
{
    char letter;
};

// The process-wide log. Every inserted piece goes to standard output, to the
// console's output and, once opened, to the log file. Exists before it is
// opened, so early text reaches standard output and the console only.
// Owned by its singleton holder (longevity 9).
class Log
{
public:
    Log();
    virtual ~Log();

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static Log& instance();

    // Writes one piece to every output (see the class comment).
    void write(const std::string& text);

    // Each insertion is formatted in a fresh default stream and written as one
    // piece, so stream manipulators have no lasting effect on the log.
    template<class T>
    Log& operator<<(const T& value)
    {
        // A number cannot end the line being swallowed: no need to format it.
        if constexpr (std::is_floating_point_v<T> || (std::is_integral_v<T> && sizeof(T) > 1))
        {
            if (!output_enabled_)
                return *this;
        }
        std::ostringstream piece;
        piece << value;
        write(piece.str());
        return *this;
    }
    Log& operator<<(const std::string& text)
    {
        write(text);
        return *this;
    }
    Log& operator<<(const char* text)
    {
        if (!output_enabled_)
            swallow(text ? std::string_view(text) : std::string_view());
        else
            write(text ? std::string(text) : std::string("(null)"));
        return *this;
    }
    Log& operator<<(const LogManipulator& manipulator)
    {
        (this->*manipulator.operation)();
        return *this;
    }
    Log& operator<<(LogDebugClass debug_class)
    {
        setDebugClass(debug_class.letter);
        return *this;
    }

    // Opens directory + the file named by prefix + ".log.filename" and writes
    // the session header. A second call only changes the name.
    void open(const std::string& directory, const std::string& prefix);
    // Ends the file's session and forgets the file and its settings: until
    // the next open the log writes to standard output alone, as a new one
    // does (no debug classes, no name). For a process that runs a program's
    // entry point more than once, and for tests, each of which may open the
    // process's log and must leave it as it found it.
    void close();

    void setCarriageReturns(bool carriage_returns) { carriage_returns_ = carriage_returns; }

    // The live value of prefix + ".log.debug_classes"; valid only after the log
    // was opened with that key present (otherwise an Exception is thrown).
    const std::string& getDebugClasses() const;
    void setDebugClasses(const std::string& classes);

    // Starts a debug line: written when the debug classes hold the letter or
    // "+" and no "-"; otherwise swallowed up to the next piece ending in "\n".
    void setDebugClass(char letter);
    // Whether a debug line of that class would be written; lets a frequent
    // caller skip building the text of a line that would be swallowed.
    bool wantsDebugClass(char letter) const;

    void putDate();
    void putTime();
    void putTimeStamp();
    void putWarning();
    void putError();

    static const LogManipulator writeDate;
    static const LogManipulator writeTime;
    static const LogManipulator writeTimeStamp;
    static const LogManipulator warning;
    static const LogManipulator error;
    static LogDebugClass debugClass(char letter) { return LogDebugClass{letter}; }

    const std::string& getName() const { return name_; }
    const std::string& getFileName() const { return file_name_; }
    bool isFileOpen() const { return file_.is_open(); }

    // Time source of the time stamp; restarts the time since creation. The
    // clock must outlive the log or be replaced first.
    void setClock(const Clock& clock);

    // Where standard output goes; tests capture it. Not owned.
    void setStandardOutput(std::ostream& out) { stdout_ = &out; }
    std::ostream& getStandardOutput() const { return *stdout_; }

    // For the crash handler only: hands what the opened log file still
    // buffers to the system, so that a crash loses no logged text. Does no
    // allocation; not safe against a crash inside the log's own write, after
    // which the handler's guard ends the process.
    static void flushAfterCrash();

private:
    void writeToFile(const std::string& text);
    // A piece of a swallowed debug line: only its end matters.
    void swallow(std::string_view text)
    {
        if (!text.empty() && text.back() == '\n')
            output_enabled_ = true;
    }

    std::ofstream file_;
    bool output_enabled_ = true;
    bool carriage_returns_ = false;
    bool always_flush_ = true;
    // Points into the global parameters so that a change of the setting
    // (from the console, for example) changes the filter at once.
    std::string* debug_classes_ = nullptr;
    const Clock* clock_;
    std::uint64_t start_ms_;
    std::string name_ = "undefined";
    std::string file_name_;
    std::ostream* stdout_;
    // Set while a file write fails, so a full disk is reported once rather
    // than for every piece.
    bool write_failure_reported_ = false;
};

inline unsigned int GetLongevity(Log*) { return 9; }

using LogSingleton = Loki::SingletonHolder<Log, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;

// The process-wide log: `s_log << Log::warning << "text\n";`
#define s_log (LogSingleton::Instance())
