// The game-logic commands: the senders of the server's commands and the
// handlers of the players' requests.

#include "rules/GameLogicServerCommon.h"

#include "Assert.h"
#include "Color.h"
#include "Exception.h"
#include "Log.h"
#include "replication/PuppetMasterServer.h"
#include "network/ServerToClientCommands.h"
#include "physics/CollisionInfo.h"
#include "ranking/Statistics.h"
#include "rules/GameCommands.h"
#include "rules/Team.h"
#include "udpeer/BitStream.h"

// Builds the payloads of the server's game commands and carries out what players ask for. A sender
// fills a game_command struct, mostly from score_ and the player list, writes it to a BitStream
// and passes it to sendGameCommand, which wraps it with its type for the replication manager. In
// the other direction executeCustomCommand picks a handler by type; the handlers here parse with
// readRequest, change the score records or the respawn map, and announce the result through the
// senders. Equipment choices also pass through equipment_announced_ and equipment_due_, so
// announceDueEquipment has to run every flood interval for held back choices to go out.
void GameLogicServerCommon::sendGameCommand(std::uint8_t type, const udpeer::BitStream& payload,
                                            const udpeer::SystemAddress& target, unsigned mode)
{
    network::CustomServerCmd command(type, payload);
    puppet_master_->sendNetworkCommand(command, target, mode);
}

// An Exception thrown while a handler runs ends here and costs only that one command. What the
// handler changed before the throw stays changed, so a check that can throw belongs ahead of the
// first change, as in changeEquipment.
void GameLogicServerCommon::executeCustomCommand(const udpeer::SystemAddress& sender, unsigned type,
                                                 udpeer::BitStream& payload)
{
    try
    {
        switch (type)
        {
        case game_command::GCC_TEAM_CHANGE:
            requestTeamChange(sender, payload);
            break;
        case game_command::GCC_UPGRADE:
            requestUpgrade(sender, payload);
            break;
        case game_command::GCC_RESPAWN:
            requestRespawn(sender, payload);
            break;
        case game_command::GCC_TEAM_MESSAGE:
            onTeamMessage(sender, payload);
            break;
        case game_command::GCC_EQUIPMENT:
            changeEquipment(sender, payload);
            break;
        default:
            // The sender chooses the type freely, so the line is written only when admitComplaint
            // lets it through; the command is dropped either way.
            if (puppet_master_->admitComplaint(sender))
                s_log << Log::warning << "Unknown game logic command type: " << type << " from "
                      << puppet_master_->printPlayer(sender) << "\n";
            break;
        }
    }
    catch (Exception& e)
    {
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning << "Dropping game logic command " << type << " from "
                  << puppet_master_->printPlayer(sender) << ": " << e.getMessage() << "\n";
    }
}

// --- senders -------------------------------------------------------------------------------

void GameLogicServerCommon::sendHitCommand(const udpeer::SystemAddress& attacker,
                                           const udpeer::SystemAddress& victim, const Vector& position,
                                           const Vector& normal, std::uint8_t hit_kind,
                                           std::uint8_t target_kind)
{
    game_command::Hit hit;
    hit.attacker = attacker;
    hit.victim = victim;
    hit.position = position;
    hit.normal = normal;
    hit.hit_kind = hit_kind;
    hit.target_kind = target_kind;
    udpeer::BitStream payload;
    hit.write(payload);
    // In the EXCEPT modes the target is the player left out, so UNASSIGNED leaves nobody out and
    // every ready player is told.
    sendGameCommand(game_command::GSC_HIT, payload, udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

void GameLogicServerCommon::sendHitCommand(const udpeer::SystemAddress& attacker,
                                           const udpeer::SystemAddress& victim,
                                           const physics::CollisionInfo& contact, std::uint8_t hit_kind,
                                           std::uint8_t target_kind)
{
    // Only the position and normal of the contact go out; the other overload builds the command,
    // so both forms produce the same payload.
    sendHitCommand(attacker, victim, contact.pos, contact.normal, hit_kind, target_kind);
}

// The team scores and the time left go out whoever the player is. Calling this with UNASSIGNED
// therefore sends just those two, without a player block.
void GameLogicServerCommon::sendScore(const udpeer::SystemAddress& player,
                                      const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::ScoreLine line;
    // The receiver can tell a player block only by the address: a player
    // without a record goes out as nobody, so that the stream stays readable.
    const PlayerScore* score = player == udpeer::UNASSIGNED ? nullptr : score_.getPlayerScore(player);
    // A score record alone is not enough, the replication manager must know the player too.
    // Otherwise line.player keeps its default and the fields stay unfilled.
    if (score && puppet_master_->getPlayer(player))
    {
        line.player = player;
        // The fields carry no names, so their order is part of the command and must match what the
        // receiver expects. The cast keeps the low 16 bits: a score of -1 would travel as 65535.
        line.fields = {std::uint16_t(score->getScore()),
                       score->getKills(),
                       score->getDeaths(),
                       score->getGoals(),
                       score->getAssists(),
                       score->getHits(),
                       score->getDirectHits(),
                       score->getUpgradePoints()};
    }
    // The position in the list is the team id: with two teams, entry 0 is team 0 and entry 1 is
    // team 1. Without teams the list stays empty.
    for (unsigned team = 0; team < score_.getNumTeams(); ++team)
        line.team_scores.push_back(score_.getTeamScore(std::uint8_t(team))->getScore());
    line.time_left = score_.getTimeLeft();
    udpeer::BitStream payload;
    line.write(payload);
    sendGameCommand(game_command::GSC_SCORE, payload, target, mode);
}

// One command carries the delays of all players together. It goes out with NCS_ALL_EXCEPT, so
// players who are not ready yet receive it as well.
void GameLogicServerCommon::sendPlayersLatency()
{
    game_command::Latencies latencies;
    for (const ServerPlayer& player : puppet_master_->getPlayers())
        latencies.entries.push_back({player.getAddress(), player.getNetworkDelay()});
    udpeer::BitStream payload;
    latencies.write(payload);
    sendGameCommand(game_command::GSC_LATENCIES, payload, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

// The team is read from score_ at the moment of sending, so a new assignment must be stored there
// first, as requestTeamChange does.
void GameLogicServerCommon::sendTeamAssignment(const udpeer::SystemAddress& player,
                                               const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::TeamAssignment assignment;
    assignment.player = player;
    assignment.team = score_.getTeamId(player);
    udpeer::BitStream payload;
    assignment.write(payload);
    sendGameCommand(game_command::GSC_TEAM, payload, target, mode);
}

void GameLogicServerCommon::sendKill(const udpeer::SystemAddress& first, const udpeer::SystemAddress& second,
                                     std::uint32_t kind, bool assist)
{
    game_command::Kill kill;
    kill.first = first;
    kill.second = second;
    kill.kind = kind;
    kill.assist = assist;
    udpeer::BitStream payload;
    kill.write(payload);
    // An assist is news for the first player alone; a kill is announced to every ready player.
    if (assist)
        sendGameCommand(game_command::GSC_KILL, payload, first, NCS_SINGLE);
    else
        sendGameCommand(game_command::GSC_KILL, payload, udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

void GameLogicServerCommon::sendUpgradeLevel(const udpeer::SystemAddress& player, unsigned category,
                                             const udpeer::SystemAddress& target, unsigned mode)
{
    const PlayerScore* score = score_.getPlayerScore(player);
    // The category is checked before it is used as an index. Level 0 sends nothing, so a caller
    // may go through all categories and only the upgraded ones cause a command; it also means that
    // this command cannot announce a return to level 0.
    if (!score || category >= NUM_UPGRADE_CATEGORIES || score->getUpgradeLevel(category) == 0)
        return;
    game_command::UpgradeLevel upgrade;
    upgrade.player = player;
    upgrade.upgrade_points = score->getUpgradePoints();
    upgrade.category = std::uint8_t(category);
    upgrade.level = score->getUpgradeLevel(category);
    udpeer::BitStream payload;
    upgrade.write(payload);
    sendGameCommand(game_command::GSC_UPGRADE_LEVEL, payload, target, mode);
}

// Every slot is sent each time, not just the changed one. A later command therefore replaces an
// earlier one completely, which is what lets changeEquipment skip the middle choices of a burst.
void GameLogicServerCommon::sendEquipment(const udpeer::SystemAddress& player,
                                          const udpeer::SystemAddress& target, bool initial, unsigned mode)
{
    const PlayerScore* score = score_.getPlayerScore(player);
    if (!score)
        return;
    game_command::Equipment equipment;
    equipment.player = player;
    equipment.initial = initial;
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        equipment.choices[slot] = score->getEquipment(slot);
    udpeer::BitStream payload;
    equipment.write(payload);
    sendGameCommand(game_command::GSC_EQUIPMENT, payload, target, mode);
}

void GameLogicServerCommon::sendTextMessage(const std::string& text, const Color& color,
                                            const udpeer::SystemAddress& target, unsigned mode)
{
    game_command::Text message;
    message.text = text;
    message.red = color.r_;
    message.green = color.g_;
    message.blue = color.b_;
    udpeer::BitStream payload;
    message.write(payload);
    sendGameCommand(game_command::GSC_TEXT, payload, target, mode);
}

void GameLogicServerCommon::sendStatistics(network::ranking::Statistics* statistics)
{
    if (!statistics)
        return;
    // Two parts share one payload, the statistics first and the player list right behind them, so
    // the reader has to take them in this order.
    udpeer::BitStream payload;
    statistics->write(payload);
    game_command::StatisticsPlayers players;
    for (const ServerPlayer& player : puppet_master_->getPlayers())
    {
        // getAuthData fills both numbers, but only the first is put into the command, paired with
        // the player's address.
        std::uint32_t auth1 = 0, auth2 = 0;
        player.getAuthData(auth1, auth2);
        players.entries.push_back({auth1, player.getAddress()});
    }
    players.write(payload);
    sendGameCommand(game_command::GSC_STATISTICS, payload, udpeer::UNASSIGNED, NCS_READY_EXCEPT);
}

// --- requests ------------------------------------------------------------------------------------

namespace
{
// Parses a request and insists that the address inside it is the sender's own. After it returns,
// request.player and sender are equal and a handler may use either. The throw is caught in
// executeCustomCommand, which logs what as part of the reason.
template<class Request>
Request readRequest(udpeer::BitStream& payload, const udpeer::SystemAddress& sender, const char* what)
{
    Request request;
    request.read(payload);
    if (request.player != sender)
        throw Exception() << what << " names another player, " << request.player.toString();
    return request;
}
} // namespace

void GameLogicServerCommon::requestTeamChange(const udpeer::SystemAddress& sender, udpeer::BitStream& payload)
{
    const auto request = readRequest<game_command::TeamChangeRequest>(payload, sender, "team change");
    const udpeer::SystemAddress& address = request.player;
    ServerPlayer* player = puppet_master_->getPlayer(address);
    if (!player)
    {
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning << "requestTeamChange received for nonexisting player "
                  << address.toString() << "\n";
        return;
    }
    // A player known to the replication manager must already have a score record here; the team
    // lookup and assignment below build on it.
    OMBREL_ASSERT(score_.getPlayerScore(address));
    // INVALID_TEAM_ID passes although it is no team: it is the request to leave the teams. With
    // two teams, 0 and 1 are accepted, 2 is refused.
    if (request.team >= score_.getNumTeams() && request.team != INVALID_TEAM_ID)
    {
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning << "requestTeamChange received for nonexisting team "
                  << unsigned(request.team) << "\n";
        return;
    }
    // A change goes to every player and ends the tank: it counts on the flood
    // counter that chat and renames share. Joining a team from none passes.
    const std::uint8_t current = score_.getTeamId(address);
    if (request.team != current && current != INVALID_TEAM_ID)
    {
        if (!player->mayPost())
        {
            if (puppet_master_->admitComplaint(sender))
                s_log << Log::warning << "Refusing a team change of flooder "
                      << puppet_master_->printPlayer(sender) << "\n";
            return;
        }
        // Only a change that was let through is counted. Going from team 0 to team 1 and back
        // counts twice, asking for the current team not at all.
        player->addMessage();
    }
    // A waiting player keeps the place in the respawn map but loses the chosen stage, since -1
    // means none asked for. Only an existing entry is touched, because adding one would mark a
    // player as waiting who is not. This also happens when the requested team is the current one.
    const auto waiting = respawning_player_.find(address);
    if (waiting != respawning_player_.end())
        waiting->second = -1;
    if (request.team == current)
    {
        s_log << Log::debugClass('l') << "Ignoring change to same team for " << address.toString() << "\n";
        return;
    }
    s_log << Log::debugClass('l') << "requestTeamChange received from " << address.toString() << " for "
          << unsigned(request.team) << "\n";
    // The tank is destroyed while score_ still holds the old team, so the death is processed under
    // the team the tank belonged to. Moving this below assignToTeam would process it under the new
    // one.
    if (player->getControllable())
        killTank(game_command::KK_NO_ATTACKER, player->getControllable(), udpeer::UNASSIGNED);
    score_.assignToTeam(address, request.team);
    sendTeamAssignment(address, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    onTeamChanged(address);
}

void GameLogicServerCommon::onTeamMessage(const udpeer::SystemAddress& sender, udpeer::BitStream& payload)
{
    const auto request = readRequest<game_command::TeamMessageRequest>(payload, sender, "team message");
    ServerPlayer* player = puppet_master_->getPlayer(request.player);
    // A flooder's message is dropped without a log line.
    if (!player || !player->mayPost())
        return;
    const PlayerScore* score = score_.getPlayerScore(request.player);
    if (!score)
    {
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning
                  << "onTeamMessage received for nonexisting player: " << request.player.toString() << "\n";
        return;
    }
    game_command::TeamMessage message;
    message.sender = request.player;
    message.message = request.message;
    udpeer::BitStream out;
    message.write(out);
    // The sender is in the team too and gets the message back like the others. Records without a
    // player are skipped, as they have no address to send to.
    for (const PlayerScore& other : score_.getPlayerScores())
        if (other.getPlayer() && other.getTeam() == score->getTeam())
            sendGameCommand(game_command::GSC_TEAM_MESSAGE, out, other.getPlayer()->getAddress(), NCS_SINGLE);
    // Counted only after delivery, so messages dropped above do not raise the flood counter.
    player->addMessage();
}

void GameLogicServerCommon::changeEquipment(const udpeer::SystemAddress& sender, udpeer::BitStream& payload)
{
    const auto request = readRequest<game_command::EquipmentRequest>(payload, sender, "equipment");
    PlayerScore* score = score_.getPlayerScore(request.player);
    if (!score)
    {
        if (puppet_master_->admitComplaint(sender))
            s_log << Log::warning
                  << "onEquipmentChange received for nonexisting player: " << request.player.toString()
                  << "\n";
        return;
    }
    // A choice without its section in the equipment file would only fail
    // when the next tank is already in play.
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        if (request.choices[slot] >= NUM_EQUIPMENT_CHOICES)
            throw Exception() << "equipment choice " << unsigned(request.choices[slot]) << " of slot " << slot
                              << " does not exist";
    s_log << Log::debugClass('l') << "onEquipmentChange received from " << request.player.toString() << ":";
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        s_log << " " << unsigned(request.choices[slot]);
    s_log << "\n";
    // All slots were checked before this loop, so a request takes effect as a whole or not at all:
    // a bad choice in the last slot leaves the earlier slots as they were.
    for (unsigned slot = 0; slot < NUM_EQUIPMENT_SLOTS; ++slot)
        score->setEquipment(slot, request.choices[slot]);
    // The choice counts at once; the other players, who only see it, are
    // told of a player's choices at most once per flood interval, the latest
    // of a burst at the interval's end.
    if (equipment_announced_.insert(request.player).second)
        sendEquipment(request.player, udpeer::UNASSIGNED, false, NCS_ALL_EXCEPT);
    else
        equipment_due_.insert(request.player);
}

void GameLogicServerCommon::announceDueEquipment()
{
    // Cleared before the loop, not after it, because the loop enters players again for the
    // interval now beginning.
    equipment_announced_.clear();
    for (const udpeer::SystemAddress& player : equipment_due_)
        if (score_.getPlayerScore(player))
        {
            sendEquipment(player, udpeer::UNASSIGNED, false, NCS_ALL_EXCEPT);
            // This send already uses up the player's announcement for the new interval. Without
            // it, a player who keeps changing could be announced twice in one interval, here and
            // again at the next choice.
            equipment_announced_.insert(player);
        }
    equipment_due_.clear();
}
