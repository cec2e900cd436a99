#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "ThrownMessage.h"
#include "scene/UserData.h"

namespace
{

using UserDataFolderFailureTest = InTemporaryFolder;

// A file where the folder should be: the error names the folder, and the
// folder stays resolved so that nothing tries again.
TEST_F(UserDataFolderFailureTest, AFileInTheWayEndsStartUpWithTheFolderNamed)
{
    writeText("base/Brisvane", "a file, not a folder");
    const std::string base = (folder_ / "base").string();
    ASSERT_EQ(setenv("XDG_DATA_HOME", base.c_str(), 1), 0);
    setUserDataSubdir("Brisvane/Tovix/");

    const std::string folder = base + "/Brisvane/Tovix/";
    EXPECT_EQ(thrownMessage([] { getUserDataDir(); }),
              "Could not create user data directory \"" + folder + "\"");

    testing::internal::CaptureStdout();
    EXPECT_EQ(getUserDataDir(), folder);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    unsetenv("XDG_DATA_HOME");
}

} // namespace
