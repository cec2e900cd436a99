/*
 * Runs soccer on the client on top of the common game logic, with two teams whose index in teams_
 * is the team number the server sends. Tanks and ball get collision callbacks as they are added,
 * which together decide which body reacts when a claw touches the ball. Match results and goals
 * arrive through executeModeCommand, the closing statistics through showMatchStatistics, which
 * fills the summary page. That page can outlive its level: the destructor parks it with the game
 * services, and createGui of the next logic picks it up and marks it with summary_of_last_level_.
 */
#include "modes/GameLogicClientSoccer.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>
#include <vector>

#include "Assert.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "replication/PuppetMasterClient.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeGeom.h"
#include "physics/OdeRigidBody.h"
#include "ranking/StatisticsSoccer.h"
#include "rules/GameCommands.h"
#include "rules/PlayerScore.h"
#include "rules/SoccerEquipment.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "weapons/WeaponSystem.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameLogicClient, GameLogicClientSoccer>
    registrar("GameLogicClientSoccer");

// The order matters: entry 0 sets up teams_[0] and entry 1 teams_[1], and the match result indexes
// teams_ with the server's team number.
const char* const TEAM_SECTIONS[2] = {"team_soccer_blue", "team_soccer_red"};
const char* const BALL_NAME = "soccerball";
const Color YELLOW(1.0f, 1.0f, 0.0f, 1.0f);
const char* const SKILL_TITLE = "Skill";
const char* const SKILL_CHANGE_TITLE = " + / - ";
const char* const GOALS_TITLE = "Goals";

std::string fixed2(float value, bool sign = false)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << (sign ? std::showpos : std::noshowpos) << value;
    return text.str();
}

// Zero counts as negative, so there are just two sides to compare.
float sign(float v) { return v > 0.0f ? 1.0f : -1.0f; }
} // namespace

GameLogicClientSoccer::GameLogicClientSoccer() = default;

// The server loads the level again a few seconds after a match: a summary
// the player still reads then waits with the game task for the next level's
// logic instead of vanishing with this one.
GameLogicClientSoccer::~GameLogicClientSoccer()
{
    // The page is handed on only if there is a place to keep it and the player still has it open;
    // otherwise it is destroyed with this object.
    std::unique_ptr<MatchSummary>* waiting = services().waiting_match_summary;
    if (!waiting || !summary_ || !summary_->isVisible())
        return;
    // A handler set by onRequestReady captures this object, so it must be gone before the page
    // outlives it.
    summary_->setClosedHandler(nullptr);
    *waiting = std::move(summary_);
}

void GameLogicClientSoccer::setPuppetMaster(PuppetMasterClient* puppet_master)
{
    GameLogicClientCommon::setPuppetMaster(puppet_master);
    setUpTeams({&teams_[0], &teams_[1]}, {TEAM_SECTIONS[0], TEAM_SECTIONS[1]});
}

void GameLogicClientSoccer::addPlayer(Player* player)
{
    GameLogicClientCommon::addPlayer(player);
    // A joining client is handed the tanks already in play before the
    // server's equipment command for their players: the server's own choice
    // for every soccer player keeps those tanks from being fitted with
    // weapons their model has no place for.
    PlayerScore* score = getScore().getPlayerScore(player->getAddress());
    // Without a score entry there is nothing to hold the equipment, and the player is left as the
    // base class added it.
    if (!score)
        return;
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        score->setEquipment(slot, SOCCER_EQUIPMENT[slot]);
}

bool GameLogicClientSoccer::handleInput(PlayerInput* input) { return handleInputJoinedRespawn(input); }

void GameLogicClientSoccer::createHud() { GameLogicClientCommon::createHud("hud_tank_soccer.xml"); }

void GameLogicClientSoccer::createGui()
{
    createScreens(true);
    summary_.reset();
    summary_of_last_level_ = false;
    // Two summaries cannot share the game task's window: a waiting one is
    // taken over while the player still reads it, a fresh one made for this
    // level's match when it ends.
    std::unique_ptr<MatchSummary>* waiting = services().waiting_match_summary;
    // A waiting page that is no longer visible has been read; dropping it here leads to the branch
    // that creates a fresh one.
    if (waiting && *waiting && !(*waiting)->isVisible())
        waiting->reset();
    if (waiting && *waiting)
    {
        summary_ = std::move(*waiting);
        summary_of_last_level_ = true;
        summary_->setVisible(1.0f);
    }
    else if (services().create_match_summary)
        summary_ = services().create_match_summary(getPuppetMaster());
}

void GameLogicClientSoccer::onRequestReady()
{
    // The team choice waits until the player has closed the last match's
    // summary.
    if (summary_of_last_level_ && summary_ && summary_->isVisible())
    {
        summary_->setClosedHandler([this] {
            summary_->setClosedHandler(nullptr);
            showTeamSelection();
        });
        return;
    }
    showTeamSelection();
}

void GameLogicClientSoccer::onLocalControllableAssigned()
{
    GameLogicClientCommon::onLocalControllableAssigned();
    // The player plays the next match: the last one's page has had its time.
    if (summary_of_last_level_ && summary_)
    {
        // The handler is cleared before the page is hidden, so hiding it cannot open the team
        // selection for a player who already has a tank. The flag stays set, which makes
        // showMatchStatistics replace this page with a new one.
        summary_->setClosedHandler(nullptr);
        summary_->setVisible(0.0f);
    }
}

void GameLogicClientSoccer::onTeamAssigned(Player* player) { onTeamAssignedToTeam(player); }

void GameLogicClientSoccer::onGameObjectAdded(GameObject* object)
{
    GameLogicClientCommon::onGameObjectAdded(object);
    auto* body = dynamic_cast<RigidBody*>(object);
    OMBREL_ASSERT(body);
    if (!body)
        return;
    if (body->getType() == "Tank")
    {
        // Target and proxy are separate bodies and either may be missing, so the same callback
        // goes to the geoms named "claw" of each one present.
        auto claw = [this](const physics::CollisionInfo& info) { return onClawCollision(info); };
        if (body->getTarget())
            body->getTarget()->setCollisionCallback(claw, "claw");
        if (body->getProxy())
            body->getProxy()->setCollisionCallback(claw, "claw");
    }
    else if (body->getType() == "SoccerBall" && body->getProxy())
    {
        body->getProxy()->setCollisionCallback(
            [](const physics::CollisionInfo&) {
                // This is the ball's half of the rule: the ball itself takes the contact, while
                // onClawCollision answers for the tank's side by naming the other body.
                return physics::ContactGenerationWrapper(physics::CG_OWN_BODY);
            },
            "ball");
    }
}

// Decides in the tank's own coordinates, so the answer does not depend on where the tank stands or
// faces. geom1 is the claw, with the tank as its user data, and geom2 is whatever touched it;
// anything but the ball makes no contact.
physics::ContactGenerationWrapper GameLogicClientSoccer::onClawCollision(const physics::CollisionInfo& info)
{
    if (!info.geom2 || info.geom2->getName() != "ball")
        return physics::CG_NONE;
    RigidBody* tank = info.geom1 ? info.geom1->getUserData() : nullptr;
    OMBREL_ASSERT(tank);
    if (!tank)
        return physics::CG_NONE;
    Matrix inverse;
    tank->getTransform(false).getInverse(inverse);
    const Vector p = inverse.transformPoint(info.pos);
    const Vector n = inverse.transformVector(info.normal);
    // The contact is dropped when the normal points mainly sideways and against the side the
    // contact lies on. With p.x_ = 0.5, a normal of (-0.9, 0.1, 0.2) gives CG_NONE, while (0.9,
    // 0.1, 0.2) has matching signs and (0.1, 0.0, 0.9) is not mainly sideways, so both of those
    // move the ball.
    if (std::fabs(n.x_) > std::fabs(n.y_) && std::fabs(n.x_) > std::fabs(n.z_) && sign(p.x_) != sign(n.x_))
        return physics::CG_NONE;
    return physics::CG_OTHER_BODY;
}

void GameLogicClientSoccer::addMinimapIcon(RigidBody* body, bool)
{
    TankHud* hud = getTankHud();
    if (!hud)
        return;
    // Removing the icon first makes repeated calls harmless and also takes a tank off the map once
    // the local player has no team.
    hud->removeIcon(body);
    if (body->getName() == BALL_NAME)
        hud->addIcon(body, std::string(BALL_NAME) + ".dds");
    // Spectators see the ball but no tanks; players in a team see the tanks of both sides,
    // whatever the revealed argument says.
    if (!getScore().getPlayerTeam(getPuppetMaster()->getLocalPlayer()->getAddress()))
        return;
    if (body->getType() == "Tank")
        hud->addIcon(body, "tank_" + body->getName() + ".dds");
}

void GameLogicClientSoccer::onLocalTankLost(Player* killer)
{
    viewKiller(killer ? killer->getControllable() : nullptr,
               getPuppetMaster()->getLocalPlayer()->getControllable());
    // The countdown is started and the respawn request goes out at once, without waiting for input
    // from the player.
    startRespawnCounter();
    sendRespawnRequest(0);
}

// Returns false for a command soccer does not handle, so the caller can tell it was not consumed.
bool GameLogicClientSoccer::executeModeCommand(std::uint8_t type, udpeer::BitStream& payload)
{
    if (type == game_command::GSC_MATCH_RESULT)
        onMatchResult(payload);
    else if (type == game_command::GSC_GOAL)
        onGoal(payload);
    else
        return false;
    return true;
}

void GameLogicClientSoccer::onMatchResult(udpeer::BitStream& payload)
{
    const std::uint8_t own = getScore().getTeamId(getPuppetMaster()->getLocalPlayer()->getAddress());
    game_command::WinnerTeam result;
    result.read(payload);
    // teams_ has two entries and is indexed with this number below, so anything but 0, 1 or the
    // draw value is refused before the match is ended.
    if (result.team != INVALID_TEAM_ID && result.team > 1)
        throw Exception() << "match result: soccer has no team " << unsigned(result.team);
    if (!admitMatchResult())
        return;
    endMatch();
    std::string text;
    // The draw is tested first because a spectator's own team is INVALID_TEAM_ID as well and would
    // otherwise match it as the winner.
    if (result.team == INVALID_TEAM_ID)
        text = "Round draw.";
    else if (own == INVALID_TEAM_ID)
        text = " " + teams_[result.team].getName() + " wins.";
    else if (own == result.team)
        text = "Congratulations! You are the winner!";
    else
        text = "You have lost the match.";
    announceResult(text);
    getCamera().setMode(SpectatorCamera::SCM_TRACKING, false);
}

void GameLogicClientSoccer::onGoal(udpeer::BitStream& payload)
{
    game_command::Goal goal;
    goal.read(payload);
    Team* team = getScore().getTeam(goal.team);
    if (!team)
        throw Exception() << "goal: soccer has no team " << unsigned(goal.team);
    std::string text = team->getName() + " scored! ";
    PuppetMasterClient* puppet_master = getPuppetMaster();
    Player* last = puppet_master->getPlayer(goal.shooter);
    Player* previous = puppet_master->getPlayer(goal.assistant);
    // The kind decides which of the two addresses gets the credit. Kind 0 names the shooter and
    // the assistant, as in "Goal: A Assist: B"; kind 1 charges the shooter with an own goal; kind
    // 2 credits the goal to the assistant address. A player who cannot be found is left out, and
    // an unknown kind leaves just the team's line.
    switch (goal.kind)
    {
    case 0:
        if (last)
            text += "Goal: " + last->getName() + " ";
        if (previous)
            text += "Assist: " + previous->getName() + " ";
        break;
    case 1:
        if (last)
            text += "Own Goal: " + last->getName() + " ";
        break;
    case 2:
        if (previous)
            text += "Goal: " + previous->getName() + " ";
        break;
    default:
        break;
    }
    addHudMessage(text, YELLOW);
    if (services().create_effect)
        services().create_effect("soccer_goal", goal.ball_position, Vector(0.0f, 1.0f, 0.0f), -1.0f);
    // Each goal cools all weapons of the local tank, whichever team scored. The cast yields null
    // when the player has no tank, and single weapon entries may be null too.
    if (auto* tank = dynamic_cast<Tank*>(puppet_master->getLocalPlayer()->getControllable()))
        for (WeaponSystem* weapon : tank->getWeaponSystems())
            if (weapon)
                weapon->setHeat(0.0f);
}

// Reads the statistics and then the player list, in that order, from the same payload. The
// statistics know players by ranking id only, so the list is turned into a map from that id to the
// network address, which leads to the name and to the local player's row.
void GameLogicClientSoccer::showMatchStatistics(udpeer::BitStream& payload)
{
    network::ranking::StatisticsSoccer statistics;
    if (!statistics.read(payload))
        throw Exception("match statistics: the soccer statistics are cut short");
    game_command::StatisticsPlayers players;
    players.read(payload);
    std::map<std::uint32_t, udpeer::SystemAddress> addresses;
    for (const auto& entry : players.entries)
        addresses[entry.ranking_id] = entry.player;
    if (summary_of_last_level_)
    {
        // This level's own match ended: the last level's page makes room.
        summary_.reset();
        summary_of_last_level_ = false;
        if (services().create_match_summary)
            summary_ = services().create_match_summary(getPuppetMaster());
    }
    if (!summary_)
        return;

    // Both values are blue's share between the teams, and red gets the rest: a possession of 0.625
    // is shown as "62.50 % : 37.50 %".
    const float possession = statistics.getBallPossession();
    const float distribution = statistics.getMatchDistribution();
    const std::string right = std::to_string(unsigned(statistics.getBlueGoals())) + ":" +
                              std::to_string(unsigned(statistics.getRedGoals())) + "\n\n" +
                              fixed2(possession * 100.0f) + " % : " + fixed2((1.0f - possession) * 100.0f) +
                              " %\n\n" + fixed2(distribution * 100.0f) +
                              " % : " + fixed2((1.0f - distribution) * 100.0f) + " %\n";
    summary_->setTexts("Goals (Blue/Red):\n\nBall possession:\n\nMatch distribution:", right);
    // No player entries means there are no skills to show, so the page lists goals from the local
    // score instead.
    if (statistics.getPlayerStats().empty())
    {
        summary_->setColumnTitles(GOALS_TITLE, "");
        addRowsFromScore();
    }
    else
    {
        summary_->setColumnTitles(SKILL_TITLE, SKILL_CHANGE_TITLE);
        const udpeer::SystemAddress& local = getPuppetMaster()->getLocalPlayer()->getAddress();
        for (const auto& [id, values] : statistics.getPlayerStats())
        {
            const auto found = addresses.find(id);
            // An id missing from the list falls back to the unassigned address, and a row is added
            // only if a player is found for the address.
            const udpeer::SystemAddress address =
                found == addresses.end() ? udpeer::UNASSIGNED : found->second;
            Player* player = getPuppetMaster()->getPlayer(address);
            if (!player)
                continue;
            summary_->addRow(player->getName(), fixed2(values.first), fixed2(values.second, true),
                             address == local);
        }
    }
    summary_->setVisible(1.0f);
}

// Needs summary_ to be set, which the caller has checked.
void GameLogicClientSoccer::addRowsFromScore()
{
    std::vector<PlayerScore> players;
    // Entries without a team or player are dropped here, because the sort and the row loop
    // dereference both without asking.
    for (const PlayerScore& score : getScore().getPlayerScores())
        if (score.getTeam() && score.getPlayer())
            players.push_back(score);
    // Sorts by team number, then by goals from high to low: team 0 with 1 and 3 goals and team 1
    // with 5 give the rows 3, 1, 5. Players with equal goals keep their order from the score.
    std::stable_sort(players.begin(), players.end(), [](const PlayerScore& a, const PlayerScore& b) {
        if (a.getTeam()->getId() != b.getTeam()->getId())
            return a.getTeam()->getId() < b.getTeam()->getId();
        return a.getGoals() > b.getGoals();
    });
    const udpeer::SystemAddress& local = getPuppetMaster()->getLocalPlayer()->getAddress();
    for (const PlayerScore& score : players)
    {
        const Player& player = *score.getPlayer();
        summary_->addRow(player.getName(), std::to_string(score.getGoals()), "",
                         player.getAddress() == local);
    }
}
