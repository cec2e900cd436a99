#pragma once

// Fixtures of the dedicated server shell's tests: a game mode that records
// the levels it was asked to load, the server's real configuration files,
// and scripted console input and a recorded screen.

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.h"
#include "ConsoleScreen.h"
#include "GameLogicServer.h"
#include "GlobalParameters.h"
#include "KeySource.h"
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

inline void loadServerConfiguration()
{
    for (const char* name : {"config_server.xml", "config_common.xml"})
        GlobalParameters::instance().loadParameters((sourceDir() / name).string());
}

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

} // namespace shell_test
