#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "udpeer/SystemAddress.h"

class Player;
class Team;

// Upgrade categories; a player's level in each starts at 0.
enum UPGRADE_CATEGORY : unsigned
{
    UC_WEAPON = 0,
    UC_ARMOR = 1,
    UC_SPEED = 2,
    NUM_UPGRADE_CATEGORIES = 3
};

// Equipment slots; a player chooses one entry per slot.
enum EQUIPMENT_SLOT : unsigned
{
    ES_PRIMARY_WEAPON = 0,
    ES_SECONDARY_WEAPON = 1,
    ES_FIRST_SKILL = 2,
    ES_SECOND_SKILL = 3,
    NUM_EQUIPMENT_SLOTS = 4
};

// Choices per equipment slot in "equipment.xml" (section slot name + 0..N-1).
constexpr unsigned NUM_EQUIPMENT_CHOICES = 3;

// Returned by getUpgradeCost when there is no further level.
constexpr std::uint32_t UPGRADE_COST_UNAVAILABLE = 0xFFFFFFFFu;

// The name of an upgrade category in parameter keys ("weapon", "armor",
// "speed"); empty for an unknown category.
std::string getUpgradeCategoryName(unsigned category);
// The name of an equipment slot in "equipment.xml" sections
// ("primary_weapon", "secondary_weapon", "first_skill", "second_skill");
// empty for an unknown slot.
std::string getEquipmentSlotName(unsigned slot);

// The tank sections of upgrade levels (category name + level) and of
// equipment choices (slot name + choice).
inline const char* const UPGRADES_FILE = "data/config/upgrades.xml";
inline const char* const EQUIPMENT_FILE = "data/config/equipment.xml";

// One player's line in the score table: points, counters, upgrade levels and
// equipment choices. Points to its player and team, owning neither.
class PlayerScore
{
public:
    PlayerScore() = default;
    virtual ~PlayerScore() = default;
    PlayerScore(const PlayerScore&) = default;
    PlayerScore& operator=(const PlayerScore&) = default;

    Player* getPlayer() const { return player_; }
    void setPlayer(Player* player) { player_ = player; }
    // Asserts that the player is set; false without one.
    bool isPlayer(const udpeer::SystemAddress& address) const;

    Team* getTeam() const { return team_; }
    void setTeam(Team* team) { team_ = team; }

    // The global parameter "upgrade.cost." + category name + next level, or
    // UPGRADE_COST_UNAVAILABLE when the category is at its last level (no
    // such parameter) or unknown.
    std::uint32_t getUpgradeCost(unsigned category) const;
    bool canUpgrade(unsigned category) const;

    std::int16_t getScore() const { return score_; }
    void setScore(std::int16_t score) { score_ = score; }
    std::uint16_t getKills() const { return kills_; }
    void setKills(std::uint16_t kills) { kills_ = kills; }
    std::uint16_t getDeaths() const { return deaths_; }
    void setDeaths(std::uint16_t deaths) { deaths_ = deaths; }
    std::uint16_t getGoals() const { return goals_; }
    void setGoals(std::uint16_t goals) { goals_ = goals; }
    std::uint16_t getAssists() const { return assists_; }
    void setAssists(std::uint16_t assists) { assists_ = assists; }
    std::uint16_t getHits() const { return hits_; }
    void setHits(std::uint16_t hits) { hits_ = hits; }
    std::uint16_t getDirectHits() const { return direct_hits_; }
    void setDirectHits(std::uint16_t direct_hits) { direct_hits_ = direct_hits; }
    std::uint16_t getUpgradePoints() const { return upgrade_points_; }
    void setUpgradePoints(std::uint16_t upgrade_points) { upgrade_points_ = upgrade_points; }

    // An unknown category reads 0 and ignores writes, with an assertion.
    std::uint8_t getUpgradeLevel(unsigned category) const;
    void setUpgradeLevel(unsigned category, std::uint8_t level);
    // An unknown slot reads 0 and ignores writes, with an assertion.
    std::uint8_t getEquipment(unsigned slot) const;
    void setEquipment(unsigned slot, std::uint8_t choice);

    // Points, the seven counters and the upgrade levels back to 0; equipment,
    // player and team stay.
    void reset();

private:
    std::int16_t score_ = 0;
    std::uint16_t kills_ = 0;
    std::uint16_t deaths_ = 0;
    std::uint16_t goals_ = 0;
    std::uint16_t assists_ = 0;
    std::uint16_t hits_ = 0;
    std::uint16_t direct_hits_ = 0;
    std::uint16_t upgrade_points_ = 0;
    std::array<std::uint8_t, NUM_UPGRADE_CATEGORIES> upgrade_levels_{};
    std::array<std::uint8_t, NUM_EQUIPMENT_SLOTS> equipment_{};
    Player* player_ = nullptr;
    Team* team_ = nullptr;
};
