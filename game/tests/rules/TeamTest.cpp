/*
 * Checks that a team resolves its name and colour through the global parameters, using its section
 * as the key prefix, and that the soccer counters count and reset. The last two tests load shipped
 * settings files into parameter managers of their own, finding them through sourceFile.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Color.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "ParameterManager.h"
#include "rules/Team.h"
#include "rules/TeamSoccer.h"

namespace
{

std::string sourceFile(const std::string& relative)
{
    // Without the variable the path is relative to the working directory: "config_server.xml"
    // becomes "./config_server.xml".
    const char* root = std::getenv("OMBREL_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

TEST(TeamTest, NameAndColourFollowTheGlobalParameters)
{
    // This instance outlives the test, so the keys carry a prefix of their own to stay clear of
    // real team sections.
    GlobalParameters& parameters = GlobalParameters::instance();
    parameters.set<std::string>("team_test_a.name", "Alpha");
    parameters.set<Color>("team_test_a.color", Color(1.0f, 0.5f, 0.0f));

    Team team;
    EXPECT_EQ(INVALID_TEAM_ID, team.getId());
    team.setId(1);
    team.setSection("team_test_a");
    EXPECT_EQ(1, team.getId());
    EXPECT_EQ("Alpha", team.getName());
    EXPECT_EQ(Color(1.0f, 0.5f, 0.0f), team.getColor());

    // Read at each call, never cached.
    parameters.set<std::string>("team_test_a.name", "Beta");
    EXPECT_EQ("Beta", team.getName());

    // Choosing an unknown section does not throw; the error comes only when a value is read.
    team.setSection("team_test_missing");
    EXPECT_THROW(team.getName(), ParamNotFoundException);
    EXPECT_THROW(team.getColor(), ParamNotFoundException);
}

TEST(TeamTest, SoccerCountersCountAndReset)
{
    TeamSoccer team;
    EXPECT_EQ(0u, team.getPossessionCount());
    EXPECT_EQ(0u, team.getHalfCount());
    // Unequal counts, two and one, would expose counters that were mixed up.
    team.incPossessionCount();
    team.incPossessionCount();
    team.incHalfCount();
    EXPECT_EQ(2u, team.getPossessionCount());
    EXPECT_EQ(1u, team.getHalfCount());
    team.resetCounts();
    EXPECT_EQ(0u, team.getPossessionCount());
    EXPECT_EQ(0u, team.getHalfCount());
}

// The sections the game modes choose must all be in the shipped file.
TEST(TeamTest, ShippedTeamsFileNamesAndColoursEveryTeam)
{
    ParameterManager parameters;
    ASSERT_TRUE(parameters.loadParameters(sourceFile("data/config/teams.xml")));
    for (const char* section : {"team_deathmatch", "team_tdm_a", "team_tdm_b", "team_soccer_blue",
                                "team_soccer_red", "team_attacker", "team_defender"})
    {
        const std::string prefix(section);
        // EXPECT rather than ASSERT, so one run reports each incomplete section.
        EXPECT_NO_THROW(parameters.get<std::string>(prefix + ".name")) << section;
        EXPECT_NO_THROW(parameters.get<Color>(prefix + ".color")) << section;
    }
}

TEST(TeamTest, ShippedServerSettingsHoldTheArmourCone)
{
    ParameterManager parameters;
    parameters.loadParameters(sourceFile("config_server.xml"));
    const float cone_cos = *parameters.get<float>("server.logic.armor_cone_cos");
    // Both bounds are exclusive, keeping the angle between 0 and 90 degrees: a cosine of 0.5 means
    // 60.
    EXPECT_GT(cone_cos, 0.0f);
    EXPECT_LT(cone_cos, 1.0f);
}

} // namespace
