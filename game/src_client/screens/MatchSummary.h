#pragma once

// The end-of-match statistics page as the client game logic fills it: two
// text blocks side by side, then one row per player. The game's match summary
// screen implements it; soccer creates one through
// GameLogicClientCommon::Services::create_match_summary and owns it.

#include <string>

class MatchSummary
{
public:
    virtual ~MatchSummary() = default;

    virtual void setTexts(const std::string& left, const std::string& right) = 0;
    // own marks the local player's row.
    virtual void addRow(const std::string& name, const std::string& skill, const std::string& skill_change,
                        bool own) = 0;
    virtual void setVisible(float visible) = 0;
};
