#pragma once

// Base of the server's bots: players that the server plays itself. A bot
// joins the player list under an address of its own like a connecting client,
// but without a connection; asks for its team and its respawns with the
// game-logic commands a client sends; and drives its tank by writing a
// PlayerInput into it once per logic tick. The player record it drives owns
// it (ServerPlayer::setAiPlayer); until a record takes it over, its creator
// does. What the bots share lives here: joining, the requests, following a
// path of waypoints, getting unstuck and choosing a target.

#include <cstdint>
#include <deque>
#include <random>

#include "RegisteredFpGroup.h"
#include "players/ServerPlayer.h"
#include "bots/StuckTimer.h"
#include "bots/WaypointManagerServer.h"
#include "udpeer/SystemAddress.h"

class Controllable;
class GameLogicServerCommon;
class PlayerInput;
class PuppetMasterServer;
class Tank;
class Vector;

class AIPlayer
{
public:
    explicit AIPlayer(PuppetMasterServer* puppet_master);
    virtual ~AIPlayer();

    AIPlayer(const AIPlayer&) = delete;
    AIPlayer& operator=(const AIPlayer&) = delete;

    // Joins the game as the index-th bot: takes the index-th name and id of
    // "server.ai.names" and "server.ai.ids", makes its player record and asks
    // for a team. Without a name for the index it logs a warning and makes no
    // record; getServerPlayer() then stays null.
    virtual void setUp(unsigned index) = 0;
    // One logic tick of dt seconds.
    virtual void handleLogic(float dt) = 0;

    const udpeer::SystemAddress& getAddress() const { return address_; }
    // The record the bot drives; null until setUp made one. Not owned.
    ServerPlayer* getServerPlayer() const { return sv_player_; }
    float getStuckTime() const { return stuck_.getTime(); }
    const std::deque<const Vector*>& getPath() const { return path_; }

    // The bots' own pseudo-random draws, for all bots of the process; a test
    // seeds them to replay a run.
    static void seedRandom(std::uint32_t seed);
    // Hands a new bot to its owner, who deletes it through the base.
    static ServerPlayer::AiPlayerPtr own(AIPlayer* bot);

protected:
    // The address of the index-th bot: the peer's own address with the port
    // listen port + index + 1, moved on to the next port that no player and
    // no connection uses, so that a bot never shares a real client's address.
    udpeer::SystemAddress chooseAddress(unsigned index) const;
    // Steps 1 to 5 of setUp and the team request: true when the record exists.
    bool join(unsigned index, std::uint8_t team);

    GameLogicServerCommon* logic() const;
    // The bot's tank; null while it has none or steers something else.
    Tank* ownTank() const;
    void sendTeamRequest(std::uint8_t team);
    void sendRespawnRequest();
    // The team with the fewest players, so that the bots of a team mode fill
    // both sides; 0 in a mode of one team.
    std::uint8_t smallestTeam() const;
    // True in a mode of more than one team: a bot leaves its team mates alone.
    bool playsInTeams() const;
    // Without a tank: asks for the team while it has none, else for a respawn.
    void askForTank(std::uint8_t team);
    // The tank to drive in this tick, or null: without a tank the bot takes
    // the state idle_state, drops its path and asks for a tank (for the team
    // while it has none); a controllable that is no tank is left alone.
    Tank* tankOfTick(int idle_state, std::uint8_t team);
    // The unsticking both bots share: backing out at SA_BACK_OUT unless the
    // caller handled it (returns the action), flipping at SA_FLIP.
    StuckTimer::ACTION unstick(Tank& tank, float dt, PlayerInput& input, bool back_out);

    // Following the path. PS_EMPTY: nothing to follow, the caller plans one;
    // PS_REACHED: the front waypoint was reached and removed (one per tick);
    // PS_STEERING: the driving buttons head for the front waypoint.
    enum PATH_STEP
    {
        PS_EMPTY,
        PS_REACHED,
        PS_STEERING
    };
    PATH_STEP followPath(const Tank& tank, bool may_accelerate, PlayerInput& input);
    void planPath(const Tank& tank, const WaypointCell& goal);

    // Counts the stuck time; at SA_DESTROY the tank has been destroyed
    // (without attacker) already. SA_BACK_OUT and SA_FLIP are the caller's.
    StuckTimer::ACTION checkStuck(Tank& tank, float dt);
    // Reverses with a random turn and drops the path.
    void backOut(PlayerInput& input);

    // The first other tank strictly within the attack range, in player list
    // order; with other_team_only only tanks of another team than the bot's.
    // Its deletion clears target_.
    void findTarget(const Tank& own, bool other_team_only);
    void dropTarget();
    float attackRangeSqr() const { return *attack_range_sqr_; }

    // A whole number in 1 .. 100.
    static int percentile();
    static int randomBit();

    static Vector toFrame(const Tank& tank, const Vector& world_point);

    udpeer::SystemAddress address_ = udpeer::UNASSIGNED;
    ServerPlayer* sv_player_ = nullptr;
    PuppetMasterServer* puppet_master_;

    std::deque<const Vector*> path_;
    Controllable* target_ = nullptr;
    StuckTimer stuck_;
    // Read at every use, so that changed settings take effect at once.
    const float* muzzle_velocity_;
    const float* gravity_;
    const float* attack_range_sqr_;
    // Null when the settings have none: the shells then burst without splash.
    const float* splash_radius_;
    int state_ = 0;
    // The observer on the target's deletion.
    RegisteredFpGroup fp_group_;

private:
    static std::mt19937& random();
};
