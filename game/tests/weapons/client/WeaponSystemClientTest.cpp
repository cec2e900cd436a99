#include <memory>

#include <gtest/gtest.h>

#include "client/WeaponSystemClient.h"
#include "dyn_class_loading/ClassLoader.h"

TEST(WeaponSystemClientTest, ClientProgramCreatesTheClientHalfByName)
{
    // Referring to the class keeps its registrar in the test program.
    WeaponSystemClient direct;
    EXPECT_EQ(direct.getType(), "WeaponSystemClient");
    std::unique_ptr<WeaponSystem> made(
        dyn_class_loading::ClassLoader<WeaponSystem>::instance().create("WeaponSystemClient"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getType(), "WeaponSystemClient");
}
