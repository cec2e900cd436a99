/*
 * Gives each test its own temporary folder and redirects the log into a string, so tests can write
 * parameter files and read back what was logged about them.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Log.h"

// A fresh folder for parameter files and the log's standard output captured,
// for the tests of loading and saving parameter files.
class ParameterFileFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrel_params_XXXXXX").string();
        // mkdtemp creates the folder and writes its final name over the six X characters, so it
        // needs a writable buffer.
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
        LogSingleton::Instance().setStandardOutput(log_);
    }
    void TearDown() override
    {
        // The log must let go of log_ here, before the fixture and its stream are destroyed.
        LogSingleton::Instance().setStandardOutput(std::cout);
        std::error_code ignored;
        // The overload with an error code does not throw when the folder cannot be removed.
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::string logged() const { return log_.str(); }
    std::size_t filesInDir() const
    {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
        {
            (void)entry;
            ++n;
        }
        return n;
    }

    std::filesystem::path dir_;
    std::ostringstream log_;
};
