#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ParameterManager.h"

namespace
{

// The settings the command line may change, fresh for every case.
struct ServerSettings
{
    ServerSettings()
    {
        params.set<unsigned>("server.settings.listen_port", 2006);
        params.set<std::string>("server.settings.name", "Ombrel server");
        params.set<float>("server.app.target_fps", 100.0f);
        params.set<bool>("server.log.append", false);
        params.set<std::vector<std::vector<std::string>>>("server.settings.map_names",
                                                          {{"training_ground", "Deathmatch"}});
    }

    // What the merge said of the pieces it skipped for existing keys.
    std::vector<std::string> merge(const std::vector<std::string>& args)
    {
        std::vector<const char*> argv{"ombreld"};
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        return params.mergeCommandLineParams(static_cast<int>(argv.size()), argv.data());
    }

    unsigned port() { return *params.get<unsigned>("server.settings.listen_port"); }
    std::string name() { return *params.get<std::string>("server.settings.name"); }

    ParameterManager params;
};

} // namespace

TEST(CommandLineParamsTest, PiecesSetExistingParametersOfTheirOwnType)
{
    struct Case
    {
        std::vector<std::string> args;
        unsigned port;
        std::string name;
    };
    const Case cases[] = {
        {{"--server.settings.listen_port=23456", "--server.settings.name=My", "Server"}, 23456, "My Server"},
        // A shell that keeps the quoted blank hands over one argument.
        {{"--server.settings.name=My Server"}, 2006, "My Server"},
        // No "=": the value is empty.
        {{"--server.settings.name"}, 2006, ""},
        {{"--server.settings.name="}, 2006, ""},
        // Blanks around the pieces and their parts do not count.
        {{"--", "server.settings.listen_port", "=", "7", "--"}, 7, "Ombrel server"},
        // A later piece overrides an earlier one.
        {{"--server.settings.listen_port=1", "--server.settings.listen_port=2"}, 2, "Ombrel server"},
        {{}, 2006, "Ombrel server"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        ServerSettings settings;
        settings.merge(c.args);
        EXPECT_EQ(c.port, settings.port()) << ::testing::PrintToString(c.args);
        EXPECT_EQ(c.name, settings.name()) << ::testing::PrintToString(c.args);
        EXPECT_FALSE(log.contains("Warning")) << log.text();
    }
}

TEST(CommandLineParamsTest, ComplexTypesReadTheirTextForm)
{
    LogCapture log;
    ServerSettings settings;
    settings.merge({"--server.app.target_fps=30.5", "--server.log.append=1",
                    "--server.settings.map_names=[[a;Soccer];[b;Deathmatch]]"});
    EXPECT_FLOAT_EQ(30.5f, *settings.params.get<float>("server.app.target_fps"));
    EXPECT_TRUE(*settings.params.get<bool>("server.log.append"));
    const std::vector<std::vector<std::string>> expected{{"a", "Soccer"}, {"b", "Deathmatch"}};
    EXPECT_EQ(expected,
              *settings.params.get<std::vector<std::vector<std::string>>>("server.settings.map_names"));
}

TEST(CommandLineParamsTest, BadPiecesAreLoggedAndSkippedWhileTheOthersApply)
{
    struct Case
    {
        std::string bad;
        std::string warning;
        // Returned for a key that exists; an unknown one is only logged.
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"--server.settings.name=b=c",
         "More than one '='",
         {"--server.settings.name=b=c: More than one '='"}},
        {"--no.such.key=1", "No param \"no.such.key\" exists.", {}},
        {"--server.settings.listen_port=many",
         "server.settings.listen_port",
         {"--server.settings.listen_port=many: Cannot parse input"}},
        {"stray", "No param \"stray\" exists.", {}},
    };

    for (const Case& c : cases)
    {
        LogCapture log;
        ServerSettings settings;
        // The pieces after the bad one still apply. (Text without "--" in
        // front joins the piece before it, so the bad one comes first.)
        EXPECT_EQ(c.refused,
                  settings.merge({c.bad, "--server.settings.listen_port=5", "--server.app.target_fps=25"}));
        EXPECT_EQ(5u, settings.port()) << c.bad;
        EXPECT_FLOAT_EQ(25.0f, *settings.params.get<float>("server.app.target_fps")) << c.bad;
        EXPECT_EQ("Ombrel server", settings.name()) << c.bad;
        EXPECT_TRUE(log.contains("\tWarning : ParameterManager::mergeCommandLineParams")) << log.text();
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
        // The command line never creates keys.
        EXPECT_EQ(settings.params.getCaches().end(), settings.params.findCacheOfKey("no.such.key"));
        EXPECT_EQ(settings.params.getCaches().end(), settings.params.findCacheOfKey("stray"));
    }
}

TEST(CommandLineParamsTest, AValueThatDoesNotReadLeavesTheParameterUnchanged)
{
    LogCapture log;
    ServerSettings settings;
    settings.merge({"--server.settings.map_names=[[a;b]", "--server.app.target_fps=fast"});
    const std::vector<std::vector<std::string>> original{{"training_ground", "Deathmatch"}};
    EXPECT_EQ(original,
              *settings.params.get<std::vector<std::vector<std::string>>>("server.settings.map_names"));
    EXPECT_FLOAT_EQ(100.0f, *settings.params.get<float>("server.app.target_fps"));
    EXPECT_EQ(2u, log.count("\tWarning : "));
}
