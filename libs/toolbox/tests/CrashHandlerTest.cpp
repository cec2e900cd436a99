/*
 * Crashes child processes on purpose and checks from the parent how each died, what it printed to
 * stderr and which files it left behind. Every crash goes through one helper that sets the dump
 * path and installs the handler before it runs the fault. Parent and child share a temporary
 * folder, so the parent can read the dump or log once the child is dead. The remaining tests check
 * the dump path setting and the mapping from signals to exception codes and descriptions, which
 * need no crash.
 */
#include "CrashHandler.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Win32Exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
// The faults are hidden from the optimiser and from the undefined-behaviour
// sanitizer, which would otherwise report (and abort) before the processor
// raises the signal that this test is about.
volatile int zero = 0;
// The pointer itself is volatile, not the int it points to, so its null value has to be loaded at
// run time.
int* volatile null_pointer = nullptr;

__attribute__((noinline, no_sanitize("undefined"))) int dereferenceNull() { return *null_pointer; }

__attribute__((noinline, no_sanitize("undefined"))) int divideByZero() { return 7 / zero; }

// A file that can't be opened yields an empty string, so a missing dump shows up as a failed
// search in the caller.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CrashHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Forked children share this fixture's folder (a re-executed child
        // would make a folder of its own).
        ::testing::FLAGS_gtest_death_test_style = "fast";
        // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards
        // it holds the name of the folder created.
        char pattern[] = "/tmp/crashdumpXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Must agree with the folder and name that crashWith passes to setMinidumpFile, to which
        // ".dmp" is added.
        dump_ = folder_ + "/ombrel_test.dmp";
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so the dump has to go first. A test that creates
        // another file there must delete it itself.
        std::remove(dump_.c_str());
        rmdir(folder_.c_str());
    }

    std::string folder_;
    std::string dump_;
};

// Runs in the forked child. The path and the handler must be in place before the fault. Printing
// the result keeps the faulting call in use; if it did return, the child would survive and
// EXPECT_EXIT would fail.
void crashWith(const std::string& folder, int (*fault)())
{
    setMinidumpFile(folder, "ombrel_test");
    installSeTranslator();
    std::printf("%d\n", fault());
}
} // namespace

TEST_F(CrashHandlerTest, NullDereferenceLeavesDumpAndReportAndFails)
{
    // KilledBySignal requires death by the signal itself, so a handler that ended the child with a
    // normal exit would fail here. The pattern is matched against the child's stderr and also
    // fixes the order: dump line first, then the description.
    EXPECT_EXIT(crashWith(folder_, dereferenceNull), ::testing::KilledBySignal(SIGSEGV),
                "Generated memory dump at .*ombrel_test\\.dmp\n"
                "Unhandled processor exception: Access violation, code 0xC0000005");
    const std::string dump = readFile(dump_);
    EXPECT_NE(dump.find("signal: 11 (SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("description: Access violation"), std::string::npos) << dump;
    // The newline ends the number, so an address such as 0x08 doesn't match.
    EXPECT_NE(dump.find("fault address: 0x0\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("backtrace:\n"), std::string::npos) << dump;
}

TEST_F(CrashHandlerTest, IntegerDivisionByZeroLeavesDumpAndReportAndFails)
{
    // Integer division is told apart by its code, 0xC0000094; the text "Division by zero" is
    // shared with 0xC000008E.
    EXPECT_EXIT(crashWith(folder_, divideByZero), ::testing::KilledBySignal(SIGFPE),
                "Generated memory dump at .*ombrel_test\\.dmp\n"
                "Unhandled processor exception: Division by zero, code 0xC0000094");
    const std::string dump = readFile(dump_);
    EXPECT_NE(dump.find("signal: 8 (SIGFPE)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("description: Division by zero"), std::string::npos) << dump;
}

TEST_F(CrashHandlerTest, UnwritableDumpIsReportedAndStillEndsTheProcess)
{
    // The subfolder is never created, so the dump can't be opened. The child must still die from
    // the original signal.
    EXPECT_EXIT(crashWith(folder_ + "/missing/folder", dereferenceNull), ::testing::KilledBySignal(SIGSEGV),
                "Failed to generate memory dump!!\n");
}

// The client's log buffers its file; a crash hands all of it to the file,
// the half line last written included.
TEST_F(CrashHandlerTest, TheLogFileKeepsEverythingWrittenBeforeTheCrash)
{
    const std::string log_file = folder_ + "/log_crashtest.txt";
    // The block runs in the child, so the parameters set here don't reach the parent. With
    // always_flush off the text may still sit in the buffer at the fault, and death by signal
    // skips the destructor of log, which leaves the crash path to write it out.
    EXPECT_EXIT(
        {
            GlobalParameters& p = GlobalParameters::instance();
            p.set<std::string>("crashtest.log.filename", "log_crashtest.txt");
            p.set<bool>("crashtest.log.append", false);
            p.set<std::string>("crashtest.log.debug_classes", "");
            p.set<bool>("crashtest.log.always_flush", false);
            Log log;
            log.open(folder_ + "/", "crashtest");
            log << "the last whole line\n"
                << "and half a";
            crashWith(folder_, dereferenceNull);
        },
        ::testing::KilledBySignal(SIGSEGV), "Generated memory dump at");
    const std::string text = readFile(log_file);
    // Deleted before the checks, because TearDown can't remove a folder that still holds the log.
    std::remove(log_file.c_str());
    EXPECT_NE(text.find("log session started"), std::string::npos) << text;
    EXPECT_NE(text.find("the last whole line\nand half a"), std::string::npos) << text;
}

TEST(MinidumpFileTest, DefaultsToTheWorkingDirectoryAndIsSetFromFolderAndName)
{
    // Has to come before the setMinidumpFile call below, since the child inherits the parent's
    // current path. The crash tests set theirs in children, which leaves the parent's default
    // intact. The path goes to stderr because that is the stream EXPECT_EXIT matches.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "%s", getMinidumpFile().c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\./Appname\\.dmp$");
    setMinidumpFile("/var/tmp", "ombreld");
    EXPECT_EQ(getMinidumpFile(), "/var/tmp/ombreld.dmp");
}

TEST(Win32ExceptionTest, DescriptionsFollowTheCodeTable)
{
    // Two codes share "Division by zero", while 0xC0000095 and 0 show the fallback text for codes
    // without a description of their own.
    const struct
    {
        std::uint32_t code;
        const char* description;
    } cases[] = {
        {0xC0000005u, "Access violation"},    {0xC0000006u, "Memory page error"},
        {0xC000001Du, "Illegal instruction"}, {0xC000008Cu, "Array bounds exceeded"},
        {0xC000008Eu, "Division by zero"},    {0xC0000094u, "Division by zero"},
        {0xC00000FDu, "Stack overflow"},      {0xC0000095u, "Undefined Win32 Exception"},
        {0u, "Undefined Win32 Exception"},
    };
    for (const auto& c : cases)
    {
        // The address is only stored and compared, not dereferenced, so an arbitrary value will
        // do.
        const Win32Exception e(c.code, reinterpret_cast<const void*>(0x1234));
        EXPECT_STREQ(e.what(), c.description) << std::hex << c.code;
        EXPECT_EQ(e.getCode(), c.code);
        EXPECT_EQ(e.getAddress(), reinterpret_cast<const void*>(0x1234));
        const Win32Exception copy(e);
        EXPECT_STREQ(copy.what(), c.description);
    }
}

// The signal number alone isn't enough: SIGFPE gives 0xC0000094 with FPE_INTDIV but 0xC000008E
// with FPE_FLTDIV.
TEST(Win32ExceptionTest, SignalsMapToTheirCodes)
{
    EXPECT_EQ(Win32Exception::codeFromSignal(SIGSEGV, SEGV_MAPERR), 0xC0000005u);
    EXPECT_EQ(Win32Exception::codeFromSignal(SIGBUS, BUS_ADRERR), 0xC0000006u);
    EXPECT_EQ(Win32Exception::codeFromSignal(SIGILL, ILL_ILLOPC), 0xC000001Du);
    EXPECT_EQ(Win32Exception::codeFromSignal(SIGFPE, FPE_INTDIV), 0xC0000094u);
    EXPECT_EQ(Win32Exception::codeFromSignal(SIGFPE, FPE_FLTDIV), 0xC000008Eu);
    EXPECT_STREQ(Win32Exception::describe(Win32Exception::codeFromSignal(SIGFPE, FPE_FLTDIV)),
                 "Division by zero");
}

namespace
{
// Being volatile, it keeps the compiler from concluding that the recursion has no end.
volatile bool keep_recursing = true;

__attribute__((noinline)) int recurseForever(volatile int depth)
{
    // The volatile array makes every call occupy at least 256 bytes, so an 8 MiB stack is used up
    // in fewer than 32768 calls.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (!keep_recursing)
        return frame[0];
    // Adding frame[0] after the call returns keeps this from becoming a tail call, which would
    // reuse one frame and loop without overflowing.
    return recurseForever(depth + 1) + frame[0];
}

int overflowTheStack() { return recurseForever(0); }
} // namespace

TEST_F(CrashHandlerTest, StackOverflowIsReportedAsSuch)
{
    // An overflow arrives as SIGSEGV, just like the null dereference, yet must be reported as
    // 0xC00000FD and not 0xC0000005. The handler can't run on the exhausted stack, so this also
    // depends on it having another one.
    EXPECT_EXIT(
        crashWith(folder_, overflowTheStack), ::testing::KilledBySignal(SIGSEGV),
        "Generated memory dump at .*\nUnhandled processor exception: Stack overflow, code 0xC00000FD");
    EXPECT_NE(readFile(dump_).find("description: Stack overflow"), std::string::npos);
}
