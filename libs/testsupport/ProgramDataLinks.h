#pragma once

// The program's data tree of the source folder under the working folder,
// read in place: its configuration and models linked, and every level
// folder the working folder's own with the level's files linked into it,
// since a client writes its resource list there.

#include <filesystem>
#include <string>

inline void linkProgramData(const std::filesystem::path& source)
{
    std::filesystem::create_directories("data/levels");
    for (const char* folder : {"config", "models"})
        std::filesystem::create_directory_symlink(source / "data" / folder, std::string("data/") + folder);
    for (const auto& level : std::filesystem::directory_iterator(source / "data/levels"))
    {
        const std::filesystem::path own = "data/levels" / level.path().filename();
        std::filesystem::create_directories(own);
        for (const auto& file : std::filesystem::directory_iterator(level.path()))
            if (file.path().filename() != "resources.xml")
                std::filesystem::create_symlink(file.path(), own / file.path().filename());
    }
}
