/*
 * Fills a score board whose widgets come from a GUI layout. Construction looks the widgets up,
 * gives the lists their columns, ties the board to its key and leaves it hidden. setTeams then
 * chooses the lists in use and stores them in active_lists_, which clearRows and listOfTeam read,
 * so it has to run before update for team rows to appear. Each update rebuilds the rows from a
 * sorted copy of the records and fits the columns to the new text. Derived boards change what is
 * sorted and shown through sortKey, teamRow and showPercentages.
 */
#include "screens/GUIScore.h"

#include <algorithm>

#include <CEGUI/CEGUI.h>

#include "Color.h"
#include "players/InputActions.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "menus/ListLook.h"
#include "menus/MenuListboxItem.h"
#include "players/Player.h"
#include "replication/PuppetMasterClient.h"
#include "modes/GameLogicClientCommon.h"
#include "screens/ScoreElement.h"
#include "rules/Score.h"
#include "rules/Team.h"

namespace
{
// The column order is also the order of the cells teamRow returns, so a change here needs the same
// change there.
constexpr unsigned NUM_COLUMNS = 6;
const char* const HEADERS[NUM_COLUMNS] = {"Name", "Score", "Level", "Kills", "Deaths", "Latency"};
// Shares of the list's width; they add up to 0.999, just short of the whole list.
const float WIDTHS[NUM_COLUMNS] = {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.099f};
// The least of a list's width the names keep when the figures' headers need
// the rest.
constexpr float MIN_NAME_SHARE = 0.2f;

// The lists take no input. They are not disabled for it: the skin draws a
// disabled list's header blank.
void applyListSettings(CEGUI::MultiColumnList* list)
{
    list->setMousePassThroughEnabled(true);
    list->setSelectionMode(CEGUI::MultiColumnList::RowSingle);
    list->setUserSortControlEnabled(false);
    list->setUserColumnSizingEnabled(false);
    list->setUserColumnDraggingEnabled(false);
    list->setWantsMultiClickEvents(true);
    // Without a sort direction the list keeps rows in the order they are added, so the order
    // update sorts them into is the order on screen.
    list->setSortDirection(CEGUI::ListHeaderSegment::None);
}

// The board's fonts: the cells (a cell draws in its list's font) in the
// menus' small font, the headers in the smaller one of the console
// (data/fonts/DejaVuSans-10.font). In the menus' fonts a team list's five
// figure headers took most of its width, and the names in the rest were cut
// after six letters at 1024x768. A GUI without these fonts (a test over the
// null renderer) keeps its own.
constexpr const char* HEADER_FONT = "DejaVuSans-10";

// Needs the columns to exist already, since each column's header segment gets its font by itself.
// The fonts are asked for with isDefined first because get throws for an unknown name.
void useBoardFonts(CEGUI::MultiColumnList* list)
{
    CEGUI::FontManager& fonts = CEGUI::FontManager::getSingleton();
    if (fonts.isDefined(MenuListboxItem::SMALL_FONT))
        list->setFont(&fonts.get(MenuListboxItem::SMALL_FONT));
    if (fonts.isDefined(HEADER_FONT))
        for (unsigned c = 0; c < list->getColumnCount(); ++c)
            list->getHeaderSegmentForColumn(c).setFont(&fonts.get(HEADER_FONT));
}
} // namespace

// Virtual calls made here reach this class's versions even when a derived board is being built. A
// derived class therefore has to run its own steps in its own constructor, on top of what these
// have set up.
GUIScore::GUIScore(PuppetMasterClient* puppet_master, CEGUI::Window* parent)
    : layout_(parent, "gamescore.layout", "GUIScore is missing the root window."),
      puppet_master_(puppet_master)
{
    createWidgets();
    setupLists();
    registerInput();
    window_->hide();
    window_->setMousePassThroughEnabled(true);
}

// The registered action captures this, so it must be gone before the board is.
GUIScore::~GUIScore() { handles_.deregisterAll(); }

void GUIScore::createWidgets()
{
    window_ = child("window");
    spectator_list_ = layout_.childAs<CEGUI::MultiColumnList>("window/spectators/list");
    team_list_1_ = layout_.childAs<CEGUI::MultiColumnList>("window/list1");
    team_list_2_ = layout_.childAs<CEGUI::MultiColumnList>("window/list2");
    big_list_ = layout_.childAs<CEGUI::MultiColumnList>("window/big_list");
    team_name_1_ = child("window/teamname1");
    team_name_2_ = child("window/teamname2");
    team_score_label_1_ = child("window/label_teamscore1");
    team_score_label_2_ = child("window/label_teamscore2");
    team_score_text_1_ = child("window/text_teamscore1");
    team_score_text_2_ = child("window/text_teamscore2");
    accuracy_value_ = child("window/acc_value");
    efficiency_value_ = child("window/eff_value");
}

void GUIScore::setupLists()
{
    for (CEGUI::MultiColumnList* list : {team_list_1_, team_list_2_, big_list_})
    {
        applyListSettings(list);
        // The column's id is its index. addRow places cells by column id while the header calls go
        // by index, and both mean the same column only as long as the two agree.
        for (unsigned c = 0; c < NUM_COLUMNS; ++c)
            list->addColumn(HEADERS[c], c, CEGUI::UDim(WIDTHS[c], 0.0f));
        // setTeams shows the lists the mode needs; the spectators' list is left visible within the
        // window.
        list->hide();
    }
    applyListSettings(spectator_list_);
    spectator_list_->addColumn("Name", 0, CEGUI::UDim(0.88f, 0.0f));
    spectator_list_->addColumn("Latency", 1, CEGUI::UDim(0.119f, 0.0f));
    for (CEGUI::MultiColumnList* list : {team_list_1_, team_list_2_, big_list_, spectator_list_})
        useBoardFonts(list);
}

void GUIScore::registerInput()
{
    InputActions* actions = GameLogicClientCommon::services().input_actions;
    // Without the input service the board still works, but only through direct calls of setVisible
    // and showResult.
    if (!actions)
        return;
    actions->registerAction(
        "Show Score", [this](bool pressed) { setVisible(pressed ? 1.0f : 0.0f); }, handles_);
}

// Pure red has a luminance of 0.2126 and comes back unchanged. Yellow (1, 1, 0) has 0.9278 and is
// scaled by 0.45 / 0.9278, about 0.485, to (0.485, 0.485, 0). A near-white (0.9, 0.9, 0.95) is
// light too, but its spread of 0.05 is below MIN_HUE_SPREAD, so it turns black. Alpha is kept in
// all cases.
Color GUIScore::readableTextColour(const Color& team_colour)
{
    // Light colours vanished on the light grey of the windows and buttons:
    // a colourful one is darkened with its hue kept, while a colourless one
    // (the deathmatch team's near-white) darkened the same way read as the
    // grey of a disabled text, and takes the windows' own black instead.
    const float luminance = 0.2126f * team_colour.r_ + 0.7152f * team_colour.g_ + 0.0722f * team_colour.b_;
    if (luminance <= MAX_TEXT_LUMINANCE)
        return team_colour;
    const float spread = std::max({team_colour.r_, team_colour.g_, team_colour.b_}) -
                         std::min({team_colour.r_, team_colour.g_, team_colour.b_});
    if (spread < MIN_HUE_SPREAD)
        return Color(0.0f, 0.0f, 0.0f, team_colour.a_);
    // The division is sound because luminance is above MAX_TEXT_LUMINANCE here. The factor is
    // below 1, so no channel grows, and using one factor for all three keeps their ratios and with
    // them the hue.
    const float scale = MAX_TEXT_LUMINANCE / luminance;
    return Color(team_colour.r_ * scale, team_colour.g_ * scale, team_colour.b_ * scale, team_colour.a_);
}

// CEGUI colours a text by its four corners; the same value at each gives one flat colour.
std::string GUIScore::colourRect(const Team& team)
{
    const std::string c = readableTextColour(team.getColor()).toHexString(true);
    return "tl:" + c + " tr:" + c + " bl:" + c + " br:" + c;
}

// A team's place in the vector decides its list, and listOfTeam later uses the team id as that
// index, so the teams must come in id order and none may be null. The call can be repeated: each
// handled case sets the visibility of what the other one changes.
void GUIScore::setTeams(const std::vector<Team*>& teams)
{
    if (teams.size() == 1)
    {
        team_name_1_->setText(ScoreElement::toGuiString(teams[0]->getName()));
        team_name_1_->setProperty("TextColours", colourRect(*teams[0]));
        // With a single entry, only team id 0 finds a list.
        active_lists_.assign(1, big_list_);
        team_name_2_->hide();
        team_list_1_->hide();
        team_list_2_->hide();
        big_list_->show();
        for (CEGUI::Window* w :
             {team_score_label_1_, team_score_label_2_, team_score_text_1_, team_score_text_2_})
            w->hide();
    }
    else if (teams.size() == 2)
    {
        // Emptied first, so that a second call does not append its lists behind the old ones and
        // leave the ids pointing at those.
        active_lists_.clear();
        CEGUI::Window* names[2] = {team_name_1_, team_name_2_};
        CEGUI::MultiColumnList* lists[2] = {team_list_1_, team_list_2_};
        CEGUI::Window* labels[2] = {team_score_label_1_, team_score_label_2_};
        CEGUI::Window* texts[2] = {team_score_text_1_, team_score_text_2_};
        for (unsigned i = 0; i < 2; ++i)
        {
            const std::string colours = colourRect(*teams[i]);
            names[i]->setText(ScoreElement::toGuiString(teams[i]->getName()));
            names[i]->setProperty("TextColours", colours);
            active_lists_.push_back(lists[i]);
            labels[i]->show();
            texts[i]->show();
            labels[i]->setProperty("TextColours", colours);
            texts[i]->setProperty("TextColours", colours);
        }
        team_name_2_->show();
        team_list_1_->show();
        team_list_2_->show();
        big_list_->hide();
    }
    else
    {
        // Nothing else happens for other counts: the widgets and active_lists_ stay as the last
        // handled call left them.
        s_log << Log::warning << "GUIScore cannot handle Team size: " << teams.size() << "\n";
    }
}

// The float is a switch, not an opacity: any value but 0 shows the board.
void GUIScore::setVisible(float show)
{
    window_->setVisible(show != 0.0f);
    if (show != 0.0f)
        fitColumns();
}

// Covers hidden lists as well, so the result does not depend on which ones setTeams has put in
// use.
void GUIScore::fitColumns()
{
    // The first column holds the names and gives way; the figures' headers
    // are read whole.
    for (CEGUI::MultiColumnList* list : {team_list_1_, team_list_2_, big_list_, spectator_list_})
        fitColumnsToText(*list, 0, MIN_NAME_SHARE);
}

// The delay is in seconds: 0.0429 gives "42". Converting a negative float to unsigned would be
// undefined, so anything not above zero becomes "0".
std::string GUIScore::latencyText(const Player& player)
{
    const float ms = player.getNetworkDelay() * 1000.0f;
    return std::to_string(ms > 0.0f ? static_cast<unsigned>(ms) : 0u);
}

std::string GUIScore::nameText(const Player& player)
{
    return player.getControllable() ? player.getName() : player.getName() + "     (DEAD)";
}

void GUIScore::showResult(const std::string& text)
{
    window_->setText(ScoreElement::toGuiString(text));
    setVisible(1.0f);
}

bool GUIScore::isVisible() const { return window_->isVisible(); }

// resetList drops the rows and keeps the columns. A team list outside active_lists_ is left alone
// and is cleared by the first update after setTeams puts it in use.
void GUIScore::clearRows()
{
    spectator_list_->resetList();
    for (CEGUI::MultiColumnList* list : active_lists_)
        list->resetList();
}

void GUIScore::addRow(CEGUI::MultiColumnList* list, const std::vector<std::string>& cells, bool selected)
{
    const unsigned row = list->addRow();
    // Stops at the shorter of cells and columns, because setItem throws for a column the list
    // lacks; surplus cells are dropped and missing ones leave their columns empty.
    for (unsigned c = 0; c < cells.size() && c < list->getColumnCount(); ++c)
    {
        auto* cell = new ScoreElement(cells[c]);
        cell->setSelected(selected);
        list->setItem(cell, c, row);
    }
}

CEGUI::MultiColumnList* GUIScore::listOfTeam(const Team& team) const
{
    // Team ids come from the server; one the mode has no list for shows no
    // row rather than reaching past the lists.
    if (team.getId() >= active_lists_.size())
    {
        s_log << Log::warning << "GUIScore has no list for team " << unsigned(team.getId()) << "\n";
        return nullptr;
    }
    return active_lists_[team.getId()];
}

std::int32_t GUIScore::sortKey(const PlayerScore& record) const { return record.getScore(); }

// The level is the sum over the upgrade categories: 2 in one, 1 in another and 0 elsewhere show as
// 3.
std::vector<std::string> GUIScore::teamRow(const PlayerScore& record, const std::string& name,
                                           const std::string& latency) const
{
    unsigned level = 0;
    for (unsigned c = 0; c < NUM_UPGRADE_CATEGORIES; ++c)
        level += record.getUpgradeLevel(c);
    return {name,
            std::to_string(record.getScore()),
            std::to_string(level),
            std::to_string(record.getKills()),
            std::to_string(record.getDeaths()),
            latency};
}

// Accuracy is direct hits over hits, efficiency is kills over kills plus deaths, both cut to whole
// percents. 3 direct hits of 8 are 37.5 and show as "37%"; 3 kills and 1 death show as "75%".
// Without hits or kills the value is 0, which also avoids dividing by zero.
void GUIScore::showPercentages(const PlayerScore* record)
{
    if (!record)
    {
        accuracy_value_->setText("-");
        efficiency_value_->setText("-");
        return;
    }
    const float shots = record->getHits();
    const float hits = record->getDirectHits();
    const float kills = record->getKills();
    const float deaths = record->getDeaths();
    const float accuracy = shots > 0.0f ? hits / shots * 100.0f : 0.0f;
    const float efficiency = kills > 0.0f ? kills / (kills + deaths) * 100.0f : 0.0f;
    accuracy_value_->setText(std::to_string(static_cast<unsigned>(accuracy)) + "%");
    efficiency_value_->setText(std::to_string(static_cast<unsigned>(efficiency)) + "%");
}

void GUIScore::update(Score& score)
{
    std::vector<PlayerScore> players = score.getPlayerScores();
    clearRows();
    // The comparison must stay strict, as std::sort requires; with >= equal players would break
    // it. Players with equal keys come out in no particular order.
    std::sort(players.begin(), players.end(),
              [this](const PlayerScore& a, const PlayerScore& b) { return sortKey(a) > sortKey(b); });
    // Without a manager or local player no row is highlighted and the percentages keep their last
    // text.
    const Player* local_player = puppet_master_ ? puppet_master_->getLocalPlayer() : nullptr;
    for (const PlayerScore& record : players)
    {
        const Player* player = record.getPlayer();
        // Besides guarding the calls below, this keeps a record without a player from matching a
        // null local_player.
        if (!player)
            continue;
        const bool local = player == local_player;
        const std::string latency = latencyText(*player);
        if (const Team* team = record.getTeam())
        {
            // Done before the list is looked up, so the percentages are right even if the team has
            // no list and its row is left out.
            if (local)
                showPercentages(&record);
            if (CEGUI::MultiColumnList* list = listOfTeam(*team))
                addRow(list, teamRow(record, nameText(*player), latency), local);
        }
        else
        {
            if (local)
                showPercentages(nullptr);
            // Spectators get the plain name, without the mark nameText would add.
            addRow(spectator_list_, {player->getName(), latency}, local);
        }
    }
    CEGUI::Window* texts[2] = {team_score_text_1_, team_score_text_2_};
    // Bounded by the two texts there are. With one team the first text is still written, though
    // setTeams has hidden it.
    for (unsigned i = 0; i < score.getNumTeams() && i < 2; ++i)
        if (TeamScore* team = score.getTeamScore(std::uint8_t(i)))
            texts[i]->setText(std::to_string(team->getScore()));
    // Last, because the widths depend on the cells just added.
    fitColumns();
}
