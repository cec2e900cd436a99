/*
 * Lets the server play bots through the same player records and game commands that serve real
 * players. join finds a free address, creates the record, marks it ready and asks for a team.
 * Afterwards the helpers work tick by tick: tankOfTick yields the tank or requests one, followPath
 * and unstick fill in the PlayerInput, and findTarget watches the chosen target until it is
 * deleted. Most of them rely on address_ and sv_player_, so a bot has to join first.
 */
#include "bots/AIPlayer.h"

#include <string>
#include <vector>

#include "Assert.h"
#include "Exception.h"
#include "objects/Controllable.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "ObserverFp.h"
#include "players/PlayerInput.h"
#include "replication/PuppetMasterServer.h"
#include "bots/BotSteering.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerCommon.h"
#include "rules/Team.h"
#include "tanks/Tank.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace
{
// Turns a missing parameter into null, for settings the game can do without; the constructor reads
// its other settings directly and lets the exception pass.
const float* optionalSetting(const std::string& key)
{
    try
    {
        return GlobalParameters::instance().get<float>(key);
    }
    catch (ParamNotFoundException&)
    {
        return nullptr;
    }
}
} // namespace

AIPlayer::AIPlayer(PuppetMasterServer* puppet_master)
    : puppet_master_(puppet_master),
      muzzle_velocity_(GlobalParameters::instance().get<float>("splash_cannon.muzzle_velocity")),
      gravity_(GlobalParameters::instance().get<float>("physics.gravity")),
      attack_range_sqr_(GlobalParameters::instance().get<float>("server.ai.attack_range_sqr")),
      splash_radius_(optionalSetting("splash_cannon.splash_radius"))
{}

AIPlayer::~AIPlayer() { fp_group_.deregisterAll(); }

std::mt19937& AIPlayer::random()
{
    // One generator serves all bots. It is seeded from the system at first use, and seedRandom
    // replaces that seed.
    static std::mt19937 generator(std::random_device{}());
    return generator;
}

void AIPlayer::seedRandom(std::uint32_t seed) { random().seed(seed); }

// The remainder is 0 to 99, so adding 1 gives 1 to 100.
int AIPlayer::percentile() { return static_cast<int>(random()() % 100u) + 1; }

int AIPlayer::randomBit() { return static_cast<int>(random()() % 2u); }

ServerPlayer::AiPlayerPtr AIPlayer::own(AIPlayer* bot)
{
    return ServerPlayer::AiPlayerPtr(bot, [](AIPlayer* p) { delete p; });
}

udpeer::SystemAddress AIPlayer::chooseAddress(unsigned index) const
{
    udpeer::SystemAddress address = puppet_master_->getInterface()->getInternalAddress();
    // With a listen port of 10000 the bot of index 2 starts at 10003. The port has 16 bits, so
    // 65535 is followed by 0, which the loop treats as taken.
    address.port = static_cast<std::uint16_t>(address.port + index + 1);
    // A client on the server's own host may have been given exactly that port
    // by its system; its packets would then reach the bot's record and what
    // the bot is sent would reach the client.
    for (unsigned tries = 0; tries < 0x10000u; ++tries)
    {
        const bool taken = address.port == 0 || puppet_master_->isPlayerListed(address) ||
                           puppet_master_->getInterface()->isConnected(address, true, true);
        if (!taken)
            break;
        address.port = static_cast<std::uint16_t>(address.port + 1);
    }
    return address;
}

// The record has to exist before name, readiness and team request, since all of them refer to it
// by address. If addPlayer refuses, sv_player_ is null and the bot stays without a record.
bool AIPlayer::join(unsigned index, std::uint8_t team)
{
    GlobalParameters& params = GlobalParameters::instance();
    const auto& names = *params.get<std::vector<std::string>>("server.ai.names");
    const auto& ids = *params.get<std::vector<unsigned>>("server.ai.ids");
    OMBREL_ASSERT(names.size() == ids.size());
    if (index >= names.size())
    {
        s_log << Log::warning << "More bots added than listed in params: server.ai.names, server.ai.ids\n";
        return false;
    }
    const std::string& name = names[index];
    // A name without an id plays with id 0 rather than reading past the list.
    const std::uint32_t id = index < ids.size() ? ids[index] : 0u;

    address_ = chooseAddress(index);
    if (!puppet_master_->addPlayer(address_))
    {
        sv_player_ = nullptr;
        return false;
    }
    puppet_master_->setPlayerName(address_, name, id, id);
    puppet_master_->onPlayerReady(address_);
    sendTeamRequest(team);
    sv_player_ = puppet_master_->getPlayer(address_);
    OMBREL_ASSERT(sv_player_);
    return sv_player_ != nullptr;
}

GameLogicServerCommon* AIPlayer::logic() const
{
    return dynamic_cast<GameLogicServerCommon*>(puppet_master_->getGameLogic());
}

Tank* AIPlayer::ownTank() const
{
    return sv_player_ ? dynamic_cast<Tank*>(sv_player_->getControllable()) : nullptr;
}

// The request is written to a stream and handed directly to the game logic with the bot's own
// address as sender. Without a fitting game logic it is silently dropped.
void AIPlayer::sendTeamRequest(std::uint8_t team)
{
    game_command::TeamChangeRequest request;
    request.player = address_;
    request.team = team;
    udpeer::BitStream payload;
    request.write(payload);
    if (GameLogicServerCommon* l = logic())
        l->executeCustomCommand(address_, game_command::GCC_TEAM_CHANGE, payload);
}

void AIPlayer::sendRespawnRequest()
{
    game_command::RespawnRequest request;
    request.player = address_;
    request.stage = 0;
    udpeer::BitStream payload;
    request.write(payload);
    if (GameLogicServerCommon* l = logic())
        l->executeCustomCommand(address_, game_command::GCC_RESPAWN, payload);
}

// Called for each tick without a tank, so the request is repeated until one arrives. A respawn is
// asked for only once the score lists a team for the bot.
void AIPlayer::askForTank(std::uint8_t team)
{
    GameLogicServerCommon* l = logic();
    if (!l)
        return;
    if (l->getScore().getTeamId(address_) == INVALID_TEAM_ID)
        sendTeamRequest(team);
    else
        sendRespawnRequest();
}

Tank* AIPlayer::tankOfTick(int idle_state, std::uint8_t team)
{
    if (!sv_player_)
        return nullptr;
    Controllable* controllable = sv_player_->getControllable();
    if (!controllable)
    {
        state_ = idle_state;
        path_.clear();
        askForTank(team);
        return nullptr;
    }
    return dynamic_cast<Tank*>(controllable);
}

StuckTimer::ACTION AIPlayer::unstick(Tank& tank, float dt, PlayerInput& input, bool back_out)
{
    // At SA_DESTROY checkStuck has already killed the tank; the caller learns this only from the
    // returned action.
    const StuckTimer::ACTION action = checkStuck(tank, dt);
    if (action == StuckTimer::SA_BACK_OUT && back_out)
        backOut(input);
    else if (action == StuckTimer::SA_FLIP)
    {
        input.flip_tank_ = PlayerInput::KS_HELD;
        // The key rights a tank through the logic's flip assistance, which a
        // player's input reaches from the network; written into the tank
        // alone, a bot's never did, and a tank on its roof stayed there until
        // the bot gave it up.
        if (GameLogicServerCommon* l = logic(); l && sv_player_)
            l->onPlayerInput(sv_player_, input);
    }
    return action;
}

Vector AIPlayer::toFrame(const Tank& tank, const Vector& world_point)
{
    return tank.getTransform(false).inverseTransformPoint(world_point);
}

AIPlayer::PATH_STEP AIPlayer::followPath(const Tank& tank, bool may_accelerate, PlayerInput& input)
{
    if (path_.empty())
        return PS_EMPTY;
    // In the tank's own frame the waypoint's position gives the steering angle directly, whatever
    // way the tank is facing.
    const Vector p = toFrame(tank, *path_.front());
    if (BotSteering::isReached(p))
    {
        // Nothing is steered in the tick that removes a waypoint; the next call heads for the
        // following one.
        path_.pop_front();
        return PS_REACHED;
    }
    BotSteering::steer(BotSteering::steeringDegrees(p), may_accelerate, input);
    return PS_STEERING;
}

void AIPlayer::planPath(const Tank& tank, const WaypointCell& goal)
{
    WaypointManagerServer& waypoints = WaypointManagerServer::getInstance();
    // The path starts at the waypoint nearest to the tank, not at the tank itself, and replaces
    // the old one entirely.
    path_ = waypoints.findPath(waypoints.findNearestWaypoint(tank.getPosition()), goal);
}

StuckTimer::ACTION AIPlayer::checkStuck(Tank& tank, float dt)
{
    const StuckTimer::ACTION action = stuck_.update(tank.getPosition(), tank.getLinearVel().length2(), dt);
    if (action == StuckTimer::SA_DESTROY)
    {
        if (GameLogicServerCommon* l = logic())
            l->killTank(game_command::KK_NO_ATTACKER, &tank, udpeer::UNASSIGNED);
    }
    return action;
}

void AIPlayer::backOut(PlayerInput& input)
{
    // The way ahead is blocked: the path is planned anew once the tank is free
    // rather than leading it straight back into the same obstacle.
    path_.clear();
    // Both buttons are set, so that an acceleration already written into this input does not work
    // against the reversing.
    input.accelerate_ = false;
    input.decelerate_ = true;
    if (randomBit() == 1)
        input.turn_left_ = true;
    else
        input.turn_right_ = true;
}

std::uint8_t AIPlayer::smallestTeam() const
{
    GameLogicServerCommon* l = logic();
    return l ? l->getScore().getSmallestTeam() : 0;
}

bool AIPlayer::playsInTeams() const
{
    GameLogicServerCommon* l = logic();
    return l && l->getScore().getNumTeams() > 1;
}

void AIPlayer::findTarget(const Tank& own, bool other_team_only)
{
    // This forgets the old target but leaves its observer registered. Call dropTarget() first
    // while a target is set, or the old one's deletion would later clear the new one.
    target_ = nullptr;
    GameLogicServerCommon* l = logic();
    const std::uint8_t own_team = l ? l->getScore().getTeamId(address_) : INVALID_TEAM_ID;
    for (ServerPlayer& player : puppet_master_->getPlayers())
    {
        Controllable* other = player.getControllable();
        if (!other || other == &own)
            continue;
        // Compares squares and saves the root: with a setting of 10000 a tank at 99 is in range
        // and one at exactly 100 is not.
        if ((other->getPosition() - own.getPosition()).length2() >= attackRangeSqr())
            continue;
        if (other_team_only && l && l->getScore().getTeamId(player.getAddress()) == own_team)
            continue;
        target_ = other;
        other->addObserver([this] { target_ = nullptr; }, GOE_SCHEDULED_FOR_DELETION, fp_group_);
        return;
    }
}

void AIPlayer::dropTarget()
{
    // Group, target and event together identify the observer to remove. After the target's
    // deletion target_ is null already, and nothing is left to deregister.
    if (target_)
        fp_group_.deregister(ObserverFp(&fp_group_, target_, GOE_SCHEDULED_FOR_DELETION));
    target_ = nullptr;
}
