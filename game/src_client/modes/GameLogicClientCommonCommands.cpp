// The game-mode commands of the server (types 0 to 9) and the player's
// requests (custom client command types 0 to 4).

#include "modes/GameLogicClientCommon.h"

#include <cstdlib>

#include "Assert.h"
#include "logic/ClientHud.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "ParameterManager.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "LogText.h"
#include "replication/PuppetMasterClient.h"
#include "players/RemotePlayer.h"
#include "network/ClientToServerCommands.h"
#include "rules/GameCommands.h"
#include "rules/Team.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"

namespace
{
// White is for kill messages, red for the flooding notice, green for the upgrade help and yellow
// for team messages.
const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const Color RED(1.0f, 0.0f, 0.0f, 1.0f);
const Color GREEN(0.0f, 1.0f, 0.0f, 1.0f);
const Color YELLOW(1.0f, 1.0f, 0.0f, 1.0f);

// Handed to flashIcon when a teammate asks for assistance; an acknowledgement flashes nothing.
constexpr float TEAM_MESSAGE_FLASH_SECONDS = 3.0f;

// The tag goes between two names, or after "committed suicide", so it brings its own blanks: kind
// 8 gives "A (MG) B". Kinds without a tag, such as 0, 1 or 13, still yield one blank, which keeps
// the names apart. These numbers are not the hit kinds: the machine gun is 5 in hitReaction.
std::string killTag(std::uint32_t kind)
{
    switch (kind)
    {
    case 2:
        return " (SC) ";
    case 3:
        return " (AP) ";
    case 4:
        return " (HI) ";
    case 5:
        return " (SOC) ";
    case 6:
        return " (Mine) ";
    case 7:
        return " (Missile) ";
    case 8:
        return " (MG) ";
    case 9:
        return " (Flame) ";
    case 10:
        return " (Laser) ";
    case 11:
        return " (Collision) ";
    case 12:
        return " (Explosion) ";
    default:
        return " ";
    }
}

// The hits that light the shooter's hit feedback: the cannons' (kinds 0 to
// 2) and those of the instant-hit weapons that deal damage (5 machine gun, 6
// flamethrower, 7 laser), whose hit messages each client makes itself; the
// tractor beam (8) only pulls.
bool lightsHitFeedback(std::uint8_t hit_kind)
{
    return hit_kind <= game_command::HK_SPLASH || (hit_kind >= 5 && hit_kind <= 7);
}

// The two pointers are independent, and handleHit tests them one by one: an indirect hit on a tank
// has a sound but no effect. They point to string literals, so nobody owns or frees them.
struct HitReaction
{
    const char* sound;  // parameter key, or null
    const char* effect; // effect name, or null
};

// By hit kind and target kind (0 other, 1 tank, 3 water); kinds 4 and target
// 2 have no reaction.
HitReaction hitReaction(std::uint8_t hit_kind, std::uint8_t target_kind)
{
    // Turns the target kind into a column of the table: 1 becomes 0, 0 becomes 1 and 3 becomes 2.
    // Other values become -1 and leave before the table is indexed.
    const int target = target_kind == 1 ? 0 : target_kind == 0 ? 1 : target_kind == 3 ? 2 : -1;
    if (target < 0)
        return {nullptr, nullptr};
    // The row number is the hit kind, so the order of the rows matters, and a new kind needs both
    // a row here and a higher bound below. Hit kind 5 on target kind 3 reads table[5][2]:
    // "sfx.mg_hit_water" with "machine_gun_hit_water".
    static const HitReaction table[9][3] = {
        // tank, other, water
        {{"sfx.projectile_hit_tank", "projectile_hit_tank"},
         {"sfx.projectile_hit_other", "projectile_hit_other"},
         {"sfx.projectile_hit_other", "projectile_hit_water"}},
        {{"sfx.projectile_hit_tank", "projectile_splash_hit_tank"},
         {"sfx.projectile_hit_other", "projectile_splash_hit_other"},
         {"sfx.projectile_hit_other", "projectile_hit_water"}},
        {{"sfx.projectile_indirect_hit_tank", nullptr}, {nullptr, nullptr}, {nullptr, nullptr}},
        {{"sfx.mine_explosion", "mine_hit_tank"},
         {"sfx.mine_explosion", "mine_hit_other"},
         {nullptr, nullptr}},
        {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}},
        {{"sfx.mg_hit_tank", "machine_gun_hit_tank"},
         {"sfx.mg_hit_other", "machine_gun_hit_other"},
         {"sfx.mg_hit_water", "machine_gun_hit_water"}},
        {{"sfx.flamethrower_hit", "flamethrower_hit"},
         {"sfx.flamethrower_hit", "flamethrower_hit"},
         {"sfx.water_boil", "projectile_hit_water"}},
        {{"sfx.flamethrower_hit", "laser_hit"},
         {"sfx.flamethrower_hit", "laser_hit"},
         {"sfx.water_boil", "projectile_hit_water"}},
        {{"sfx.flamethrower_hit", "tractor_hit"},
         {"sfx.flamethrower_hit", "tractor_hit"},
         {"sfx.water_boil", "projectile_hit_water"}}};
    // The kind comes from the server as a byte and can be as high as 255, while the table ends at
    // row 8.
    if (hit_kind >= 9)
        return {nullptr, nullptr};
    return table[hit_kind][target];
}
} // namespace

// ---- requests -------------------------------------------------------------------------

void GameLogicClientCommon::sendRequest(std::uint8_t type, const udpeer::BitStream& payload)
{
    // Without a puppet master or its interface the request is logged and dropped, not kept for
    // later. The callers get no result back, so what they do after this call happens in both
    // cases.
    udpeer::Peer* peer = puppet_master_ ? puppet_master_->getInterface() : nullptr;
    if (!peer)
    {
        s_log << Log::error << "GameLogicClientCommon: no connection to send request " << unsigned(type)
              << " on.\n";
        return;
    }
    network::CustomClientCmd command(type, payload);
    command.send(peer);
}

// INVALID_TEAM_ID is let through although it is no index, since it asks for no team at all. With
// two teams, 0, 1 and INVALID_TEAM_ID are sent and 2 is silently dropped. The score does not
// change here; that waits for the server's answer in handleTeamAssignment.
void GameLogicClientCommon::sendTeamChangeRequest(std::uint8_t team)
{
    if (team >= score_.getNumTeams() && team != INVALID_TEAM_ID)
        return;
    game_command::TeamChangeRequest request;
    request.player = getLocalPlayer()->getAddress();
    request.team = team;
    udpeer::BitStream payload;
    request.write(payload);
    sendRequest(game_command::GCC_TEAM_CHANGE, payload);
    respawn_requested_ = false;
    // True only when the wanted team differs from the present one. onKill reads the flag to leave
    // out the suicide message for a tank given up by the change; asking for the team one is
    // already in must not hide a real suicide.
    team_change_requested_ = team != score_.getTeamId(getLocalPlayer()->getAddress());
}

// Checks locally and asks the server, but changes neither level nor points: those follow in
// handleUpgradeAccepted. True means that the request passed the checks here, not that the upgrade
// was granted.
bool GameLogicClientCommon::requestUpgrade(std::uint8_t category)
{
    PlayerScore* player_score = score_.getPlayerScore(getLocalPlayer()->getAddress());
    OMBREL_ASSERT(player_score);
    // The category is compared with its limit before canUpgrade gets it, so the order of these
    // conditions matters.
    if (!player_score || category >= NUM_UPGRADE_CATEGORIES || !player_score->canUpgrade(category))
        return false;
    game_command::UpgradeRequest request;
    request.player = getLocalPlayer()->getAddress();
    request.category = category;
    udpeer::BitStream payload;
    request.write(payload);
    sendRequest(game_command::GCC_UPGRADE, payload);
    return true;
}

// While respawn requests are blocked the call does nothing, and respawn_requested_ keeps its
// value.
void GameLogicClientCommon::sendRespawnRequest(std::uint8_t spawn)
{
    if (respawn_requests_blocked_)
        return;
    game_command::RespawnRequest request;
    request.player = getLocalPlayer()->getAddress();
    // The spawn travels in the field called stage.
    request.stage = spawn;
    udpeer::BitStream payload;
    request.write(payload);
    sendRequest(game_command::GCC_RESPAWN, payload);
    respawn_requested_ = true;
}

// The flood check comes first, so a player who posts too fast is told so even without a tank. A
// missing tank, by contrast, ends the call without a word.
void GameLogicClientCommon::sendTeamMessage(std::uint32_t message)
{
    LocalPlayer* local = getLocalPlayer();
    if (!local->mayPost())
    {
        puppet_master_->getHud()->addChatLine("Blocked due to flooding.", RED);
        return;
    }
    // The receiving side has the same rule: handleTeamMessage drops a message whose sender has no
    // controllable.
    if (!local->getControllable())
        return;
    game_command::TeamMessageRequest request;
    request.player = local->getAddress();
    request.message = message;
    udpeer::BitStream payload;
    request.write(payload);
    sendRequest(game_command::GCC_TEAM_MESSAGE, payload);
    // Counted after sending, so messages refused above do not add to the count that mayPost judges
    // by.
    local->addMessage();
}

// Expects exactly one choice for each slot, with the slot as index; a vector of another size is
// not sent, as the loop below would read past its end or leave choices out. The player's stored
// equipment stays as it is until the server's command reaches handleEquipment.
void GameLogicClientCommon::sendEquipment(const std::vector<std::uint8_t>& equipment)
{
    PlayerScore* player_score = score_.getPlayerScore(getLocalPlayer()->getAddress());
    OMBREL_ASSERT(player_score);
    OMBREL_ASSERT(equipment.size() == NUM_EQUIPMENT_SLOTS);
    if (!player_score || equipment.size() != NUM_EQUIPMENT_SLOTS)
        return;
    game_command::EquipmentRequest request;
    request.player = getLocalPlayer()->getAddress();
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        request.choices[slot] = equipment[slot];
    udpeer::BitStream payload;
    request.write(payload);
    sendRequest(game_command::GCC_EQUIPMENT, payload);
}

// ---- the server's commands ------------------------------------------------------------

void GameLogicClientCommon::executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload)
{
    // A command that ends early or carries a value out of its range is
    // dropped whole with its reason; the game goes on.
    try
    {
        // The particular game mode sees the command first. When it returns true the command is
        // done, so a mode can add types of its own or take over one of those below.
        if (executeModeCommand(type, payload))
            return;
        // The handlers in this file read their whole command before they act on it. A payload that
        // ends early therefore throws while the score, the players and the HUD are still
        // untouched.
        switch (type)
        {
        case game_command::GSC_HIT:
            handleHit(payload);
            break;
        case game_command::GSC_SCORE:
            handleScore(payload);
            break;
        case game_command::GSC_LATENCIES:
            handleLatencies(payload);
            break;
        case game_command::GSC_TEAM:
            handleTeamAssignment(payload);
            break;
        case game_command::GSC_KILL:
            handleKill(payload);
            break;
        case game_command::GSC_UPGRADE_LEVEL:
            handleUpgradeAccepted(payload);
            break;
        case game_command::GSC_EQUIPMENT:
            handleEquipment(payload);
            break;
        case game_command::GSC_TEAM_MESSAGE:
            handleTeamMessage(payload);
            break;
        case game_command::GSC_TEXT:
            handleHudMessage(payload);
            break;
        case game_command::GSC_STATISTICS:
            showMatchStatistics(payload);
            break;
        default:
            // The command is dropped either way; admitComplaint decides only whether the log gets
            // a line about it. The other complaints about the server's commands work alike.
            if (admitComplaint())
                s_log << Log::warning << "Unknown game logic command type: " << unsigned(type) << "\n";
            break;
        }
    }
    catch (Exception& e)
    {
        if (admitComplaint())
            s_log << Log::warning << "Dropping game logic command " << unsigned(type) << ": "
                  << e.getMessage() << "\n";
    }
}

// A hit on a tank may concern the local player as victim, who gets markers, or as shooter, who
// gets feedback. The sound and the effect at the place of the hit follow for everybody, whoever
// was involved.
void GameLogicClientCommon::handleHit(udpeer::BitStream& payload)
{
    game_command::Hit hit;
    hit.read(payload);
    if (hit.target_kind == game_command::TK_TANK)
    {
        Player* shooter = findPlayer(hit.attacker);
        Player* victim = findPlayer(hit.victim);
        if (hud_ && isLocal(hit.victim))
        {
            // The markers should point at the shooter, so his tank's position replaces that of the
            // hit. A mine keeps the place of the hit, because whoever laid it may be somewhere
            // else by now; so does a hit whose shooter is unknown or has no tank.
            Vector source = hit.position;
            if (shooter && shooter->getControllable() && hit.hit_kind != game_command::HK_MINE)
                source = shooter->getControllable()->getPosition();
            hud_->showHitMarkers(source);
        }
        // Hitting oneself gives no feedback, nor does a victim who is unknown or no longer has a
        // tank.
        if (hud_ && isLocal(hit.attacker) && victim && victim != getLocalPlayer() &&
            victim->getControllable() && lightsHitFeedback(hit.hit_kind))
            hud_->showHitFeedback();
    }

    const HitReaction reaction = hitReaction(hit.hit_kind, hit.target_kind);
    if (reaction.sound && services().play_sound)
    {
        std::string name;
        try
        {
            // This key holds a list of names where the others hold a single one, so it has to be
            // fetched as another type. Wrapping the pointer in a std::string compares the text and
            // not the addresses.
            if (std::string(reaction.sound) == "sfx.mg_hit_tank")
            {
                // A list of names, one taken at random each time; an empty
                // list plays nothing.
                const auto& names =
                    *GlobalParameters::instance().get<std::vector<std::string>>(reaction.sound);
                if (!names.empty())
                    name = names[std::size_t(std::rand()) % names.size()];
            }
            else
                name = *GlobalParameters::instance().get<std::string>(reaction.sound);
        }
        catch (Exception& e)
        {
            // A missing parameter costs only the sound: the name stays empty, the test below skips
            // the call, and the visual effect is still created.
            s_log << Log::debugClass('s') << "No hit sound: " << e.getMessage() << "\n";
        }
        if (!name.empty())
            services().play_sound(name, hit.position, 1.0f, -1.0f);
    }
    if (reaction.effect && services().create_effect)
        services().create_effect(reaction.effect, hit.position, hit.normal, -1.0f);
}

// Updates one player's numbers, if the line has a player block, and then the team scores and the
// time left. Reading needs the number of teams, as the line holds a score for each. An unknown
// player drops the whole line, team scores and time included.
void GameLogicClientCommon::handleScore(udpeer::BitStream& payload)
{
    game_command::ScoreLine line;
    line.read(payload, score_.getNumTeams());

    if (line.hasPlayerBlock())
    {
        PlayerScore* player_score = score_.getPlayerScore(line.player);
        if (!player_score)
        {
            if (admitComplaint())
                s_log << Log::warning << "Received score for nonexisting player " << line.player << "\n";
            return;
        }
        // The points and the possible upgrades are noted before the setters overwrite them,
        // because the messages below depend on the difference. Going from 1 point to 3 appends "
        // (+2 UP)".
        const std::uint16_t points_before = player_score->getUpgradePoints();
        bool could_upgrade[NUM_UPGRADE_CATEGORIES];
        bool any_could = false;
        bool any_active = false;
        for (unsigned c = 0; c < NUM_UPGRADE_CATEGORIES; ++c)
        {
            could_upgrade[c] = player_score->canUpgrade(c);
            any_could = any_could || could_upgrade[c];
            any_active = any_active || player_score->getUpgradeLevel(c) > 0;
        }
        // The field is unsigned but a score can be negative: the cast turns 65535 into -1.
        player_score->setScore(std::int16_t(line.fields[0]));
        player_score->setKills(line.fields[1]);
        player_score->setDeaths(line.fields[2]);
        player_score->setGoals(line.fields[3]);
        player_score->setAssists(line.fields[4]);
        player_score->setHits(line.fields[5]);
        player_score->setDirectHits(line.fields[6]);
        player_score->setUpgradePoints(line.fields[7]);

        // The lines of other players change only the numbers; sounds and hints are for the local
        // player's own.
        if (isLocal(line.player))
        {
            // The line that earned the points (a kill, a goal) says how many;
            // before the upgrade help, which would otherwise carry them.
            if (player_score->getUpgradePoints() > points_before)
                appendHudMessage(" (+" + std::to_string(player_score->getUpgradePoints() - points_before) +
                                 " UP)");
            // Looks for a category that has just become upgradable, and leaves at the first one
            // found. Two categories opening with the same line thus play the sound once and show
            // the help once.
            for (unsigned c = 0; c < NUM_UPGRADE_CATEGORIES; ++c)
            {
                if (!player_score->canUpgrade(c) || could_upgrade[c])
                    continue;
                playListenerSound("sfx.upgrade_available");
                // The full help is for a player who had nothing to choose before this line and has
                // no upgrade yet. Anyone further on hears only the sound.
                if (!any_could && !any_active)
                {
                    try
                    {
                        // All four key names are fetched before the first message is added. If one
                        // of them throws, no half of the help is left on the HUD.
                        const std::string screen = keyName("Show Upgrade Screen");
                        const std::string weapons = keyName("Upgrade Weapons");
                        const std::string armor = keyName("Upgrade Armor");
                        const std::string speed = keyName("Upgrade Speed");
                        addHudMessage("Upgrade available!", GREEN);
                        addHudMessage("Press '" + screen + "' to display the upgrade screen,", GREEN);
                        addHudMessage("or press '" + weapons + "', '" + armor + "' or '" + speed +
                                          "' to upgrade directly.",
                                      GREEN);
                    }
                    catch (Exception&)
                    {
                        // Without a bound key the help would name none.
                    }
                }
                break;
            }
        }
    }

    // Uses the same team count that was given to read, so the index stays within the scores that
    // came with the line. In a mode without teams the loop does not run.
    for (unsigned team = 0; team < score_.getNumTeams(); ++team)
        score_.getTeamScore(std::uint8_t(team))->setScore(line.team_scores[team]);
    score_.setTimeLeft(line.time_left);
    // Refreshed last, so that the screens show the new player, team and time values together; a
    // line without a player block gets here too.
    updateScoreScreen();
    if (screens_)
        screens_->updateUpgrades(score_);
}

// Entries for players not known here are skipped without a complaint, and the rest still count. A
// negative delay, say -0.5, is stored as 0.
void GameLogicClientCommon::handleLatencies(udpeer::BitStream& payload)
{
    game_command::Latencies latencies;
    latencies.read(payload);
    for (const auto& entry : latencies.entries)
        if (Player* player = findPlayer(entry.player))
            player->setNetworkDelay(entry.delay < 0.0f ? 0.0f : entry.delay);
    updateScoreScreen();
}

// Both checks come before the first change, so a refused assignment leaves the score, the camera
// and the icons alone.
void GameLogicClientCommon::handleTeamAssignment(udpeer::BitStream& payload)
{
    game_command::TeamAssignment assignment;
    assignment.read(payload);
    // A team the mode does not have is no team at all.
    if (assignment.team != INVALID_TEAM_ID && assignment.team >= score_.getNumTeams())
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring teamAssignment of " << assignment.player << " to the team "
                  << unsigned(assignment.team) << ", which this game mode does not have\n";
        return;
    }
    // The score's players are the connection's: a player either lacks is
    // unknown.
    Player* player = findPlayer(assignment.player);
    if (!player || !score_.getPlayerScore(assignment.player))
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring teamAssignment for unknown player " << assignment.player
                  << "\n";
        return;
    }
    // Has to come before the steps below: the camera test asks for the player's new team, and the
    // visuals and minimap icons are refreshed after the change.
    score_.assignToTeam(assignment.player, assignment.team);
    updateScoreScreen();

    // A remote player who now has no team is no longer worth following, so a camera tracking him
    // moves on to the next player. The local player's own assignment does not move it here.
    if (player != getLocalPlayer() && !score_.getPlayerTeam(assignment.player) &&
        camera_.getTrackedAddress() == assignment.player)
        camera_.trackNextPlayer(true);
    onTeamAssigned(player);
    updatePlayerVisual(player);
    refreshMinimapIcons();
}

// The first address is the killer, or UNASSIGNED when there was no attacker, and the second is the
// victim.
void GameLogicClientCommon::handleKill(udpeer::BitStream& payload)
{
    game_command::Kill kill;
    kill.read(payload);
    onKill(kill.first, kill.second, kill.kind, kill.assist);
}

// Words the kill from one of three views: the local player as killer, as victim, or as onlooker.
// The message stays empty when there is nothing to show, and only a filled one reaches the HUD.
// The assist flag changes the text only in the first view, where the local player helped with the
// kill.
void GameLogicClientCommon::onKill(const udpeer::SystemAddress& killer, const udpeer::SystemAddress& killed,
                                   std::uint32_t kind, bool assist)
{
    // A kill names its victim, and nobody kills himself: the server says
    // "no attacker" for that.
    if (killed == udpeer::UNASSIGNED)
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring a kill without a victim, killer " << killer << "\n";
        return;
    }
    if (killer == killed)
    {
        if (admitComplaint())
            s_log << Log::warning << "killer == killed in GameLogicClientCommon::onKill: " << killer
                  << ", assist: " << int(assist) << "\n";
        return;
    }
    const std::string tag = killTag(kind);
    std::string message;
    LocalPlayer* local = getLocalPlayer();
    if (isLocal(killer))
    {
        // Equal addresses were turned away above, so when one side is the local player the other
        // must be looked up among the remote ones.
        RemotePlayer* victim = puppet_master_->getRemotePlayer(killed);
        if (!victim)
        {
            if (admitComplaint())
                s_log << Log::warning << "Killed unknown player " << killed << ".\n";
        }
        else if (assist)
            message = "Kill assist for " + victim->getName();
        else
        {
            message = local->getName() + tag + victim->getName();
            // With fewer than two teams there are no opposing sides, so the teammate remark is
            // left out.
            if (score_.getNumTeams() >= 2 && score_.getPlayerTeam(killer) == score_.getPlayerTeam(killed))
                message += "\nYou just killed your own teammate!";
        }
    }
    else if (isLocal(killed))
    {
        // Each of the three cases below calls onLocalTankLost exactly once, whether or not a
        // message is shown. The argument is the remote killer, or null when there is none or he is
        // unknown.
        RemotePlayer* remote = puppet_master_->getRemotePlayer(killer);
        if (killer == udpeer::UNASSIGNED)
        {
            // A tank left for another team (or none) is announced by the
            // team assignment that follows.
            if (!(team_change_requested_ && kind == game_command::KK_NO_ATTACKER))
                message = "You committed suicide" + tag;
            onLocalTankLost(nullptr);
        }
        else if (remote)
        {
            message = remote->getName() + tag + local->getName();
            onLocalTankLost(remote);
        }
        else
        {
            // The tank is lost all the same; its killer is not shown.
            if (admitComplaint())
                s_log << Log::warning << "Killed by unknown player " << killer << ".\n";
            onLocalTankLost(nullptr);
        }
    }
    else
    {
        // Neither side is local here. Without a known victim there is no name to show, so that is
        // tested first; an UNASSIGNED killer means suicide and is told apart from an address that
        // matches no player.
        RemotePlayer* victim = puppet_master_->getRemotePlayer(killed);
        RemotePlayer* remote = puppet_master_->getRemotePlayer(killer);
        if (!victim)
        {
            if (admitComplaint())
                s_log << Log::warning << "Killed player " << killed << " is unknown\n";
        }
        else if (killer == udpeer::UNASSIGNED)
            message = victim->getName() + " committed suicide" + tag;
        else if (remote)
            message = remote->getName() + tag + victim->getName();
        else if (admitComplaint())
            s_log << Log::warning << logText(victim->getName()) << " has been killed by unknown player "
                  << killer << ".\n";
    }
    // Empty after a complaint, and also for a tank given up in a team change.
    if (!message.empty())
        addHudMessage(message, WHITE);
}

// Takes the server's word for a player's new level and remaining points. The checks run from cheap
// to costly, and the upgrade file is consulted last; a refused command changes nothing.
void GameLogicClientCommon::handleUpgradeAccepted(udpeer::BitStream& payload)
{
    game_command::UpgradeLevel upgrade;
    upgrade.read(payload);
    PlayerScore* player_score = score_.getPlayerScore(upgrade.player);
    if (!player_score)
    {
        if (admitComplaint())
            s_log << Log::warning << "Received score for nonexisting player " << upgrade.player << "\n";
        return;
    }
    // The category indexes the three upgrade levels: anything else is a
    // corrupt command.
    if (upgrade.category >= NUM_UPGRADE_CATEGORIES)
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring upgrade of " << upgrade.player << " in the unknown category "
                  << unsigned(upgrade.category) << "\n";
        return;
    }
    // An upgrade to the level the player has is none.
    const unsigned active = player_score->getUpgradeLevel(upgrade.category);
    if (upgrade.level == active)
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring upgrade of " << upgrade.player << " to the level "
                  << unsigned(upgrade.level) << " in category " << unsigned(upgrade.category) << " at level "
                  << active << "\n";
        return;
    }
    // A level the upgrade file lacks would be loaded, and missed, once for
    // every level up to it.
    if (upgrade.level > active &&
        !fileHasSuperSection(UPGRADES_FILE, getUpgradeCategoryName(upgrade.category) +
                                                std::to_string(unsigned(upgrade.level))))
    {
        if (admitComplaint())
            s_log << Log::warning << "Ignoring upgrade of " << upgrade.player << " to the level "
                  << unsigned(upgrade.level) << " in category " << unsigned(upgrade.category)
                  << ", which the upgrade file lacks\n";
        return;
    }
    s_log << Log::debugClass('l') << "upgradeRequestAccepted received for " << upgrade.player << "\n";
    // The server sends the points that are left, so the count is replaced and nothing is
    // subtracted here.
    player_score->setUpgradePoints(upgrade.upgrade_points);
    Player* player = findPlayer(upgrade.player);
    Controllable* controllable = player ? player->getControllable() : nullptr;
    // The sections are loaded one after the other: from level 1 to level 3 it loads those for 2
    // and then 3. With a level below the present one the loop does not run, and only the stored
    // number changes. A player without a tank is fine, as applyUpgrade ignores null.
    for (unsigned level = active + 1; level <= upgrade.level; ++level)
        applyUpgrade(controllable, upgrade.category, level);
    // Stored even when there was no tank to load it into, so that executeUpgrade can apply it to a
    // later one.
    player_score->setUpgradeLevel(upgrade.category, upgrade.level);
    if (screens_)
        screens_->updateUpgrades(score_);
}

// Loads a single level and does not touch the score, so the caller has to go through the levels in
// order. Null, or a controllable that is not a tank, is ignored: dynamic_cast gives null for both.
void GameLogicClientCommon::applyUpgrade(Controllable* controllable, unsigned category, unsigned level)
{
    OMBREL_ASSERT(level > 0);
    auto* tank = dynamic_cast<Tank*>(controllable);
    if (!tank || level == 0)
        return;
    // The section is the category's name followed directly by the level, the same form that
    // handleUpgradeAccepted looks up in the file.
    const std::string section = getUpgradeCategoryName(category) + std::to_string(level);
    tank->loadParameters(UPGRADES_FILE, section);
    // The local player has a second controllable besides the one he drives. Both need the same
    // parameters, or the two would differ after an upgrade.
    if (tank == getLocalPlayer()->getControllable())
        if (auto* copy = dynamic_cast<Tank*>(getLocalPlayer()->getCorrectControllable()))
            copy->loadParameters(UPGRADES_FILE, section);
}

// Brings a controllable up to the levels stored for its owner. It starts at level 1 each time, so
// it is meant for one that has no upgrades loaded yet: a stored level 2 loads the sections 1 and 2
// of that category.
void GameLogicClientCommon::executeUpgrade(Controllable* controllable)
{
    if (!controllable)
        return;
    PlayerScore* player_score = score_.getPlayerScore(controllable->getOwner());
    if (!player_score)
    {
        s_log << Log::error << "No PlayerScore in GameLogicClientCommon::executeUpgrade(" << *controllable
              << ")\n";
        return;
    }
    for (unsigned c = 0; c < NUM_UPGRADE_CATEGORIES; ++c)
        for (unsigned level = 1; level <= player_score->getUpgradeLevel(c); ++level)
            applyUpgrade(controllable, c, level);
}

// Stores a player's choices, and puts them on his present tank if the command is marked initial.
void GameLogicClientCommon::handleEquipment(udpeer::BitStream& payload)
{
    game_command::Equipment equipment;
    equipment.read(payload);
    PlayerScore* player_score = score_.getPlayerScore(equipment.player);
    if (!player_score)
    {
        if (admitComplaint())
            s_log << Log::warning << "Received equipment for nonexisting player " << equipment.player << "\n";
        return;
    }
    // A choice without its section in the equipment file would only fail
    // when the tank loads it, once per slot and tank. The file decides, not
    // the choices a player may pick: a mode's own equipment (soccer's) lies
    // beyond those.
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
    {
        const std::string section =
            getEquipmentSlotName(slot) + std::to_string(unsigned(equipment.choices[slot]));
        // All slots are checked before the first is stored below, so one unknown choice rejects
        // the whole set and the player keeps his old equipment, not a mixture.
        if (!fileHasSuperSection(EQUIPMENT_FILE, section))
        {
            if (admitComplaint())
                s_log << Log::warning << "Ignoring equipment of " << equipment.player
                      << ": the equipment file lacks " << section << "\n";
            return;
        }
    }
    s_log << Log::debugClass('l') << "setEquipment received for " << equipment.player << "\n";
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        player_score->setEquipment(slot, equipment.choices[slot]);
    // Otherwise the choices are only stored, and a tank gets them when applyEquipment is next
    // called for it. A player without a tank passes null, which applyEquipment ignores.
    if (equipment.initial)
    {
        Player* player = findPlayer(equipment.player);
        applyEquipment(player ? player->getControllable() : nullptr);
    }
}

// Reads the choices from the owner's score, so they must be stored before this is called. Slots
// are handled one by one, and a failure in one does not stop the others.
void GameLogicClientCommon::applyEquipment(Controllable* controllable)
{
    auto* tank = dynamic_cast<Tank*>(controllable);
    if (!tank)
        return;
    PlayerScore* player_score = score_.getPlayerScore(tank->getOwner());
    if (!player_score)
        return;
    const bool own = tank == getLocalPlayer()->getControllable();
    // Only the local player's tank has this second object to keep in step; for other tanks the
    // pointer stays null and is skipped.
    auto* copy = own ? dynamic_cast<Tank*>(getLocalPlayer()->getCorrectControllable()) : nullptr;
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
    {
        const std::string section =
            getEquipmentSlotName(slot) + std::to_string(unsigned(player_score->getEquipment(slot)));
        try
        {
            tank->loadParameters(EQUIPMENT_FILE, section);
            if (copy)
                copy->loadParameters(EQUIPMENT_FILE, section);
        }
        catch (Exception& e)
        {
            // A choice this client's files do not know keeps the tank as it is.
            if (admitComplaint())
                s_log << Log::error << "Equipment " << section << " of " << *tank << ": " << e.getMessage()
                      << "\n";
            // Also skips the crosshair and the visible equipment of this slot, so neither shows a
            // choice that failed to load.
            continue;
        }
        // The choice in slot 0 also decides the local player's crosshair, whose name is
        // "crosshair_" plus the section just loaded.
        if (own && slot == 0 && hud_)
            hud_->setCrosshair("crosshair_" + section);
        if (services().show_equipment)
        {
            // The call stands outside the assertion, so the equipment is shown whether or not the
            // assertion is evaluated.
            const bool shown = services().show_equipment(tank, getEquipmentSlotName(slot), section);
            OMBREL_ASSERT(shown);
        }
    }
}

// Shows a teammate's call as a chat line with a sound. The sender needs a controllable for message
// 0, whose icon flashes, but the rule holds for all messages.
void GameLogicClientCommon::handleTeamMessage(udpeer::BitStream& payload)
{
    game_command::TeamMessage message;
    message.read(payload);
    Player* sender = findPlayer(message.sender);
    if (!sender)
    {
        if (admitComplaint())
            s_log << Log::warning << "Received Team Message from unknown player, id: " << message.sender
                  << "\n";
        return;
    }
    if (!sender->getControllable())
    {
        if (admitComplaint())
            s_log << Log::warning << "Received Team Message from player " << logText(sender->getName())
                  << " without controllable.\n";
        return;
    }
    // Two different objects are used: this one takes the chat lines, while hud_ flashes icons and
    // may be null.
    ClientHud* hud = puppet_master_->getHud();
    switch (message.message)
    {
    case 0:
        hud->addChatLine(sender->getName() + " needs assistance!", YELLOW);
        playListenerSound("sfx.need_assistance");
        if (hud_)
            hud_->flashIcon(sender->getControllable(), TEAM_MESSAGE_FLASH_SECONDS);
        break;
    case 1:
        hud->addChatLine("Acknowledged by " + sender->getName(), YELLOW);
        playListenerSound("sfx.acknowledged");
        break;
    // A number not known here is reported, with no chat line and no sound.
    default:
        if (admitComplaint())
            s_log << Log::warning << "Received unknown Team Message Command\n";
        break;
    }
}

// Both the text and its colour come from the server; the alpha is fixed at 1, so the message
// starts out opaque.
void GameLogicClientCommon::handleHudMessage(udpeer::BitStream& payload)
{
    game_command::Text text;
    text.read(payload);
    addHudMessage(text.text, Color(text.red, text.green, text.blue, 1.0f));
}
