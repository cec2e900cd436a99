#pragma once

// The server's game rules that all modes share: loads the level's objects,
// owns the match score and the spawn positions, runs the logic tick, keeps
// the match state and the time limit, starts and ends matches, handles the
// players' game-logic commands, spawning, and the common bookkeeping of
// damage, kills, upgrades and equipment. The modes derive from it and
// override the virtual operations below. The server's replication manager
// owns the one instance of the current level. Main thread only.
//
// The class is split by concern: GameLogicServerCommon.cpp (level, players,
// tick, matches, console), GameLogicServerCommonCommands.cpp (the game-logic
// commands), GameLogicServerCommonSpawn.cpp (spawning) and
// GameLogicServerCommonDamage.cpp (damage, kills, upgrades, equipment).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "logic/GameLogicServer.h"
#include "Matrix.h"
#include "players/ServerPlayer.h"
#include "rules/Score.h"
#include "udpeer/SystemAddress.h"
#include "weapons/WeaponLogicServer.h"

class AIPlayer;
class Color;
class GameObject;
class Controllable;
class LocalParameters;
class RigidBody;
class SpawnPos;
class Tank;
class WeaponSystem;
struct ProjectileHit;

#include "physics/ContactGenerationWrapper.h"

namespace physics
{
class OdeCollisionSpace;
struct CollisionInfo;
} // namespace physics

namespace network
{
namespace ranking
{
class MatchEvents;
}
} // namespace network

namespace terrain
{
class TerrainData;
}

enum GAME_STATE
{
    TGS_BEFORE_MATCH_START = 0,
    TGS_IN_PROGRESS = 1,
    TGS_MATCH_OVER = 2
};

class GameLogicServerCommon : public GameLogicServer, public WeaponLogicServer
{
public:
    // Upgrade points the console function "addPoints" gives every player.
    static constexpr std::uint16_t BONUS_UPGRADE_POINTS = 200;
    // The team name of a spawn position whose level object names none.
    static const char* const NO_TEAM_NAME;

    // Called, when set, with the terrain of every level the logic loads,
    // once the game state holds it: the one way to see from outside which
    // terrain a level load handed to the game state and the tanks. Neither
    // program sets it; the tests of the level load do.
    using TerrainLoadedHook = std::function<void(terrain::TerrainData*)>;
    static void setTerrainLoadedHook(TerrainLoadedHook hook);

    // Whether bots play the game mode (its type name without the
    // "GameLogicServer" prefix): a mode without bots makes none, whatever
    // "server.settings.bot_limit" says.
    static bool playsWithBots(const std::string& mode);

    GameLogicServerCommon();
    ~GameLogicServerCommon() override;

    // --- the replication manager's side -------------------------------------------
    void init(PuppetMasterServer* puppet_master) override;
    void addPlayer(ServerPlayer* player, bool send_state) override;
    void removePlayer(const udpeer::SystemAddress& address) override;
    void loadLevel(const std::string& level_name) override;
    void onGameObjectAdded(GameObject* object) override;
    // The flip assistance: a tank lying still (below FLIP_MAX_SPEED, m/s
    // and rad/s) whose player holds "Flip Tank" gets a jolt about its length
    // (FLIP_SPIN rad/s on its side) and upwards (FLIP_LIFT m/s).
    void onPlayerInput(ServerPlayer* player, const PlayerInput& input) override;
    static constexpr float FLIP_MAX_SPEED = 0.1f;
    static constexpr float FLIP_SPIN = 4.0f;
    static constexpr float FLIP_LIFT = 2.5f;
    // A command that fails to parse, names another player than its sender or
    // an index out of range is logged with its sender and dropped.
    void executeCustomCommand(const udpeer::SystemAddress& sender, unsigned type,
                              udpeer::BitStream& payload) override;
    void createMatchEvents() override;
    void sendStatistics(network::ranking::Statistics* statistics) override;
    void recreateBots() override;
    // Removes a bot (as removeBot does), when there is one, so that a real
    // player can take its place on a full server.
    bool makeRoomForPlayer() override;

    // --- for the modes and the weapons ----------------------------------------------
    // --- for the weapons, their projectiles and mines -----------------------------------
    GameState* getGameState() const override;
    // A body of the class from the rigid-body description, not yet in the game.
    std::unique_ptr<RigidBody> createRigidBody(const std::string& object_name,
                                               const std::string& class_name) override;
    RigidBody* addWeaponObject(std::unique_ptr<RigidBody> object) override;
    // Hands the projectile's part to handleProjectileHit.
    void onProjectileHit(Projectile* projectile, RigidBody* target, float factor,
                         const physics::CollisionInfo& contact, bool send_hit) override;
    void onInstantHit(WeaponSystem* weapon, RigidBody* target) override;
    void sendHitCommand(const udpeer::SystemAddress& attacker, const udpeer::SystemAddress& victim,
                        const physics::CollisionInfo& contact, std::uint8_t hit_kind,
                        std::uint8_t target_kind) override;
    std::uint8_t getTeamId(const udpeer::SystemAddress& player) const override;
    void endMatch();
    virtual void restartMatch();
    void startTimeLimit(float seconds);
    void updateTimeLimit(float dt);

    // The common processing of a destroyed tank; killer UNASSIGNED when nobody
    // else caused it. A tank without owner (already destroyed) is left alone.
    void killTank(std::uint32_t kind, Controllable* controllable,
                  const udpeer::SystemAddress& killer) override;
    void creditAssist(const udpeer::SystemAddress& assistant, const udpeer::SystemAddress& victim,
                      float share, std::uint16_t score_points, std::uint16_t upgrade_points,
                      bool same_team_check);
    void applyUpgrade(Controllable* controllable, unsigned category, unsigned level);
    void applyEquipment(Tank* tank);
    void applyUpgrades(Tank* tank);

    // A projectile or missile hit; factor 1 a direct hit, below 1 a splash.
    virtual void handleProjectileHit(const ProjectileHit& projectile, RigidBody* target, float factor,
                                     const physics::CollisionInfo& contact, bool send_hit);
    physics::ContactGenerationWrapper onTankContact(const physics::CollisionInfo& info);
    physics::ContactGenerationWrapper onVoidCollision(const physics::CollisionInfo& info);

    // A place for a new tank: a free position of the list; with none, one
    // that only debris takes, cleared (clearForSpawn); with none either, a
    // taken one cleared and raised 1 m.
    Matrix getRandomSpawnPos(const std::vector<SpawnPos*>& positions);
    std::vector<SpawnPos*> getSpawnPositions() const;
    void respawn(const udpeer::SystemAddress& player, int stage);
    void allowRespawn(const udpeer::SystemAddress& player);

    // The senders of the common game-logic commands.
    void sendHitCommand(const udpeer::SystemAddress& attacker, const udpeer::SystemAddress& victim,
                        const Vector& position, const Vector& normal, std::uint8_t hit_kind,
                        std::uint8_t target_kind);
    // A player without a record goes out as UNASSIGNED, without a player block.
    void sendScore(const udpeer::SystemAddress& player, const udpeer::SystemAddress& target, unsigned mode);
    void sendPlayersLatency();
    void sendTeamAssignment(const udpeer::SystemAddress& player, const udpeer::SystemAddress& target,
                            unsigned mode);
    void sendKill(const udpeer::SystemAddress& first, const udpeer::SystemAddress& second, std::uint32_t kind,
                  bool assist);
    void sendUpgradeLevel(const udpeer::SystemAddress& player, unsigned category,
                          const udpeer::SystemAddress& target, unsigned mode);
    void sendEquipment(const udpeer::SystemAddress& player, const udpeer::SystemAddress& target, bool initial,
                       unsigned mode);
    void sendTextMessage(const std::string& text, const Color& color, const udpeer::SystemAddress& target,
                         unsigned mode);

    Score& getScore() { return score_; }
    GAME_STATE getState() const { return state_; }
    int getTimeLimitTask() const { return time_limit_task_; }
    bool isRespawning(const udpeer::SystemAddress& player) const;
    // The stage a waiting player asked for, -1 for none; -2 when not waiting.
    int getRespawnStage(const udpeer::SystemAddress& player) const;
    // The random draws (0..32767) of tank and spawn choices.
    void setRandomSeed(std::uint32_t seed) { random_.seed(seed); }

    // The console functions.
    std::string addBot(const std::vector<std::string>& args);
    std::string removeBot(const std::vector<std::string>& args);
    std::string addPoints(const std::vector<std::string>& args);
    std::string timeLimit(const std::vector<std::string>& args);
    std::string startMatch(const std::vector<std::string>& args);

protected:
    // Spawn positions; true when the body became one and stays out of the game.
    virtual bool handleLevelObject(RigidBody* body, const LocalParameters& parameters);
    virtual Matrix getRespawnPos(const udpeer::SystemAddress& player, unsigned stage) = 0;
    // The position's transform, with the debris on it ended: a body that
    // nobody owns and whose description gives it a lifetime (a wreck) would
    // leave anyway, and a new tank must not be put into it.
    Matrix clearForSpawn(SpawnPos& position);
    virtual std::unique_ptr<Tank> createTank(const udpeer::SystemAddress& owner) = 0;
    virtual void onTankKilled(Tank* tank, const udpeer::SystemAddress& killer);
    virtual void onTimeLimitReached();
    virtual void onTeamChanged(const udpeer::SystemAddress& player);
    virtual void handleLogic(float dt);
    virtual void onTeamMessage(const udpeer::SystemAddress& sender, udpeer::BitStream& payload);
    // Every flood interval, as the players' flood counters decay: what the
    // mode bounds per player and interval starts afresh.
    virtual void onFloodInterval() {}
    // Null: the mode takes no bots.
    virtual ServerPlayer::AiPlayerPtr createBot() = 0;
    // Lets the bot make its player record under the index and hands the bot
    // to that record; false, and the bot destroyed, when it made none (no
    // name for the index, or the server refused it).
    virtual bool setUpBot(ServerPlayer::AiPlayerPtr bot, unsigned index);
    // Deeper than this (m) below the level's lowest ground a body has fallen
    // off the terrain's edge or through it: nothing brings it back.
    static constexpr float LEFT_LEVEL_DEPTH = 10.0f;
    bool hasLeftTheLevel(const RigidBody& body) const;

    // Wraps the payload into a custom server command of the type and sends it.
    virtual void sendGameCommand(std::uint8_t type, const udpeer::BitStream& payload,
                                 const udpeer::SystemAddress& target, unsigned mode);
    // 0..32767.
    unsigned drawRandom();

    // Helpers of the kill-scoring modes.
    // Upgrade points of a kill by the difference of the summed upgrade levels.
    static std::uint16_t killUpgradePoints(const PlayerScore& victim, const PlayerScore& killer);
    // The death of the victim; a death without killer costs a point and an
    // upgrade point (not below 0).
    static void countDeath(PlayerScore& victim, bool has_killer);
    // The killer's kill, 2 points and the upgrade points of the kill.
    static void countKill(PlayerScore& killer, const PlayerScore& victim);
    // How a kill counted for its killer.
    enum class KillCount
    {
        UNCREDITED, // no killer, or one without a score
        TEAM_MATE,
        ENEMY
    };
    // The scoring every kill mode shares: the victim's death; the killer's
    // kill, or (with teams) a point off for killing a team mate; the mode's
    // own points (mode_rule, before any score is sent); both scores to
    // everyone; the assistant's credit. Nothing when the victim has no score.
    void
    scoreKill(Tank* tank, const udpeer::SystemAddress& killer, bool with_teams,
              const std::function<void(KillCount count, PlayerScore* killer_score)>& mode_rule = nullptr);
    std::unique_ptr<Tank> createTankOfModel(const std::string& model);
    // The tank model of the owner's team (its section's ".tank_name").
    std::unique_ptr<Tank> createTeamTank(const udpeer::SystemAddress& owner);
    // The team with the strictly highest score above 0; INVALID_TEAM_ID
    // for a draw or when no team scored.
    std::uint8_t findWinnerTeam();
    // Game command 10 with the winning team (INVALID_TEAM_ID: a draw), and
    // the log line.
    void sendWinnerTeam(std::uint8_t winner, const udpeer::SystemAddress& target, unsigned mode);
    // The log line of a match result sent in the send mode: winner followed
    // by " has won the match.", or "Round draw." without one. Only a result
    // sent to everybody is logged: the copies a player joining a finished
    // match is sent (NCS_SINGLE) repeat the decision, which is logged once.
    static void logMatchResult(unsigned mode, const std::optional<std::string>& winner);
    // The hit statistics of a projectile hit on a tank: every hit counts
    // once in the shooter's hits, a direct one also in its direct hits when
    // the mode says so; the shooter is sent its score.
    void countTankHit(const udpeer::SystemAddress& shooter, bool direct, bool counts_as_direct);
    // The first player on a freshly loaded level starts the match; a newcomer
    // to a finished match is sent its result; then it is asked for ready.
    void onPlayerJoined(ServerPlayer* player, bool send_state, const std::function<void()>& send_result);
    network::ranking::MatchEvents* getRankingEvents() const;
    // Makes events the level's record, ranked when the server can report.
    void installMatchEvents(std::unique_ptr<network::ranking::MatchEvents> events);
    // Where the sensors of the game's bodies are, and where spawn positions
    // look for bodies standing on them.
    physics::OdeCollisionSpace* getSensorSpace() const { return sensor_space_.get(); }

    Score score_;
    GAME_STATE state_ = TGS_MATCH_OVER;
    std::map<udpeer::SystemAddress, int> respawning_player_;
    std::vector<std::unique_ptr<SpawnPos>> spawn_pos_;
    int time_limit_task_ = -1;

private:
    void requestTeamChange(const udpeer::SystemAddress& sender, udpeer::BitStream& payload);
    void requestUpgrade(const udpeer::SystemAddress& sender, udpeer::BitStream& payload);
    void requestRespawn(const udpeer::SystemAddress& sender, udpeer::BitStream& payload);
    void changeEquipment(const udpeer::SystemAddress& sender, udpeer::BitStream& payload);
    // Every flood interval: the equipment choices held back are sent.
    void announceDueEquipment();
    void startLevelTasks();
    void createSpawnPos(RigidBody* body, const std::string& team_name);
    void scheduleRespawn(const udpeer::SystemAddress& victim);
    // The steps of respawn; what stops a spawn is thrown to respawn, which
    // reports it. The new tank, in play and given to the player, or null
    // when the player needs a part of the files that failed before.
    Tank* spawnTank(const udpeer::SystemAddress& player, int stage);
    // The mode's place for the stage; a refusal is the player's.
    Matrix placeForSpawn(const udpeer::SystemAddress& player, int stage);
    // The owner's equipment and upgrades; a failure takes the tank away again.
    void fitOut(Tank* tank);
    // Spawn protection until "server.logic.invincibility_duration" has passed.
    void protectNewTank(Tank* tank);
    // Hits and contacts arrive from inside the physics step, where no body
    // may be created: the wreck replaces the tank in the next update.
    void replaceByWreck(std::uint16_t tank_id);
    void applyRamDamage(Tank* from, Tank* to, bool from_rams, bool to_rams, float speed);
    bool isRamHit(Tank* rammer, RigidBody* other, const Vector& direction) const;
    std::vector<ServerPlayer*> botPlayers() const;
    void collideSensors();
    // A tank that fell off the level is destroyed without an attacker, as
    // a stuck bot's is, and its player respawns.
    void destroyTanksThatLeftTheLevel();
    // A fault of the server's own files (tank models and parameters,
    // equipment, upgrades) met while serving a player: the operator's to
    // mend, not the player's, so it is logged as an error once per text,
    // which names the file and the reason, however often players meet it.
    void logDataError(const std::string& what);
    // The error line, once per text whoever meets it again.
    void logErrorOnce(const std::string& line);
    // Loads a section of the equipment or upgrades file into the tank; one
    // that fails is kept in broken_tank_parts_.
    void loadTankPart(Tank* tank, const char* file, const std::string& section);
    // Whether the player's tank would load a section that failed before:
    // such a tank is made and unmade again at once, for every request.
    bool needsBrokenTankPart(const udpeer::SystemAddress& player);

    std::unique_ptr<physics::OdeCollisionSpace> sensor_space_;
    std::mt19937 random_;
    // The wreck replacements due; they outlive the end of a match.
    RegisteredFpGroup wreck_events_;
    // The flood, latency and logic tasks of the level.
    bool level_tasks_running_ = false;
    std::set<std::string> data_errors_logged_;
    // "file section" of the equipment and upgrade sections that failed to
    // load; at most as many as the files have sections a player can choose.
    std::set<std::string> broken_tank_parts_;
    // Players whose equipment went out in this flood interval, and those
    // whose later choice waits for the next one.
    std::set<udpeer::SystemAddress> equipment_announced_;
    std::set<udpeer::SystemAddress> equipment_due_;
};
