#include "Log.h"

#include <algorithm>
#include <filesystem>

#include "Clock.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "LogEarlyText.h"
#include "LogText.h"
#include "StringHelpers.h"

#include <atomic>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace
{
// The log whose file is open, for the crash handler; null before the file
// opens and from the log's destruction on.
std::atomic<Log*> s_file_log{nullptr};
static_assert(std::atomic<Log*>::is_always_lock_free, "the crash handler reads it");

// Not a static string: the log is a singleton destroyed at exit by Loki,
// whose exit handler may run after the statics of this file are gone.
constexpr const char* DASHES =
    "--------------------------------------------------------------------------------";

std::tm localNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}
} // namespace

const LogManipulator Log::writeDate{&Log::putDate};
const LogManipulator Log::writeTime{&Log::putTime};
const LogManipulator Log::writeTimeStamp{&Log::putTimeStamp};
const LogManipulator Log::warning{&Log::putWarning};
const LogManipulator Log::error{&Log::putError};

Log::Log() : clock_(&Clock::steady()), start_ms_(clock_->getMilliseconds()), stdout_(&std::cout) {}

Log::~Log() { close(); }

void Log::close()
{
    Log* self = this;
    s_file_log.compare_exchange_strong(self, nullptr);
    if (file_.is_open())
    {
        try
        {
            *this << debugClass('d') << "Log destructor\n";
            putTimeStamp();
            write(" Closing log.\n");
            write(std::string(DASHES) + "\n");
        }
        catch (const std::exception&)
        {
            // At exit the console or the parameters may be gone already; the
            // file is closed below all the same.
        }
        file_.close();
    }
    file_.clear();
    file_name_.clear();
    name_ = "undefined";
    debug_classes_ = nullptr;
    output_enabled_ = true;
    always_flush_ = true;
    write_failure_reported_ = false;
}

Log& Log::instance() { return LogSingleton::Instance(); }

void Log::flushAfterCrash()
{
    Log* log = s_file_log.load();
    if (log && log->file_.is_open())
        log->file_.flush();
}

namespace
{
// Text written before any log had its file open (start-up warnings, the
// configuration's complaints), copied into the first file opened: the
// process's early text belongs in its log.
constexpr std::size_t MAX_EARLY_TEXT = 64 * 1024; // bytes
std::string& earlyText()
{
    static std::string text;
    return text;
}
bool& anyFileOpened()
{
    static bool opened = false;
    return opened;
}

// Text that came from the network (names, versions, chat) may hold control
// bytes; written raw they would corrupt the log file and drive the terminal.
// Line breaks and tabs are the log's own layout and stay.
bool isEscapedInLog(char c) { return isControlByte(c) && c != '\n' && c != '\t' && c != '\r'; }

// A tab keeps a network text on its line.
bool isEscapedInLogText(char c) { return isControlByte(c) && c != '\t'; }

std::string escapeControlBytes(std::string_view text, bool (*isEscaped)(char) = isEscapedInLog)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text)
    {
        if (!isEscaped(c))
        {
            out += c;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
} // namespace

std::string logText(std::string_view text)
{
    if (text.size() <= LOG_TEXT_MAX_BYTES)
        return escapeControlBytes(text, isEscapedInLogText);
    std::size_t end = LOG_TEXT_MAX_BYTES;
    while (end > 0 && isUtf8ContinuationByte(text[end]))
        --end;
    return escapeControlBytes(text.substr(0, end), isEscapedInLogText) + "... (" +
           std::to_string(text.size()) + " bytes)";
}

void Log::write(const std::string& raw)
{
    // Escaping keeps a final newline, so a swallowed piece need not be escaped.
    if (!output_enabled_)
    {
        swallow(raw);
        return;
    }
    const bool clean = std::none_of(raw.begin(), raw.end(), isEscapedInLog);
    const std::string escaped = clean ? std::string() : escapeControlBytes(raw);
    const std::string& text = clean ? raw : escaped;

    if (carriage_returns_)
    {
        std::string converted;
        converted.reserve(text.size() + 8);
        for (char c : text)
        {
            converted += c;
            if (c == '\n')
                converted += '\r';
        }
        *stdout_ << converted;
    }
    else
    {
        *stdout_ << text;
    }

    try
    {
        Console::instance().print(text);
    }
    catch (const std::logic_error&)
    {
        // The console is destroyed after the log; only text written from other
        // singletons' destructors at the very end can get here.
    }

    if (file_.is_open())
        writeToFile(text);
    else if (!anyFileOpened() && earlyText().size() + text.size() <= MAX_EARLY_TEXT)
        earlyText() += text;
}

// A failed write (a full disk, a removed file system) is reported on standard
// error and logging goes on: the log is written from inside every error handler
// of the program, and a throw from there would end the main loop of a server
// over a full disk.
void Log::writeToFile(const std::string& text)
{
    file_ << text;
    if (always_flush_)
        file_.flush();
    if (file_.fail())
    {
        if (!write_failure_reported_)
        {
            std::cerr << "Logging failed for " << text << (text.empty() || text.back() != '\n' ? "\n" : "")
                      << std::flush;
            write_failure_reported_ = true;
        }
        file_.clear();
    }
    else if (always_flush_)
    {
        // Only a flushed piece shows that the file takes text again; a
        // buffered one says nothing until the buffer is written.
        write_failure_reported_ = false;
    }

    if (always_flush_)
    {
        // Closing and reopening leaves the file complete on disk up to this
        // piece, whatever happens to the process next.
        file_.close();
        file_.clear();
        file_.open(file_name_, std::ios::out | std::ios::app);
        if (!file_.is_open() && !write_failure_reported_)
        {
            std::cerr << "Logging failed: unable to reopen " << file_name_ << "\n" << std::flush;
            write_failure_reported_ = true;
        }
    }
}

void Log::open(const std::string& directory, const std::string& prefix)
{
    name_ = prefix;
    if (file_.is_open())
        return;

    bool append = true;
    try
    {
        GlobalParameters& params = GlobalParameters::instance();
        // An absolute name is the operator's own choice of place.
        const std::string& configured = *params.get<std::string>(prefix + ".log.filename");
        file_name_ = std::filesystem::path(configured).is_absolute() ? configured : directory + configured;
        append = *params.get<bool>(prefix + ".log.append");
        debug_classes_ = params.get<std::string>(prefix + ".log.debug_classes");
        always_flush_ = *params.get<bool>(prefix + ".log.always_flush");
    }
    catch (Exception& e)
    {
        e.addHistory("Log::open");
        *this << error << e << "\n";
        file_name_ = directory + "log_" + name_ + ".txt";
    }

    file_.open(file_name_, append ? (std::ios::out | std::ios::app) : (std::ios::out | std::ios::trunc));
    if (!file_.is_open())
    {
        // Said where the operator looks: standard output and the console.
        write("Warning: unable to open " + file_name_ + " for writing.\n");
        file_.clear();
        return;
    }
    s_file_log.store(this);

    write("\n");
    write(std::string(DASHES) + "\n");
    *this << writeDate << ", " << writeTime << "log session started\n";
    *this << "Build " << __DATE__ << " - " << __TIME__ << "\n";
    *this << "Debug classes: " << (debug_classes_ ? *debug_classes_ : std::string("not specified")) << "\n";
    // What was written before the file existed (start-up warnings, the
    // configuration's complaints) belongs in it too.
    anyFileOpened() = true;
    if (!earlyText().empty())
    {
        writeToFile("Before the log was opened:\n" + earlyText());
        if (earlyText().back() != '\n')
            writeToFile("\n");
    }
    std::string().swap(earlyText());
}

void forgetEarlyLogText()
{
    anyFileOpened() = false;
    std::string().swap(earlyText());
}

const std::string& Log::getDebugClasses() const
{
    if (!debug_classes_)
        throw Exception("Log::getDebugClasses: no debug classes configured for ") << name_;
    return *debug_classes_;
}

void Log::setDebugClasses(const std::string& classes)
{
    if (!debug_classes_)
        throw Exception("Log::setDebugClasses: no debug classes configured for ") << name_;
    *debug_classes_ = classes;
}

bool Log::wantsDebugClass(char letter) const
{
    if (!debug_classes_)
        return false;
    const std::string& classes = *debug_classes_;
    const bool selected = classes.find(letter) != std::string::npos || classes.find('+') != std::string::npos;
    return selected && classes.find('-') == std::string::npos;
}

void Log::setDebugClass(char letter)
{
    if (wantsDebugClass(letter))
    {
        write(std::string(1, letter));
        write(" ");
        putTimeStamp();
        write("\t");
        return;
    }
    output_enabled_ = false;
}

void Log::putDate()
{
    const std::tm now = localNow();
    *this << std::to_string(now.tm_mday) + "." + std::to_string(now.tm_mon + 1) + "." +
                 std::to_string(now.tm_year + 1900);
}

void Log::putTime()
{
    const std::tm now = localNow();
    *this << std::to_string(now.tm_hour) + ":" + std::to_string(now.tm_min) + ":" +
                 std::to_string(now.tm_sec) + " : ";
}

void Log::putTimeStamp()
{
    const std::uint64_t elapsed_ms = clock_->getMilliseconds() - start_ms_;
    const unsigned hours = static_cast<unsigned>(elapsed_ms / 3600000u);
    const unsigned minutes = static_cast<unsigned>((elapsed_ms / 60000u) % 60u);
    const float seconds = static_cast<float>(elapsed_ms % 60000u) / 1000.0f;
    std::ostringstream text;
    text << hours << "h" << minutes << "m" << seconds;
    write(text.str());
}

void Log::putWarning() { write("\tWarning : "); }

void Log::putError() { write("\t\tERROR : "); }

void Log::setClock(const Clock& clock)
{
    clock_ = &clock;
    start_ms_ = clock.getMilliseconds();
}
