#pragma once

// Fixtures of the dedicated server shell's tests: a game mode that records
// the levels it was asked to load, the server's real configuration files,
// and scripted console input and a recorded screen.

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "Console.h"
#include "ConsoleScreen.h"
#include "logic/GameLogicServer.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "KeySource.h"
#include "ProgramDataLinks.h"
#include "QuitSignals.h"
#include "RegisteredFpGroup.h"
#include "Scheduler.h"
#include "ServerMain.h"
#include "dyn_class_loading/ClassLoader.h"

namespace shell_test
{

// The mode "ShellTest": loads nothing, remembers every level name, and fails
// for the level "broken".
class ShellTestLogic : public GameLogicServer
{
public:
    void loadLevel(const std::string& level_name) override
    {
        if (level_name == "broken")
            throw Exception("level broken is broken");
        loaded().push_back(level_name);
    }
    void createMatchEvents() override {}
    void sendStatistics(network::ranking::Statistics*) override {}

    static std::vector<std::string>& loaded()
    {
        static std::vector<std::string> names;
        return names;
    }
};

inline void registerShellTestLogic()
{
    static const bool done = [] {
        dyn_class_loading::ClassLoader<GameLogicServer>::instance().registerClass(
            "GameLogicServerShellTest", [] { return new ShellTestLogic(); });
        return true;
    }();
    (void)done;
    ShellTestLogic::loaded().clear();
}

// The source tree's folder: from the test environment, else from this file's place.
inline std::filesystem::path sourceDir()
{
    if (const char* dir = std::getenv("OMBREL_SOURCE_DIR"))
        return dir;
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
}

// Copies the program's two own configuration files into the working folder.
inline void copyServerConfiguration()
{
    for (const char* name : {"config_server.xml", "config_common.xml"})
        std::filesystem::copy_file(sourceDir() / name, name,
                                   std::filesystem::copy_options::overwrite_existing);
}

// The program's generated game data, read in place, in the working folder:
// configuration and models linked, and level folders of the working folder's
// own (a client writes its resource list there) with their files linked.
// False when the data has not been generated.
inline bool linkGameData()
{
    const std::filesystem::path source = sourceDir();
    if (!std::filesystem::exists(source / "data/levels/training_ground/terrain.hm"))
        return false;
    linkProgramData(source);
    return true;
}

inline void loadServerConfiguration()
{
    for (const char* name : {"config_server.xml", "config_common.xml"})
        GlobalParameters::instance().loadParameters((sourceDir() / name).string());
}

// The script: steps that wait for a condition, each with a deadline in
// seconds of real time from its start.
class Script
{
public:
    struct Step
    {
        std::string name;
        float deadline;
        std::function<bool()> done; // polled every frame
    };

    void add(const std::string& name, float deadline, std::function<bool()> done)
    {
        steps_.push_back({name, deadline, std::move(done)});
    }
    // False once finished or failed.
    bool run()
    {
        if (next_ >= steps_.size() || !failed_.empty())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!started_)
        {
            started_ = true;
            step_start_ = now;
        }
        if (steps_[next_].done())
        {
            ++next_;
            started_ = false;
            return next_ < steps_.size();
        }
        if (std::chrono::duration<float>(now - step_start_).count() > steps_[next_].deadline)
        {
            failed_ = steps_[next_].name;
            return false;
        }
        return true;
    }
    bool finished() const { return next_ >= steps_.size(); }
    const std::string& failedStep() const { return failed_; }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point step_start_;
    std::string failed_;
};

// A manual clock that also moves by one millisecond each time it is read,
// so that a loop which waits for time to pass makes progress.
class SteppingClock : public Clock
{
public:
    std::uint64_t getMilliseconds() const override { return now_++; }
    void advance(std::uint64_t ms) { now_ += ms; }

private:
    mutable std::uint64_t now_ = 1000;
};

// Keys as a terminal sends them, handed out one key per call.
class ScriptedKeys : public KeySource
{
public:
    explicit ScriptedKeys(std::vector<unsigned> keys = {}) : keys_(keys.begin(), keys.end()) {}

    bool nextKey(unsigned& code) override
    {
        if (keys_.empty())
            return false;
        code = keys_.front();
        keys_.pop_front();
        return true;
    }
    void type(const std::string& text)
    {
        for (unsigned char c : text)
            keys_.push_back(c);
    }
    void press(unsigned code) { keys_.push_back(code); }
    bool empty() const { return keys_.empty(); }

private:
    std::deque<unsigned> keys_;
};

// A small terminal: rows of text and a cursor, so a test sees what the
// operator would see. Writing past the right edge is not modelled.
class RecordedScreen : public ConsoleScreen
{
public:
    void write(const std::string& text) override
    {
        for (char c : text)
        {
            if (c == '\n')
            {
                ++row_;
                column_ = 0;
                continue;
            }
            std::string& line = rowText(row_);
            if (line.size() <= column_)
                line.resize(column_ + 1, ' ');
            line[column_++] = c;
        }
    }
    void moveLeft() override
    {
        if (column_ > 0)
            --column_;
    }
    void moveRight() override { ++column_; }
    void moveToColumn(unsigned column) override { column_ = column; }
    void clear() override
    {
        rows_.clear();
        row_ = 0;
        column_ = 0;
        ++clears;
    }

    // The row without trailing blanks.
    std::string row(std::size_t index) const
    {
        if (index >= rows_.size())
            return std::string();
        std::string text = rows_[index];
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    std::string currentRow() const { return row(row_); }
    std::size_t cursorRow() const { return row_; }
    unsigned cursorColumn() const { return column_; }

    unsigned clears = 0;

private:
    std::string& rowText(std::size_t index)
    {
        if (rows_.size() <= index)
            rows_.resize(index + 1);
        return rows_[index];
    }

    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    unsigned column_ = 0;
};

// Runs the dedicated server's entry point with args (the program name
// first) on real time, as the program runs, with a console that types
// nothing; frame() runs every frame in its scheduler and the server quits
// once it returns false (or throws). Returns serverMain's status.
inline int runServerOnRealTime(std::vector<std::string> args, const std::function<bool()>& frame,
                               const char* task_name)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    RegisteredFpGroup tasks;
    Scheduler::instance().addFrameTask(
        [&](float) {
            bool going = false;
            try
            {
                going = frame();
            }
            catch (...)
            {
                ADD_FAILURE() << "the script threw";
            }
            if (!going)
                Console::instance().executeCommand("quit");
        },
        task_name, tasks);
    ServerMainOptions options;
    options.install_crash_handler = false;
    options.console_io = [] {
        ConsoleApp::Io io;
        io.keys = std::make_unique<ScriptedKeys>();
        io.screen = std::make_unique<RecordedScreen>();
        io.clock = &Clock::steady();
        io.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        return io;
    };
    const int status = serverMain(int(args.size()), argv.data(), options);
    tasks.deregisterAll();
    return status;
}

// A working folder of its own with the program's configuration and
// generated game data, and no quit request left over from another test.
class ServerWithGameDataTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        ASSERT_TRUE(linkGameData()) << "the generated data is missing: build the target generated_data";
        copyServerConfiguration();
        QuitSignals::take();
    }
    void TearDown() override
    {
        QuitSignals::take();
        InTemporaryFolder::TearDown();
    }
};

} // namespace shell_test
