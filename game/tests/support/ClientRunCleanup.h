#pragma once

// Puts back, at the end of every test of a test program that includes this
// header, what a run of the whole client program inside the test process
// changes for the process: the working folder, the environment the tests set
// for it (the user folder's base, SDL's and OpenAL's drivers), the user
// folder the program resolved once, and the log it opened there. The next
// test's run then resolves its own user folder and opens its own log, however
// the tests are ordered, and the test's failure leaves nothing behind either.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "Log.h"
#include "scene/UserData.h"

class ClientRunCleanup : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        std::error_code ignored;
        folder_ = std::filesystem::current_path(ignored);
        environment_.clear();
        for (const char* name : ENVIRONMENT)
        {
            const char* value = std::getenv(name);
            environment_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        log_was_open_ = Log::instance().isFileOpen();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (!log_was_open_)
            Log::instance().close();
        forgetUserDataDir();
        for (const auto& [name, value] : environment_)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::current_path(folder_, ignored);
    }

    // Registered once per test program, by the first file that includes
    // this header.
    static bool install()
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ClientRunCleanup);
        return true;
    }

private:
    static constexpr const char* ENVIRONMENT[] = {"XDG_DATA_HOME", "SDL_VIDEODRIVER", "ALSOFT_DRIVERS"};

    std::filesystem::path folder_;
    std::map<std::string, std::optional<std::string>> environment_;
    bool log_was_open_ = false;
};

inline const bool client_run_cleanup_installed = ClientRunCleanup::install();
