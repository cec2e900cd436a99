// The program ombreld itself, as an operator starts it: what it says and
// the status it ends with.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"

namespace
{

std::filesystem::path sourceDir()
{
    if (const char* dir = std::getenv("OMBREL_SOURCE_DIR"))
        return dir;
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
}

struct Outcome
{
    bool ended = false;
    int status = -1; // the exit status when it ended normally
    std::string output;
};

// Runs ombreld in the working folder with the arguments, its standard input
// empty and its output (both streams) in a file, until it ends; one that is
// still running after the bound is killed and reported as not ended.
Outcome runProgram(const std::vector<std::string>& settings)
{
    std::vector<std::string> arguments = {"ombreld"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        std::freopen("/dev/null", "r", stdin);
        std::freopen("output.txt", "w", stdout);
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execv(OMBRELD_BINARY, argv.data());
        ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    // Generous for a busy machine: the refusal comes before the server
    // listens or loads anything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    else
    {
        outcome.ended = WIFEXITED(status);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream in("output.txt");
    outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
}

class ServerProgramStartTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        for (const char* name : {"config_server.xml", "config_common.xml"})
            std::filesystem::copy_file(sourceDir() / name, name);
    }
};

} // namespace

TEST_F(ServerProgramStartTest, ASettingThatCannotWorkIsRefusedByNameWithAnErrorStatus)
{
    struct Case
    {
        const char* argument;
        const char* named;
    };
    const Case cases[] = {
        {"--server.settings.time_limit=-5", "server.settings.time_limit = -5: must be above 0 seconds"},
        {"--server.settings.listen_port=abc", "--server.settings.listen_port=abc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        const Outcome outcome = runProgram({"--server.settings.listen_port=0", c.argument});
        ASSERT_TRUE(outcome.ended) << outcome.output;
        EXPECT_EQ(1, outcome.status) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("The server could not start")) << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find(c.named)) << outcome.output;
        EXPECT_EQ(std::string::npos, outcome.output.find("Game Server started")) << outcome.output;
    }
}
