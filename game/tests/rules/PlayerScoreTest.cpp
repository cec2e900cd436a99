/*
 * Checks the score entry of one player: what the next upgrade costs, whether it can be bought, and
 * what a reset clears or keeps. Prices come from the global parameters, looked up by category and
 * next level, and a price that cannot be read marks the end of the upgrades. The fixture therefore
 * fills in a small price list before each test, and the entries under test are plain values that
 * can be copied.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "SavedGlobalParameters.h"
#include "players/Player.h"
#include "rules/PlayerScore.h"

namespace
{

// Costs of the test: weapon has three levels, armour two, speed none.
class PlayerScoreTest : public ::testing::Test
{
protected:
    // The number at the end of each key is the level being bought, counted from 1, so a player at
    // level 0 pays the price of level 1.
    PlayerScoreTest()
    {
        GlobalParameters& parameters = GlobalParameters::instance();
        parameters.set<unsigned>("upgrade.cost.weapon1", 5);
        parameters.set<unsigned>("upgrade.cost.weapon2", 10);
        parameters.set<unsigned>("upgrade.cost.weapon3", 20);
        parameters.set<unsigned>("upgrade.cost.armor1", 8);
        parameters.set<unsigned>("upgrade.cost.armor2", 16);
        // A mistyped entry counts as missing.
        parameters.set<std::string>("upgrade.cost.speed1", "7");
    }

    // As a member it is constructed before the constructor body sets the first cost, and it lives
    // until the test is over.
    const SavedGlobalParameters saved_;
};

TEST_F(PlayerScoreTest, UpgradeCostIsThatOfTheNextLevelOrUnavailable)
{
    struct Case
    {
        unsigned category;
        std::uint8_t level;
        std::uint32_t expected;
    };
    // Weapon at level 2 looks for level 3 and finds 20; at level 3 there is no fourth price. The
    // speed price exists but as a string, so reading it as a number fails like a missing one.
    const Case cases[] = {
        {UC_WEAPON, 0, 5},
        {UC_WEAPON, 2, 20},
        {UC_WEAPON, 3, UPGRADE_COST_UNAVAILABLE},
        {UC_ARMOR, 1, 16},
        {UC_ARMOR, 2, UPGRADE_COST_UNAVAILABLE}, // no "upgrade.cost.armor3"
        {UC_SPEED, 0, UPGRADE_COST_UNAVAILABLE},
        {NUM_UPGRADE_CATEGORIES, 0, UPGRADE_COST_UNAVAILABLE},
    };
    for (const Case& c : cases)
    {
        PlayerScore score;
        if (c.category < NUM_UPGRADE_CATEGORIES)
            score.setUpgradeLevel(c.category, c.level);
        EXPECT_EQ(c.expected, score.getUpgradeCost(c.category))
            << "category " << c.category << " level " << int(c.level);
    }
}

TEST_F(PlayerScoreTest, CanUpgradeWithEnoughPointsBeforeTheLastLevel)
{
    PlayerScore score;
    score.setUpgradeLevel(UC_ARMOR, 1);
    // The next armour level costs 16: 15 points are one short, and exactly 16 are enough.
    score.setUpgradePoints(15);
    EXPECT_FALSE(score.canUpgrade(UC_ARMOR));
    score.setUpgradePoints(16);
    EXPECT_TRUE(score.canUpgrade(UC_ARMOR));

    score.setUpgradeLevel(UC_ARMOR, 2);
    // Even the largest 16-bit amount does not help, since there is no price for a third armour
    // level.
    score.setUpgradePoints(0xFFFF);
    EXPECT_FALSE(score.canUpgrade(UC_ARMOR)) << "the last level is never upgraded";
    EXPECT_FALSE(score.canUpgrade(NUM_UPGRADE_CATEGORIES));
}

TEST_F(PlayerScoreTest, ResetKeepsEquipmentPlayerAndTeam)
{
    Player player(udpeer::SystemAddress(0x0100007Fu, 4000));
    PlayerScore score;
    score.setPlayer(&player);
    // The values differ from one another, so a getter returning the wrong counter would show up in
    // the copy.
    score.setScore(-3);
    score.setKills(1);
    score.setDeaths(2);
    score.setGoals(3);
    score.setAssists(4);
    score.setHits(5);
    score.setDirectHits(6);
    score.setUpgradePoints(7);
    for (unsigned category = 0; category < NUM_UPGRADE_CATEGORIES; ++category)
        score.setUpgradeLevel(category, 2);
    // Stores slot + 1 so that no slot holds 0, which a wrongly cleared slot would also read.
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        score.setEquipment(slot, static_cast<std::uint8_t>(slot + 1));

    const PlayerScore copy = score;
    score.reset();

    EXPECT_EQ(0, score.getScore());
    EXPECT_EQ(0, score.getKills() + score.getDeaths() + score.getGoals() + score.getAssists() +
                     score.getHits() + score.getDirectHits() + score.getUpgradePoints());
    for (unsigned category = 0; category < NUM_UPGRADE_CATEGORIES; ++category)
        EXPECT_EQ(0, score.getUpgradeLevel(category));
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        EXPECT_EQ(slot + 1, score.getEquipment(slot));
    EXPECT_EQ(&player, score.getPlayer());

    // The copy taken before is independent of the reset.
    EXPECT_EQ(-3, copy.getScore());
    EXPECT_EQ(7, copy.getUpgradePoints());
    EXPECT_EQ(2, copy.getUpgradeLevel(UC_SPEED));
    EXPECT_TRUE(copy.isPlayer(player.getAddress()));
    EXPECT_FALSE(copy.isPlayer(udpeer::SystemAddress(0x0100007Fu, 4001)));
}

TEST_F(PlayerScoreTest, UnknownCategoryOrSlotReadsZeroAndIgnoresWrites)
{
    PlayerScore score;
    score.setUpgradeLevel(NUM_UPGRADE_CATEGORIES, 9);
    score.setEquipment(NUM_EQUIPMENT_SLOTS, 9);
    EXPECT_EQ(0, score.getUpgradeLevel(NUM_UPGRADE_CATEGORIES));
    EXPECT_EQ(0, score.getEquipment(NUM_EQUIPMENT_SLOTS));
    // The write one past the end must not have landed in the first slot either.
    EXPECT_EQ(0, score.getEquipment(0));
}

} // namespace
