/*
 * Feeds a StdinKeySource real descriptors (a pipe, one closed behind its back, and a
 * pseudo-terminal) and checks the key codes that come out of nextKey. A false from nextKey means
 * only that no key is available now; hasEnded tells whether more can follow. The terminal case
 * also compares the terminal's settings before, during and after the source's lifetime.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KeyDecoder.h"
#include "LogCapture.h"
#include "StdinKeySource.h"

namespace
{
// Both ends of a pipe, closed when the test ends.
struct Pipe
{
    Pipe() { EXPECT_EQ(0, pipe(fds)); }
    ~Pipe()
    {
        closeWriteEnd();
        close(fds[0]);
    }
    void write(const std::string& text)
    {
        // The text must fit the pipe's buffer, since nobody reads while this blocks. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(ssize_t(text.size()), ::write(fds[1], text.data(), text.size()));
    }
    void closeWriteEnd()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        // The destructor calls this again; the -1 keeps it from closing a number that may by then
        // belong to another descriptor.
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

std::vector<unsigned> drain(StdinKeySource& source)
{
    std::vector<unsigned> keys;
    for (unsigned code = 0; source.nextKey(code);)
        keys.push_back(code);
    return keys;
}
} // namespace

TEST(StdinKeySourceTest, APipeIsReadAsItComesWithoutTouchingTerminalSettings)
{
    Pipe pipe;
    StdinKeySource source(pipe.fds[0]);
    EXPECT_FALSE(source.isTerminal());
    EXPECT_FALSE(source.isRaw());

    // Nothing waiting: no key, and the call returns.
    unsigned code = 0;
    EXPECT_FALSE(source.nextKey(code));

    pipe.write("say hi\r\n\x1b[A");
    // Eleven bytes become nine keys: return and line feed stay separate, while the three bytes of
    // the escape sequence give one KEY_UP.
    EXPECT_EQ(std::vector<unsigned>({'s', 'a', 'y', ' ', 'h', 'i', KeyDecoder::KEY_RETURN,
                                     KeyDecoder::KEY_LINE_FEED, KeyDecoder::KEY_UP}),
              drain(source));
    // The write end is still open, so an empty pipe is not the end of the input.
    EXPECT_FALSE(source.hasEnded());
}

TEST(StdinKeySourceTest, TheEndOfTheInputEndsReadingForGood)
{
    Pipe pipe;
    StdinKeySource source(pipe.fds[0]);
    pipe.write("ok");
    pipe.closeWriteEnd();
    EXPECT_EQ(std::vector<unsigned>({'o', 'k'}), drain(source));
    EXPECT_TRUE(source.hasEnded());
    // Later calls neither block nor read again.
    unsigned code = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(source.nextKey(code));
}

TEST(StdinKeySourceTest, AnUnreadableDescriptorIsReportedOnceAndEndsReading)
{
    LogCapture log;
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    StdinKeySource source(fd);
    // The source keeps the number, which no longer names an open descriptor, so its first read
    // attempt fails.
    close(fd);
    unsigned code = 0;
    EXPECT_FALSE(source.nextKey(code));
    EXPECT_FALSE(source.nextKey(code));
    EXPECT_TRUE(source.hasEnded());
    EXPECT_EQ(1u, log.count("Reading the console input failed")) << log.text();
}

TEST(StdinKeySourceTest, ATerminalGetsSingleKeysWithoutEchoAndItsSettingsBack)
{
    // The master side plays the keyboard. O_NOCTTY keeps the pair from becoming the test process's
    // controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    termios before{};
    ASSERT_EQ(0, tcgetattr(slave, &before));
    // Without line mode at the start, finding it off later would prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        // The inner block ends the source's life before the settings are read again below.
        StdinKeySource source(slave);
        EXPECT_TRUE(source.isTerminal());
        EXPECT_TRUE(source.isRaw());
        termios raw{};
        ASSERT_EQ(0, tcgetattr(slave, &raw));
        EXPECT_FALSE(raw.c_lflag & ICANON);
        EXPECT_FALSE(raw.c_lflag & ECHO);
        // Ctrl+C must still reach the server as a signal.
        EXPECT_TRUE(raw.c_lflag & ISIG);

        // A key arrives without its line being finished.
        ASSERT_EQ(4, write(master, "q\x1b[D", 4));
        // The terminal passes the bytes on asynchronously: wait until they
        // are there (the limit only guards against a hang).
        pollfd readable{slave, POLLIN, 0};
        ASSERT_EQ(1, poll(&readable, 1, 10000));
        std::vector<unsigned> keys;
        unsigned code = 0;
        while (source.nextKey(code))
            keys.push_back(code);
        EXPECT_EQ(std::vector<unsigned>({'q', KeyDecoder::KEY_LEFT}), keys);
    }
    termios after{};
    ASSERT_EQ(0, tcgetattr(slave, &after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    close(slave);
    close(master);
}
