#pragma once

#include <cstdint>
#include <string>

class Color;

// No team: spectators, and players before they chose one.
constexpr std::uint8_t INVALID_TEAM_ID = 255;

// One team of a match: its id (the index of its score in the score table) and
// the parameter section that names and colours it. Owned by the game mode
// that created it; scores only point to it.
class Team
{
public:
    Team() = default;
    virtual ~Team() = default;

    std::uint8_t getId() const { return id_; }
    void setId(std::uint8_t id) { id_ = id; }
    const std::string& getSection() const { return section_; }
    void setSection(const std::string& section) { section_ = section; }

    // Read from the global parameters at each call, so that a reloaded file
    // shows at once. A missing key throws ParamNotFoundException.
    std::string getName() const;
    Color getColor() const;

private:
    std::uint8_t id_ = INVALID_TEAM_ID;
    std::string section_;
};
