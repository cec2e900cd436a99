#pragma once

#include "screens/GUIScore.h"

// The score board of soccer: goals, assists, fouls and decompositions in
// place of score, level, kills and deaths, sorted by goals, and no
// percentages.
class GUIScoreSoccer : public GUIScore
{
public:
    GUIScoreSoccer(PuppetMasterClient* puppet_master, CEGUI::Window* parent);
    ~GUIScoreSoccer() override;

protected:
    void createWidgets() override;
    void setupLists() override;
    std::int32_t sortKey(const PlayerScore& record) const override;
    std::vector<std::string> teamRow(const PlayerScore& record, const std::string& name,
                                     const std::string& latency) const override;
    // Soccer shows no percentages and leaves their texts alone.
    void showPercentages(const PlayerScore*) override {}

    CEGUI::Window* accuracy_text_ = nullptr;
    CEGUI::Window* efficiency_text_ = nullptr;
};
