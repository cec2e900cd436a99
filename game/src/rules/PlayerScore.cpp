/*
 * Keeps one player's counters, upgrade levels and equipment choices, and works out whether the
 * next upgrade can be paid for. Costs are global parameters whose keys are built from the category
 * name and the level, so the configured keys also decide how many levels a category has. The
 * indexed accessors assert their index and then check it again, so that a wrong one stays out of
 * the arrays even if the assertion does not stop the program.
 */
#include "rules/PlayerScore.h"

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "players/Player.h"

std::string getUpgradeCategoryName(unsigned category)
{
    switch (category)
    {
    case UC_WEAPON:
        return "weapon";
    case UC_ARMOR:
        return "armor";
    case UC_SPEED:
        return "speed";
    default:
        return std::string();
    }
}

bool PlayerScore::isPlayer(const udpeer::SystemAddress& address) const
{
    OMBREL_ASSERT(player_);
    return player_ && player_->getAddress() == address;
}

std::uint32_t PlayerScore::getUpgradeCost(unsigned category) const
{
    if (category >= NUM_UPGRADE_CATEGORIES)
        return UPGRADE_COST_UNAVAILABLE;
    // The key names the level to be bought, not the current one: at weapon level 0 it is
    // "upgrade.cost.weapon1".
    const std::string key = "upgrade.cost." + getUpgradeCategoryName(category) +
                            std::to_string(static_cast<unsigned>(upgrade_levels_[category]) + 1);
    try
    {
        return *GlobalParameters::instance().get<unsigned>(key);
    }
    catch (const Exception&)
    {
        // The first level without a cost is the end of the category.
        return UPGRADE_COST_UNAVAILABLE;
    }
}

bool PlayerScore::canUpgrade(unsigned category) const
{
    // The points have 16 bits and reach 65535 at most, so they are always below
    // UPGRADE_COST_UNAVAILABLE: a finished or unknown category needs no test of its own.
    return static_cast<std::uint32_t>(upgrade_points_) >= getUpgradeCost(category);
}

std::uint8_t PlayerScore::getUpgradeLevel(unsigned category) const
{
    OMBREL_ASSERT(category < NUM_UPGRADE_CATEGORIES);
    return category < NUM_UPGRADE_CATEGORIES ? upgrade_levels_[category] : 0;
}

std::string getEquipmentSlotName(unsigned slot)
{
    // Indexed by slot number, so the order must follow EQUIPMENT_SLOT.
    static const char* const names[NUM_EQUIPMENT_SLOTS] = {"primary_weapon", "secondary_weapon",
                                                           "first_skill", "second_skill"};
    return slot < NUM_EQUIPMENT_SLOTS ? names[slot] : std::string();
}

void PlayerScore::setUpgradeLevel(unsigned category, std::uint8_t level)
{
    OMBREL_ASSERT(category < NUM_UPGRADE_CATEGORIES);
    if (category < NUM_UPGRADE_CATEGORIES)
        upgrade_levels_[category] = level;
}

std::uint8_t PlayerScore::getEquipment(unsigned slot) const
{
    OMBREL_ASSERT(slot < NUM_EQUIPMENT_SLOTS);
    return slot < NUM_EQUIPMENT_SLOTS ? equipment_[slot] : 0;
}

void PlayerScore::setEquipment(unsigned slot, std::uint8_t choice)
{
    OMBREL_ASSERT(slot < NUM_EQUIPMENT_SLOTS);
    if (slot < NUM_EQUIPMENT_SLOTS)
        equipment_[slot] = choice;
}

void PlayerScore::reset()
{
    score_ = 0;
    kills_ = 0;
    deaths_ = 0;
    goals_ = 0;
    assists_ = 0;
    hits_ = 0;
    direct_hits_ = 0;
    upgrade_points_ = 0;
    upgrade_levels_.fill(0);
}
