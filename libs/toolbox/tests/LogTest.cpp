#include "Log.h"
#include "LogText.h"
#include "LogEarlyText.h"

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "ManualClock.h"
#include "RegEx.h"

#include <gtest/gtest.h>

#include "SavedGlobalParameters.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
const std::string DASHES(80, '-');

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A log of its own per test (not the process-wide one), writing into a
// temporary folder, its standard output captured. Each test starts as the
// process did, with no log file opened yet, whichever tests ran before it in
// the same program.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        forgetEarlyLogText();
        char pattern[] = "/tmp/logtestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = std::string(pattern) + "/";
        log_ = std::make_unique<Log>();
        log_->setStandardOutput(out_);
        log_->setClock(clock_);
    }
    void TearDown() override
    {
        log_.reset();
        for (const auto& file : files_)
            std::remove((dir_ + file).c_str());
        rmdir(dir_.c_str());
    }

    // Sets the four settings of prefix; a null value leaves a key out.
    void configure(const std::string& prefix, const char* filename, bool append, const char* debug_classes,
                   bool always_flush = true)
    {
        GlobalParameters& params = GlobalParameters::instance();
        if (filename)
        {
            params.set<std::string>(prefix + ".log.filename", filename);
            files_.push_back(filename);
        }
        params.set<bool>(prefix + ".log.append", append);
        if (debug_classes)
            params.set<std::string>(prefix + ".log.debug_classes", debug_classes);
        params.set<bool>(prefix + ".log.always_flush", always_flush);
    }

    // The file's text after the five header lines.
    std::string body(const std::string& file)
    {
        const std::string text = readFile(dir_ + file);
        std::size_t pos = 0;
        for (int line = 0; line < 5 && pos != std::string::npos; ++line)
            pos = text.find('\n', pos) + 1;
        return text.substr(pos);
    }

    // First: configure stores into the process's parameters.
    SavedGlobalParameters saved_parameters_;
    std::string dir_;
    std::vector<std::string> files_;
    std::ostringstream out_;
    ManualClock clock_;
    std::unique_ptr<Log> log_;
};
} // namespace

TEST_F(LogTest, OpenWritesTheSessionHeader)
{
    configure("hdr", "header.log", false, "ti");
    log_->open(dir_, "hdr");
    ASSERT_TRUE(log_->isFileOpen());
    EXPECT_EQ(log_->getName(), "hdr");

    const std::string text = readFile(dir_ + "header.log");
    const RegEx header(
        "\n" + DASHES +
        "\n"
        "[1-9][0-9]?\\.[1-9][0-9]?\\.[0-9]{4}, [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2} : log session started\n"
        "Build [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
        "Debug classes: ti\n");
    EXPECT_TRUE(header.matchWhole(text)) << text;
    // Standard output gets the same pieces.
    EXPECT_EQ(out_.str(), text);
}

TEST_F(LogTest, WarningAndErrorPrefixesAndValueFormats)
{
    configure("fmt", "fmt.log", false, "");
    log_->open(dir_, "fmt");
    *log_ << Log::warning << "low fuel " << 3 << "\n";
    *log_ << Log::error << Exception("inner") << "\n";
    *log_ << Log::error << Exception() << "\n";
    *log_ << true << ' ' << 1.0f / 3.0f << ' ' << 7u << ' ' << static_cast<unsigned short>(8) << "\n";
    *log_ << std::setw(10) << std::setprecision(2) << 1.23456f << "\n";
    EXPECT_EQ(body("fmt.log"), "\tWarning : low fuel 3\n"
                               "\t\tERROR : inner\n"
                               "\t\tERROR : Undefined error\n"
                               "1 0.333333 7 8\n"
                               "1.23456\n");
}

TEST_F(LogTest, DebugClassFilter)
{
    const struct
    {
        const char* classes;
        const char* written;
    } cases[] = {
        {"+", "tisp"}, {"+-", ""}, {"-", ""}, {"ti-", ""}, {"ti", "ti"}, {"p", "p"}, {"", ""}, {nullptr, ""},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string prefix = "dbg" + std::to_string(n++);
        configure(prefix, (prefix + ".log").c_str(), false, c.classes);
        // Without the debug-class key the file is the default one.
        files_.push_back("log_" + prefix + ".txt");
        std::ostringstream out;
        Log log;
        log.setStandardOutput(out);
        log.setClock(clock_);
        log.open(dir_, prefix);
        out.str("");
        std::string expected;
        for (char letter : std::string("tisp"))
        {
            log << Log::debugClass(letter) << "line " << letter << "\n";
            const bool written = std::string(c.written).find(letter) != std::string::npos;
            if (written)
                expected += std::string(1, letter) + " 0h0m0\tline " + letter + "\n";
            EXPECT_EQ(log.wantsDebugClass(letter), written)
                << letter << " with " << (c.classes ? c.classes : "(no key)");
        }
        log << "normal\n";
        expected += "normal\n";
        EXPECT_EQ(out.str(), expected) << (c.classes ? c.classes : "(no key)");
    }
}

TEST_F(LogTest, MutedDebugLineSwallowsUpToTheNextLineFeed)
{
    configure("mute", "mute.log", false, "t");
    std::string console;
    Console::instance().setOutputCallback([&](const std::string& text) { console += text; });
    log_->open(dir_, "mute");
    console.clear();

    *log_ << Log::debugClass('x') << "a"
          << "b\n"
          << "kept\n";
    *log_ << Log::debugClass('x') << "no line feed "
          << "next line\n"
          << "kept too\n";
    // Numbers never end the line; a character, a string or a text with
    // control bytes ending in a line feed does.
    *log_ << Log::debugClass('x') << 10 << std::uint16_t(10) << 2.5f << '\n' << "kept 3\n";
    *log_ << Log::debugClass('x') << std::string("s\n") << "kept 4\n";
    *log_ << Log::debugClass('x') << "bell \a\n"
          << "kept 5\n";
    *log_ << Log::debugClass('x') << static_cast<const char*>(nullptr) << "swallowed too\n";
    Console::instance().setOutputCallback(nullptr);

    const std::string kept = "kept\nkept too\nkept 3\nkept 4\nkept 5\n";
    EXPECT_EQ(body("mute.log"), kept);
    EXPECT_EQ(console, kept);
}

TEST_F(LogTest, DebugClassesFollowTheLiveParameter)
{
    configure("live", "live.log", false, "t");
    log_->open(dir_, "live");
    EXPECT_EQ(log_->getDebugClasses(), "t");
    *log_ << Log::debugClass('p') << "hidden\n";
    GlobalParameters::instance().set<std::string>("live.log.debug_classes", "tp");
    *log_ << Log::debugClass('p') << "shown\n";
    log_->setDebugClasses("-");
    EXPECT_EQ(*GlobalParameters::instance().get<std::string>("live.log.debug_classes"), "-");
    *log_ << Log::debugClass('t') << "hidden again\n";
    EXPECT_EQ(body("live.log"), "p 0h0m0\tshown\n");

    Log unopened;
    EXPECT_THROW(unopened.getDebugClasses(), Exception);
}

TEST_F(LogTest, MissingSettingsFallBackToDefaultsAndAreReported)
{
    // No filename, no debug classes: log_<prefix>.txt, appended, flushed.
    files_.push_back("log_nokeys.txt");
    {
        std::ofstream existing(dir_ + "log_nokeys.txt");
        existing << "earlier session\n";
    }
    GlobalParameters::instance().set<bool>("nokeys.log.append", false);
    log_->open(dir_, "nokeys");
    ASSERT_TRUE(log_->isFileOpen());
    EXPECT_EQ(log_->getFileName(), dir_ + "log_nokeys.txt");
    EXPECT_NE(out_.str().find("\t\tERROR : Log::open ->\n\t\t\t"), std::string::npos) << out_.str();

    *log_ << "piece";
    // Flushed after every piece: on disk before the log is closed.
    const std::string text = readFile(dir_ + "log_nokeys.txt");
    EXPECT_EQ(text.substr(0, 16), "earlier session\n");
    // The complaint made before the file was open is in it too.
    EXPECT_NE(text.find("Debug classes: not specified\nBefore the log was opened:\n\t\tERROR : Log::open ->"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 5), "piece") << text;
}

TEST_F(LogTest, OutputGoesToStandardOutputConsoleAndFile)
{
    configure("all", "all.log", false, "");
    log_->open(dir_, "all");
    log_->setCarriageReturns(true);
    std::string console;
    Console::instance().setOutputCallback([&](const std::string& text) { console += text; });
    out_.str("");
    *log_ << "one\ntwo\n";
    Console::instance().setOutputCallback(nullptr);
    EXPECT_EQ(out_.str(), "one\n\rtwo\n\r");
    EXPECT_EQ(console, "one\ntwo\n");
    EXPECT_EQ(body("all.log"), "one\ntwo\n");
}

TEST_F(LogTest, TextBeforeOpenAndAfterAFailedOpenReachesStandardOutput)
{
    *log_ << "early\n";
    EXPECT_EQ(out_.str(), "early\n");
    EXPECT_EQ(log_->getName(), "undefined");

    GlobalParameters::instance().set<std::string>("bad.log.filename", "no/such/folder/x.log");
    GlobalParameters::instance().set<bool>("bad.log.append", true);
    GlobalParameters::instance().set<std::string>("bad.log.debug_classes", "");
    GlobalParameters::instance().set<bool>("bad.log.always_flush", true);
    log_->open(dir_, "bad");
    EXPECT_FALSE(log_->isFileOpen());
    EXPECT_NE(out_.str().find("Warning: unable to open " + dir_ + "no/such/folder/x.log for writing.\n"),
              std::string::npos);
    *log_ << "still logging\n";
    EXPECT_NE(out_.str().find("still logging\n"), std::string::npos);
}

TEST_F(LogTest, TimeStampCountsFromCreation)
{
    clock_.advance(3725500);
    *log_ << Log::writeTimeStamp;
    EXPECT_EQ(out_.str(), "1h2m5.5");
}

TEST_F(LogTest, FailedFileWriteIsReportedWithoutThrowing)
{
    GlobalParameters& params = GlobalParameters::instance();
    params.set<std::string>("devfull.log.filename", "full");
    params.set<bool>("devfull.log.append", true);
    params.set<std::string>("devfull.log.debug_classes", "");
    params.set<bool>("devfull.log.always_flush", false);
    testing::internal::CaptureStderr();
    {
        std::ostringstream out;
        Log log;
        log.setStandardOutput(out);
        log.open("/dev/", "devfull");
        ASSERT_TRUE(log.isFileOpen());
        for (int i = 0; i < 3; ++i)
            EXPECT_NO_THROW(log << std::string(10000, 'x') << "\n");
        EXPECT_EQ(out.str().substr(out.str().size() - 10001), std::string(10000, 'x') + "\n");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Reported once, not for every piece.
    EXPECT_NE(err.find("Logging failed for"), std::string::npos);
    EXPECT_EQ(err.find("Logging failed for", err.find("Logging failed for") + 1), std::string::npos);
}

TEST_F(LogTest, ClosingWritesTheFooter)
{
    configure("close", "close.log", false, "d");
    log_->open(dir_, "close");
    clock_.advance(61500);
    log_.reset();
    EXPECT_EQ(body("close.log"), "d 0h1m1.5\tLog destructor\n0h1m1.5 Closing log.\n" + DASHES + "\n");
}

// Text from the network may hold control bytes; the log shows them escaped
// and keeps its own line breaks and tabs.
// A test that opened the process's log leaves it as it found it: closed,
// with no debug classes, so that the next open opens a file of its own.
TEST_F(LogTest, CloseReturnsToALogNeverOpened)
{
    configure("first", "first.log", false, "t");
    log_->open(dir_, "first");
    *log_ << Log::debugClass('t') << "before\n";
    log_->close();
    EXPECT_FALSE(log_->isFileOpen());
    EXPECT_EQ(log_->getName(), "undefined");
    EXPECT_THROW(log_->getDebugClasses(), Exception);
    *log_ << "between\n";

    configure("second", "second.log", false, "");
    log_->open(dir_, "second");
    ASSERT_TRUE(log_->isFileOpen());
    *log_ << "after\n";
    EXPECT_EQ(body("second.log"), "after\n");
    const std::string first = readFile(dir_ + "first.log");
    EXPECT_NE(first.find("before\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("between"), std::string::npos) << first;
    EXPECT_NE(first.find("Closing log"), std::string::npos) << "the first session is ended\n" << first;
}

TEST_F(LogTest, ControlBytesAreEscapedLineBreaksAndTabsKept)
{
    *log_ << std::string("a\0b", 3) << "\x1b[2J\x07\x7f\tc\n";
    EXPECT_EQ(out_.str(), "a\\x00b\\x1b[2J\\x07\\x7f\tc\n");
}

// A network text as part of one line: its line breaks are escaped too, so
// it cannot start a line of its own; a tab stays on the line.
TEST(LogTextTest, LineBreaksAndControlBytesEscapedTabKept)
{
    EXPECT_EQ(logText("name\nERROR : forged\r\x1b\x7f\tx"), "name\\x0aERROR : forged\\x0d\\x1b\\x7f\tx");
    EXPECT_EQ(logText(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(logText("caf\xC3\xA9"), "caf\xC3\xA9") << "bytes above 127 are text";
}

// However long a peer's text, its part of the line keeps the first bytes,
// never half a character, and says how long the text was.
TEST(LogTextTest, LongTextKeepsItsFirstWholeCharactersAndItsLength)
{
    const std::string at_bound(LOG_TEXT_MAX_BYTES, 'x');
    EXPECT_EQ(logText(at_bound), at_bound);
    EXPECT_EQ(logText(std::string(4000, 'x')), at_bound + "... (4000 bytes)");
    // A two-byte character across the bound is left out whole.
    const std::string across = std::string(LOG_TEXT_MAX_BYTES - 1, 'x') + "\xC3\xA9";
    EXPECT_EQ(logText(across), std::string(LOG_TEXT_MAX_BYTES - 1, 'x') + "... (257 bytes)");
}

// What the process wrote before any log file was open (start-up warnings)
// is copied into the first file opened, after its header.
TEST_F(LogTest, TextFromBeforeTheFirstOpenReachesTheFile)
{
    *log_ << Log::warning << "config file missing\n";
    configure("early", "early.log", false, "");
    log_->open(dir_, "early");
    *log_ << "after\n";
    EXPECT_EQ(body("early.log"), "Before the log was opened:\n\tWarning : config file missing\nafter\n");
}

// "--server.log.filename=/abs/path": an absolute name is used as it is, not
// below the program's folder; one whose folder does not exist is said on
// standard output and the console.
TEST_F(LogTest, AnAbsoluteFileNameIsUsedAsItIsAndAFailureToOpenItIsSaid)
{
    const std::string absolute = dir_ + "absolute.log";
    GlobalParameters& params = GlobalParameters::instance();
    for (const char* prefix : {"abs", "absbad"})
    {
        params.set<bool>(std::string(prefix) + ".log.append", true);
        params.set<std::string>(std::string(prefix) + ".log.debug_classes", "");
        params.set<bool>(std::string(prefix) + ".log.always_flush", true);
    }
    params.set<std::string>("abs.log.filename", absolute);
    files_.push_back("absolute.log");
    log_->open("./", "abs");
    ASSERT_TRUE(log_->isFileOpen());
    *log_ << "in the absolute file\n";
    EXPECT_NE(readFile(absolute).find("in the absolute file\n"), std::string::npos);

    std::string console;
    Console::instance().setOutputCallback([&console](const std::string& text) { console += text; });
    params.set<std::string>("absbad.log.filename", dir_ + "missing/folder.log");
    Log other;
    std::ostringstream out;
    other.setStandardOutput(out);
    other.open("./", "absbad");
    Console::instance().setOutputCallback(nullptr);
    EXPECT_FALSE(other.isFileOpen());
    const std::string said = "Warning: unable to open " + dir_ + "missing/folder.log for writing.\n";
    EXPECT_NE(out.str().find(said), std::string::npos) << out.str();
    EXPECT_NE(console.find(said), std::string::npos) << console;
}
