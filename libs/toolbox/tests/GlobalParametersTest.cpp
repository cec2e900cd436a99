#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Console.h"
#include "GlobalParameters.h"

namespace
{
void reportUseAfterExit()
{
    try
    {
        GlobalParameters::instance();
        std::fputs("used after destruction\n", stderr);
        _exit(1);
    }
    catch (const std::logic_error& e)
    {
        std::fputs(e.what(), stderr);
        _exit(0);
    }
}
} // namespace

// Runs first in this program: nothing else has touched the global set yet.
TEST(GlobalParametersTest, FirstAccessCreatesAnEmptySet)
{
    GlobalParameters& params = GlobalParameters::instance();
    EXPECT_EQ(&params, &GlobalParametersSingleton::Instance());
    EXPECT_TRUE(params.getCaches().empty());
    EXPECT_THROW(params.get<float>("physics.gravity"), ParamNotFoundException);
    params.set<float>("physics.gravity", 9.81f);
    EXPECT_EQ(9.81f, *GlobalParameters::instance().get<float>("physics.gravity"));
}

TEST(GlobalParametersTest, DiesAfterTheLogAndBeforeTheConsole)
{
    GlobalParameters* global = nullptr;
    Console* console = nullptr;
    EXPECT_LT(GetLongevity(global), GetLongevity(console));
    EXPECT_EQ(10u, GetLongevity(global));
}

TEST(GlobalParametersTest, ExitDeregistersConsoleVariablesAndLaterUseIsRefused)
{
    // A fresh process, so that the global set is created after the handler below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the singletons exist, so it runs after they are gone.
            std::atexit(&reportUseAfterExit);
            GlobalParameters::instance().add<float>("global_test.value", 1.0f, "float", true);
            Console::instance().executeCommand("set global_test.value 2");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Dead Reference Detected");
}
