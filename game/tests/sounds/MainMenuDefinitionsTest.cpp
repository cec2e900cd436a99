#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "ThrownMessage.h"
#include "menus/MainMenu.h"

namespace
{
// The main menu loads the game definitions before anything else; here they
// are the shipped files, linked into a temporary folder, without the sound
// definitions.
class MainMenuDefinitionsTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest";
        std::filesystem::create_directories("data/config");
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(source) / "data/config"))
            if (entry.path().filename() != "sounds.xml")
                std::filesystem::create_symlink(entry.path(), "data/config" / entry.path().filename());
    }
};

TEST_F(MainMenuDefinitionsTest, MissingSoundDefinitionsEndTheStartNamingTheFile)
{
    const std::string message = thrownMessage([] { MainMenu menu; });
    EXPECT_NE(message.find("data/config/sounds.xml"), std::string::npos) << message;
}
} // namespace
