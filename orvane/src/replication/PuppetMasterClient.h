#pragma once

// The client's end of the replication: owns the client's mirror of the game
// world, the game-mode logic of the level being played, the local player with
// its prediction and a record of every other connected player. It applies the
// server's commands to that mirror, gathers the player's keys and mouse into
// an input record that it sends at a fixed rate, and sends chat lines and name
// changes. Created by the client game task with its peer and deleted by it;
// main thread only. The dedicated server has none.
//
// The HUD, the input handler, the camera and the level-of-detail updater are
// client-program parts; the manager reaches them through small interfaces
// handed to the constructor, so that it builds and runs without graphics.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "logic/ClientChat.h"
#include "players/ClientInput.h"
#include "level/LevelResources.h"
#include "players/LocalPlayer.h"
#include "players/PlayerNameRules.h"
#include "RegisteredFpGroup.h"
#include "players/RemotePlayer.h"
#include "network/ClientReplicationManager.h"
#include "udpeer/LogLineLimiter.h"

class CameraCommands;
class ClientCamera;
class ClientHud;
class GameLogicClient;
class GameObject;
class GameState;
class InputActions;
class Observable;
class ResourceCache;

namespace network
{
class NetworkCommandClient;
}

namespace udpeer
{
class Peer;
}

class PuppetMasterClient : public network::ClientReplicationManager
{
public:
    // The client-program parts the manager works with. Each may be left out
    // where a program or a test has none: without input actions no action is
    // bound, without a camera the camera commands are not registered, without
    // caches the level resource lists stay empty.
    struct Hooks
    {
        // Not owned; must outlive the manager.
        InputActions* input_actions = nullptr;
        ClientCamera* camera = nullptr;
        // Textures, sounds, effect groups, models; not owned.
        std::vector<ResourceCache*> resource_caches;
        // Where the levels' folders are; ends with a slash.
        std::string levels_folder = "data/levels/";
        // Empties the level-of-detail updater's list of tracked objects.
        std::function<void()> clear_lod;
    };

    // The peer connects to the server and is not owned; the HUD is the
    // program's and must outlive the manager. Reads "client.input.send_input_fps"
    // once and throws Exception when it is not a positive number.
    PuppetMasterClient(udpeer::Peer* peer, ClientHud& hud);
    PuppetMasterClient(udpeer::Peer* peer, ClientHud& hud, Hooks hooks);
    ~PuppetMasterClient() override;

    PuppetMasterClient(const PuppetMasterClient&) = delete;
    PuppetMasterClient& operator=(const PuppetMasterClient&) = delete;

    // ---- access ----
    LocalPlayer* getLocalPlayer() override { return &local_player_; }
    GameState* getGameState() override { return game_state_.get(); }
    ClientHud* getHud() const { return &hud_; }
    // Null while no level is loaded.
    GameLogicClient* getGameLogic() const { return game_logic_.get(); }
    udpeer::Peer* getInterface() const { return peer_; }
    // The server the peer is connected to, whose protocol errors are logged
    // within the peer's bound on complaints about it.
    void setServerAddress(const udpeer::SystemAddress& server) { server_ = server; }
    // Null when no other player has the address.
    RemotePlayer* getRemotePlayer(const udpeer::SystemAddress& address);
    // A remote player, else the local player when the address is its own,
    // else null.
    Player* getPlayer(const udpeer::SystemAddress& address);
    // In order of arrival.
    const std::list<RemotePlayer>& getRemotePlayers() const { return remote_players_; }

    // ---- driven by the client game task ----
    // One client physics step of dt seconds.
    void frameMove(float dt);
    // Back to no level; the other players stay, they are still connected.
    // Never throws: it also runs in the destructor.
    void reset();
    // Prepares the prediction's replay world, tells the game logic and
    // answers the server with ready.
    void onRequestReady();

    // ---- executed by the server's commands ----
    // Throws Exception for a level name that is not one plain folder name,
    // for a game mode this program does not have, and when the game logic
    // cannot load the level. The connection is serviced after each resource
    // and at the end: a slow machine takes longer over a level, and then
    // over the first frame that draws it, than the server waits for an
    // answer before it drops the player.
    void loadLevel(const std::string& level_name, const std::string& game_mode) override;
    // A player the game has, or one past MAX_REMOTE_PLAYERS, is a protocol
    // error of the server: refused, and logged within the peer's bound on
    // complaints about the server, as is the deletion of a player the game
    // does not have.
    void addPlayer(const udpeer::SystemAddress& address) override;
    void deletePlayer(const udpeer::SystemAddress& address) override;
    void setControllable(const udpeer::SystemAddress& address, std::uint16_t id) override;
    void serverCorrection(std::uint8_t sequence, udpeer::BitStream& state) override;
    // False while no level is loaded. An object without an id or under the
    // id of one the game has is a protocol error of the server: false, and
    // logged within the peer's bound on complaints about the server. Throws
    // Exception once the server creates more than MAX_GAME_OBJECTS, which
    // ends the connection.
    bool admitGameObject(std::uint16_t id, const std::string& class_name) override;
    // Dropped when admitGameObject refuses its id (same errors).
    void addGameObject(std::unique_ptr<GameObject> object) override;
    void deleteGameObject(std::uint16_t id) override;
    void replaceGameObject(std::uint16_t old_id, std::uint16_t first_id,
                           const std::string& appendix) override;
    // Chat lines are all shown on the HUD. At most TEXT_LINES_PER_INTERVAL
    // chat lines and as many remote-console replies (which the console shows
    // through the log: a player's commands draw far fewer) go into the log
    // per interval; one line counts the rest when the interval has ended.
    void handleStringMessage(unsigned type, const std::string& text,
                             const udpeer::SystemAddress& address) override;
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override;

    // ---- the player's own actions ----
    // The input task: period is its period in seconds.
    void handleInput(float period);
    // A line the player confirmed in the chat entry.
    void sendChat(const std::string& text);
    // The console function "name"; returns its reply.
    std::string setName(const std::vector<std::string>& args);

    // ---- level resource lists ----
    // False when the list could not be written (logged).
    bool saveLevelResources();
    // Throws Exception when the name is invalid or a resource cannot be made.
    void loadLevelResources(const std::string& level_name);
    // Reads and answers what the server sent meanwhile; it waits for the
    // next frame's network task. A hosted server's peer is serviced too.
    void serviceConnection();
    // The peer of the server this process hosts, null when it hosts none;
    // not owned, must outlive the manager or be unset first. It stands still
    // while this client loads a level in the same loop: unserviced, it would
    // leave the players' messages (this client's among them) unanswered
    // for as long as the load, and they drop a server silent for long.
    void setHostedServer(udpeer::Peer* server) { hosted_server_ = server; }
    udpeer::Peer* getHostedServer() const { return hosted_server_; }

    // The process-wide switch of "toggleRenderTargets": while on, the visuals
    // of non-static rigid bodies also show their interpolation target.
    static bool areRenderTargetsShown();

    // The peer's bound on complaints about the server.
    bool admitComplaint() const override;

    // More objects than a full server's level, tanks, shots and mines come
    // to: a server that creates them is not playing a game.
    static constexpr std::size_t MAX_GAME_OBJECTS = 4096;
    // A server lists its players' number in one byte: more others than that
    // come from no game.
    static constexpr std::size_t MAX_REMOTE_PLAYERS = 255;
    // Chat lines and remote-console replies each; chat flood limits keep a
    // game's far below.
    static constexpr unsigned TEXT_LINES_PER_INTERVAL = 50;
    static constexpr std::uint32_t TEXT_LOG_INTERVAL_MS = 10000;

private:
    void registerConsoleFunctions();
    void sendToServer(network::NetworkCommandClient& command);
    void observeObject(GameObject* object);
    void onActivated(Observable* object);
    void onObjectDeleted(Observable* object);
    void deletePendingObjects();
    void showReadyHelp();
    // describe names the object in the log line of a refusal.
    bool admitObjectId(std::uint16_t id, const std::function<std::string()>& describe);

    // The log lines of one kind of the server's texts: kind names them in
    // the line about those left out.
    static udpeer::LogLineLimiter textLines(const char* kind);
    // True when a line of the kind may be logged now; false when it was
    // counted instead.
    bool admitTextLine(udpeer::LogLineLimiter& lines);
    std::uint32_t now() const;

    ClientInput input_;
    std::unique_ptr<GameState> game_state_;
    std::unique_ptr<GameLogicClient> game_logic_;
    LocalPlayer local_player_;
    std::list<RemotePlayer> remote_players_;
    bool connection_problem_shown_ = false;
    udpeer::Peer* peer_;
    udpeer::Peer* hosted_server_ = nullptr;
    ClientHud& hud_;
    InputActions* input_actions_;
    std::function<void()> clear_lod_;
    LevelResources level_resources_;
    ClientChat chat_;
    PlayerNameRules name_rules_;
    std::unique_ptr<CameraCommands> camera_commands_;
    // Client-side objects whose activation points ran out; deleted between
    // physics steps, because the activation may fire inside one.
    std::vector<std::uint16_t> pending_deletions_;
    // Whom complaints are about; unassigned until the connection is set up.
    udpeer::SystemAddress server_ = udpeer::UNASSIGNED;
    udpeer::LogLineLimiter chat_lines_ = textLines("chat lines");
    udpeer::LogLineLimiter rcon_lines_ = textLines("remote console replies");
    RegisteredFpGroup tasks_;
};
