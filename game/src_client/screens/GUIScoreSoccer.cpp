/*
 * Turns the base's board into the soccer one by renaming headers, hiding the percentages and
 * supplying the sort key and cells that the base's update asks for. Its construction steps only
 * adjust what the base's have made, so the columns and the base's widget pointers must exist
 * before they run.
 */
#include "screens/GUIScoreSoccer.h"

#include <CEGUI/CEGUI.h>

#include "rules/PlayerScore.h"

GUIScoreSoccer::GUIScoreSoccer(PuppetMasterClient* puppet_master, CEGUI::Window* parent)
    : GUIScore(puppet_master, parent)
{
    // The base constructor ran its own steps; these are the soccer board's.
    createWidgets();
    setupLists();
}

GUIScoreSoccer::~GUIScoreSoccer() = default;

void GUIScoreSoccer::createWidgets()
{
    accuracy_text_ = child("window/acc_text");
    efficiency_text_ = child("window/eff_text");
    for (CEGUI::Window* w : {accuracy_value_, efficiency_value_, accuracy_text_, efficiency_text_})
        w->hide();
}

void GUIScoreSoccer::setupLists()
{
    const char* const headers[] = {"Name", "Goals", "Assists", "Fouls", "Decomp."};
    for (CEGUI::MultiColumnList* list : {team_list_1_, team_list_2_, big_list_})
    {
        // The sixth column keeps the base's "Latency" header and takes the last cell of teamRow.
        for (unsigned c = 0; c < 5; ++c)
            list->getHeaderSegmentForColumn(c).setText(headers[c]);
        list->hide();
    }
}

std::int32_t GUIScoreSoccer::sortKey(const PlayerScore& record) const { return record.getGoals(); }

std::vector<std::string> GUIScoreSoccer::teamRow(const PlayerScore& record, const std::string& name,
                                                 const std::string& latency) const
{
    // Kills fill the "Fouls" column and deaths the "Decomp." one.
    return {name,
            std::to_string(record.getGoals()),
            std::to_string(record.getAssists()),
            std::to_string(record.getKills()),
            std::to_string(record.getDeaths()),
            latency};
}
