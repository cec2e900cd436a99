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

// In a process of its own, where nothing has touched the global set yet:
// the tests before it in this program have.
TEST(GlobalParametersTest, FirstAccessCreatesAnEmptySet)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GlobalParameters& params = GlobalParameters::instance();
            const bool same = &params == &GlobalParametersSingleton::Instance();
            const bool empty = params.getCaches().empty();
            bool missing = false;
            try
            {
                params.get<float>("physics.gravity");
            }
            catch (const ParamNotFoundException&)
            {
                missing = true;
            }
            params.set<float>("physics.gravity", 9.81f);
            const bool stored = *GlobalParameters::instance().get<float>("physics.gravity") == 9.81f;
            std::fprintf(stderr, "same %d empty %d missing %d stored %d\n", same, empty, missing, stored);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "same 1 empty 1 missing 1 stored 1");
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
