#pragma once

// The client half of the game rules that every game mode shares: the match
// score, the spectator camera, the level's client view, the game-mode
// commands of the server and the player's requests, respawning and what the
// player's input drives. The modes derive from it and register themselves as
// "GameLogicClient" + mode name; this class is never created on its own.
// PuppetMasterClient owns the logic from one level load to the next.
//
// The logic reaches the program's presentation (tank HUD, sounds, effects,
// the scene's light and fog, the tracked body's view) through Services, which
// the client program installs once; a part left empty is skipped, so the
// logic runs without graphics in tests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Color.h"
#include "logic/GameLogicClient.h"
#include "RegisteredFpGroup.h"
#include "screens/GameScreens.h"
#include "screens/MatchSummary.h"
#include "modes/ObserverCamera.h"
#include "hud/TankHud.h"
#include "physics/ContactGenerationWrapper.h"
#include "rules/Score.h"

class Controllable;
class InputActions;
class LocalPlayer;
class Tank;
class Team;
class WaypointManagerClient;

namespace osg
{
class Node;
}

namespace ovm
{
struct DetailTexture;
struct ObjectInfo;
} // namespace ovm

namespace terrain
{
class TerrainDataClient;
}

namespace physics
{
struct CollisionInfo;
}

namespace terrain
{
class TerrainData;
}

class GameLogicClientCommon : public GameLogicClient
{
public:
    // What the logic asks of the client program; installed once at start.
    struct Services
    {
        // The tank HUD of a level from its description file ("hud_tank.xml",
        // soccer's "hud_tank_soccer.xml"); none means no HUD.
        std::function<std::unique_ptr<TankHud>(PuppetMasterClient*, const std::string& file)> create_hud;
        // The match summary screen; none means no summary is shown.
        std::function<std::unique_ptr<MatchSummary>(PuppetMasterClient*)> create_match_summary;
        // Where a summary still open at a level's end waits for the next
        // level's logic, which may take it over. The client game task owns
        // it (it lives in the task's window); null means a summary goes with
        // its level.
        std::unique_ptr<MatchSummary>* waiting_match_summary = nullptr;
        // The in-game screens of a level (soccer's set without upgrades and
        // equipment); none means no screens.
        std::function<std::unique_ptr<GameScreens>(PuppetMasterClient*, bool soccer)> create_screens;
        // A one-shot sound at a position; gain below 0 keeps the default.
        std::function<void(const std::string& sound, const Vector& position, float rolloff, float gain)>
            play_sound;
        // A one-shot sound at the listener, heard at full level wherever the
        // camera is (the cues that belong to no place in the level).
        std::function<void(const std::string& sound)> play_listener_sound;
        // An effect at a position facing along normal; gain below 0 keeps
        // the default.
        std::function<void(const std::string& effect, const Vector& position, const Vector& normal,
                           float gain)>
            create_effect;
        // A looping ambient sound placed in the scene for the level; the
        // returned object ends it.
        std::function<std::shared_ptr<void>(const std::string& sound, const Vector& position)> ambient_sound;
        std::function<void(float level)> set_ambient;
        std::function<void(const Vector& colour, float offset, float density)> set_fog;
        std::function<void(const Vector& direction)> set_light_direction;
        // The world transform of a body's visual with offset in its axes
        // (the tank visual gives its turret's view); false when the body has
        // no visual that says. The body's own transform serves then.
        std::function<bool(RigidBody* body, const Vector& offset, Matrix& out)> visual_world_transform;
        // The tank visual's internal view (1st person) on or off.
        std::function<void(RigidBody* body, bool inside)> set_internal_view;
        // The label over the body of a player: the name, and the colour when
        // one is given (else the label keeps its colour). False when the
        // body has no visual of a controllable.
        std::function<bool(RigidBody* body, const std::string& name, const Color* colour)> label_controllable;
        // Shows the parts of a tank's model of one equipment choice (the
        // group named by the section, "secondary_weapon1"), hiding those of
        // the slot's other choices. False when the tank has no tank visual.
        std::function<bool(RigidBody* tank, const std::string& slot, const std::string& section)>
            show_equipment;
        // Hides a projectile's model after its first contact; answers
        // whether it was shown before. Without it every new contact counts.
        std::function<bool(RigidBody* projectile)> hide_projectile;
        // Which mines the local player sees: those of a team (the owner
        // filter is cleared), or those laid by an address (the team filter
        // becomes 255).
        std::function<void(std::uint8_t team)> set_mine_team;
        std::function<void(const udpeer::SystemAddress& owner)> set_mine_owner;
        // Scene nodes of the logic's own (the waypoint editor's markers)
        // into the scene and out of it again.
        std::function<void(osg::Node* node)> insert_node;
        std::function<void(osg::Node* node)> remove_node;
        // The level's terrain drawn from its record (owned by the game state)
        // and its detail textures; the returned object keeps it in the scene
        // until dropped, which happens before the record goes.
        std::function<std::shared_ptr<void>(const terrain::TerrainDataClient* terrain,
                                            const std::vector<ovm::DetailTexture>& details,
                                            const std::string& level)>
            show_terrain;
        // The level's sky dome from the named model, kept in the scene until
        // the returned object is dropped. Throws Exception when the model
        // cannot be shown.
        std::function<std::shared_ptr<void>(const std::string& model)> show_sky;
        // Input actions and key names; none binds nothing.
        InputActions* input_actions = nullptr;
    };
    static Services& services();

    enum ControlMode
    {
        CM_TANK = 0,
        CM_CAMERA = 1,
        CM_SPAWN_SELECTION = 2
    };

    ~GameLogicClientCommon() override;

    // ---- slots of GameLogicClient ----
    void setPuppetMaster(PuppetMasterClient* puppet_master) override;
    void addPlayer(Player* player) override;
    void removePlayer(const udpeer::SystemAddress& address) override;
    void onPlayerNameChanged(Player* player) override;
    bool handleInput(PlayerInput* input) override;
    Matrix getCameraTransform() override;
    void onControllableChanged(Player* player, Controllable* previous) override;
    void onGameObjectReplaced(RigidBody* old_body, const std::vector<RigidBody*>& parts) override;
    // Throws Exception when the level is not installed or cannot be loaded.
    void loadLevel(const std::string& level_name) override;
    const std::string& getLevelName() const override { return lvl_name_; }
    void onGameObjectAdded(GameObject* object) override;
    void onRequestReady() override {}
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override;

    // ---- slots of the modes ----
    virtual void createHud();
    // The HUD of the given description file, hidden.
    void createHud(const std::string& file);
    virtual void createGui();
    virtual void handleLevelObject(const std::string& type, const ovm::ObjectInfo& object);
    virtual void onTeamAssigned(Player*) {}
    virtual void onLocalControllableAssigned();
    virtual void onKill(const udpeer::SystemAddress& killer, const udpeer::SystemAddress& killed,
                        std::uint32_t kind, bool assist);
    virtual void onLocalTankLost(Player* killer);
    virtual void addMinimapIcon(RigidBody*, bool) {}
    virtual void addCompassIcons();
    virtual void showMatchStatistics(udpeer::BitStream&) {}
    // A command of the mode's own types (10 and up); false for a type the
    // mode does not have. Read errors throw Exception, which drops the
    // command with its reason.
    virtual bool executeModeCommand(std::uint8_t, udpeer::BitStream&) { return false; }
    // Moves the selected spawn index by step (-1, 0, +1) and answers that
    // spawn point's camera matrix; the identity here.
    virtual Matrix getSpawnCameraTransform(int step);

    // ---- requests to the server ----
    void sendTeamChangeRequest(std::uint8_t team);
    bool requestUpgrade(std::uint8_t category);
    void sendRespawnRequest(std::uint8_t spawn);
    void sendTeamMessage(std::uint32_t message);
    void sendEquipment(const std::vector<std::uint8_t>& equipment);

    // ---- camera, control and respawn ----
    void setControlMode(int mode, bool announce);
    int getControlMode() const { return control_mode_; }
    void toggleCameraControl();
    void setHudVisible(bool inside);
    void revealTank(RigidBody* body);
    void endMatch();
    bool isMatchOver() const { return match_over_; }
    bool isRespawnRequested() const { return respawn_requested_; }
    bool areRespawnRequestsBlocked() const { return respawn_requests_blocked_; }
    int getRespawnSeconds() const { return respawn_seconds_; }
    int getSelectedSpawn() const { return selected_spawn_; }
    void handleRespawnCounter(float period);

    // Brings the score board up to date when something changed since; runs
    // once a frame.
    void refreshScoreScreen();

    // ---- access for the HUD, the screens and the camera ----
    Score& getScore() { return score_; }
    TankHud* getTankHud() const { return hud_.get(); }
    // Null without the screens service.
    GameScreens* getScreens() const { return screens_.get(); }
    SpectatorCamera& getCamera() { return camera_; }
    // Null until a level is loaded.
    WaypointManagerClient* getWaypointEditor() const { return waypoint_editor_.get(); }
    PuppetMasterClient* getPuppetMaster() const { return puppet_master_; }
    udpeer::SystemAddress getTrackedPlayerAddress() const { return camera_.getTrackedAddress(); }
    // The HUD's message area of the connection.
    void addHudMessage(const std::string& text, const Color& colour);
    // Text added to the end of the last message line.
    void appendHudMessage(const std::string& text);

    // The three collision callbacks of the client's bodies.
    physics::ContactGenerationWrapper onProjectileCollision(const physics::CollisionInfo& info);
    physics::ContactGenerationWrapper onTankBodyCollision(const physics::CollisionInfo& info);
    physics::ContactGenerationWrapper onBodyCollision(const physics::CollisionInfo& info);

protected:
    GameLogicClientCommon();

    // Sends one request of the custom client command; tests catch it here.
    virtual void sendRequest(std::uint8_t type, const udpeer::BitStream& payload);

    // Gives team i the id i and the i-th section and adds it to the score;
    // the screens are told the teams.
    void setUpTeams(const std::vector<Team*>& teams, const std::vector<std::string>& sections);
    // Replaces the screens by a new set.
    void createScreens(bool soccer);
    // The answer to the server's question whether the client is ready.
    void showTeamSelection();
    // The score board is brought up to date by the next frame.
    void updateScoreScreen();
    // What deathmatch, team deathmatch and soccer share.
    bool handleInputJoinedRespawn(PlayerInput* input);
    void onTeamAssignedToTeam(Player* player);
    // The HUD lines of a team assignment, for the local or another player.
    void announceTeamAssignment(Player* player);

    void changeToSpawnSelectionCam();
    // Drops a pending switch to the spawn selection camera.
    void cancelSpawnSelection();
    // Requests are blocked for a second; a block still pending is
    // lengthened.
    void scheduleUnblockRespawnRequests();
    void startRespawnCounter();
    void viewKiller(Controllable* killer, Controllable* own);
    void refreshMinimapIcons();
    void updatePlayerVisual(Player* player);
    void applyUpgrade(Controllable* controllable, unsigned category, unsigned level);
    void executeUpgrade(Controllable* controllable);
    void applyEquipment(Controllable* controllable);
    LocalPlayer* getLocalPlayer() const;
    // The local player, else the remote player of that address, else null.
    Player* findPlayer(const udpeer::SystemAddress& address) const;
    bool isLocal(const udpeer::SystemAddress& address) const;
    // True when a complaint about what the server sent may be logged now:
    // the connection's bound on complaints about the server.
    bool admitComplaint() const;
    // True when the parameter file has the super section. Each file is read
    // once per logic: a server may name sections many times a frame.
    bool fileHasSuperSection(const char* file, const std::string& super_section);
    // False, with a complaint within that bound, once the match has ended:
    // a match has one result, announced once.
    bool admitMatchResult() const;
    void playSound(const std::string& parameter, const Vector& position, float rolloff, float gain = -1.0f);
    // The sound named by the parameter at the listener.
    void playListenerSound(const std::string& parameter);
    void addStatusLine(const std::string& text);
    // The match's result on the status line and as a line of the log of its
    // own, whatever debug classes are on: the log is the player's record of
    // how a match ended. A closing line break is the status line's alone.
    void announceResult(const std::string& text);

    bool show_respawn_countdown_ = true;

private:
    // The super sections of each parameter file asked about, by file.
    std::map<std::string, std::set<std::string>> super_sections_;
    void registerHandles();
    void updateTimeLimit(float period);
    void decAnnoyingClientRequests();
    void unblockRespawnRequests();
    void removeRevealed(RigidBody* body, unsigned reveal);
    void removeRespawnCounterTask();
    // Runs action delay seconds from now, the event's id in event (-1 while
    // none is pending); a pending one is put off to then.
    void putOffEvent(int& event, float delay, const std::function<void()>& action, const char* name);
    std::string keyName(const std::string& action) const;

    void handleHit(udpeer::BitStream& payload);
    void handleScore(udpeer::BitStream& payload);
    void handleLatencies(udpeer::BitStream& payload);
    void handleTeamAssignment(udpeer::BitStream& payload);
    void handleKill(udpeer::BitStream& payload);
    void handleUpgradeAccepted(udpeer::BitStream& payload);
    void handleEquipment(udpeer::BitStream& payload);
    void handleTeamMessage(udpeer::BitStream& payload);
    void handleHudMessage(udpeer::BitStream& payload);

    Score score_;
    std::unique_ptr<TankHud> hud_;
    std::unique_ptr<GameScreens> screens_;
    SpectatorCamera camera_;
    std::string lvl_name_;
    std::unique_ptr<WaypointManagerClient> waypoint_editor_;
    // The terrain this logic made the visuals' current one; not owned.
    const terrain::TerrainData* visual_terrain_ = nullptr;
    // The level's ambient sounds; each ends when dropped.
    std::vector<std::shared_ptr<void>> ambient_sounds_;
    // The level's terrain in the scene; ends when dropped.
    std::shared_ptr<void> terrain_view_;
    // The level's sky dome in the scene; ends when dropped.
    std::shared_ptr<void> sky_visual_;
    int control_mode_ = CM_CAMERA;
    // Taking the camera left the tank's own view: giving the tank back
    // returns to it, HUD included.
    bool resume_first_person_ = false;
    bool respawn_requested_ = false;
    // From the local player's team change request to the server's answer:
    // the tank the server takes away meanwhile was not a suicide.
    bool team_change_requested_ = false;
    int respawn_counter_task_ = -1;
    int spawn_selection_event_ = -1;
    int unblock_respawn_event_ = -1;
    int respawn_seconds_ = 0;
    bool respawn_requests_blocked_ = false;
    bool match_over_ = false;
    bool score_screen_stale_ = false;

protected:
    int selected_spawn_ = 0;

private:
    RegisteredFpGroup logic_handles_;
    RegisteredFpGroup level_handles_;
    // The tanks shown on the minimap for a while, each with the number of its
    // reveal and a watch that forgets it when the tank goes before its time is
    // up: a later body can have the same address.
    struct Reveal
    {
        unsigned number;
        std::unique_ptr<RegisteredFpGroup> watch;
    };
    std::map<RigidBody*, Reveal> revealed_;
    unsigned reveals_ = 0;
};
