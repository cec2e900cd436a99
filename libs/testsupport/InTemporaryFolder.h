#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SavedGlobalParameters.h"

// Runs each test in a fresh temporary folder as working directory, because
// the loaders read "data/..." relative to it; the folder is removed after.
// The tests that read data files also set the parameters their code reads:
// those are put back as the test found them, too. They are saved when the
// fixture is made, before a derived fixture's members set any.
class InTemporaryFolder : public ::testing::Test
{
protected:
    InTemporaryFolder() : saved_parameters_(std::make_unique<SavedGlobalParameters>()) {}

    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-data-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::filesystem::current_path(folder_);
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        saved_parameters_.reset();
    }

    static void writeText(const std::string& path, const std::string& text)
    {
        const std::filesystem::path p(path);
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path previous_;
    std::filesystem::path folder_;
    std::unique_ptr<SavedGlobalParameters> saved_parameters_;
};
