#pragma once

// The authority of a running game server: owns the game state, one
// ServerPlayer per connection (and per bot) and the game logic of the
// current level, and turns everything that happens to them into network
// commands. The network server owns it, feeds it the received commands and
// connection events and runs frameMove and sendGameState; the game logic
// calls back into it to send, to assign controllables, to request readiness
// and to add objects. Main thread only.
//
// The class is split by stage: PuppetMasterServer.cpp (players),
// PuppetMasterServerSending.cpp (the periodic work and sending),
// PuppetMasterServerLevels.cpp (levels and objects),
// PuppetMasterServerCommands.cpp (client commands, remote console, console
// functions) and PuppetMasterServerStatistics.cpp (statistics, server info).
//
// Events: PMSE_MATCH_DONE (a finished match's statistics were handled or
// failed), PMSE_LEVEL_LOADED, PMSE_PLAYER_ADDED (user data: the new
// player's SystemAddress), PMSE_LOGON_RESULT, PMSE_LEVEL_LOST.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Observable.h"
#include "RegisteredFpGroup.h"
#include "network/NetworkCommand.h"
#include "network/ServerReplicationManager.h"
#include "udpeer/IntervalCounter.h"
#include "udpeer/SystemAddress.h"

class Controllable;
class GameLogicServer;
class GameObject;
class GameState;
class RigidBody;
class ServerInfoPublisher;
class ServerPlayer;

namespace network
{
class NetworkCommandServer;
}

namespace udpeer
{
class Peer;
}

enum PUPPET_MASTER_SERVER_EVENT
{
    PMSE_MATCH_DONE = 0,
    PMSE_LEVEL_LOADED = 1,
    PMSE_PLAYER_ADDED = 2,
    PMSE_LOGON_RESULT = 3,
    // An operator's level load failed after the level being played was
    // cleared: the server has no level until someone loads one.
    PMSE_LEVEL_LOST = 4
};

enum NETWORK_COMMAND_SEND_MODE
{
    NCS_SINGLE = 0,      // to that address alone
    NCS_ALL_EXCEPT = 1,  // to every connection but that address (all for UNASSIGNED)
    NCS_READY_EXCEPT = 2 // to every player without unanswered ready requests but that address
};

class PuppetMasterServer : public Observable, public network::ServerReplicationManager
{
public:
    // Not owned; the peer must outlive this object.
    explicit PuppetMasterServer(udpeer::Peer* peer);
    // The owner calls clearLevel first, so that no object outlives it.
    ~PuppetMasterServer() override;

    PuppetMasterServer(const PuppetMasterServer&) = delete;
    PuppetMasterServer& operator=(const PuppetMasterServer&) = delete;

    // --- the network server's side --------------------------------------------
    // False: the caller closes the connection (no level, or the address
    // belongs to a bot). A full server has closed it already, so that the
    // client is told it is full.
    bool addPlayer(const udpeer::SystemAddress& address);
    void removePlayer(const udpeer::SystemAddress& address);
    void onPlayerReady(const udpeer::SystemAddress& address);
    // The address, with "(name)" behind it when the player has a name.
    std::string printPlayer(const udpeer::SystemAddress& address) const;
    void frameMove(float dt);
    void sendGameState();
    void clearLevel();
    void fireLogonResult(std::uint32_t first, std::uint32_t second);

    // --- the client commands' side --------------------------------------------
    void handleInput(const udpeer::SystemAddress& sender, const PlayerInput& input, std::uint8_t sequence,
                     std::uint32_t timestamp) override;
    void handleChat(const udpeer::SystemAddress& sender, const std::string& text) override;
    void setPlayerName(const udpeer::SystemAddress& sender, const std::string& name, std::uint32_t auth1,
                       std::uint32_t auth2) override;
    void handleRcon(const udpeer::SystemAddress& sender, const std::string& line) override;
    bool executeCustomCommand(const udpeer::SystemAddress& sender, std::uint8_t type,
                              udpeer::BitStream& payload) override;

    // --- the game logic's side --------------------------------------------------
    // level and game mode ("Deathmatch"). Throws Exception for an unknown
    // mode or a level name that is not one plain path component, leaving the
    // level being played alone, and for a failing level load, which leaves
    // the server without a level. The players are told to load the level
    // only once it has loaded here; a failed load sends them a reset only.
    void loadMap(const std::string& level_name, const std::string& game_mode);
    void setControllable(const udpeer::SystemAddress& address, Controllable* controllable);
    void requestPlayerReady(const udpeer::SystemAddress& address);
    // Takes ownership; returns the object as stored.
    GameObject* addGameObject(std::unique_ptr<GameObject> object, bool send);
    void replaceGameObject(RigidBody* body, const std::string& appendix);
    void sendNetworkCommand(network::NetworkCommandServer& command,
                            const udpeer::SystemAddress& address = udpeer::UNASSIGNED,
                            unsigned mode = NCS_ALL_EXCEPT);
    void sendStringMessage(const std::string& text,
                           const udpeer::SystemAddress& address = udpeer::UNASSIGNED);
    void transmitStatistics();

    ServerPlayer* getPlayer(const udpeer::SystemAddress& address);
    bool isPlayerListed(const udpeer::SystemAddress& address) const;
    std::list<ServerPlayer>& getPlayers() { return players_; }
    // Null while no level is loaded.
    GameLogicServer* getGameLogic() const { return game_logic_.get(); }
    GameState* getGameState() const { return game_state_.get(); }
    udpeer::Peer* getInterface() const { return interface_; }
    // True when a complaint about what sender sent may be logged now: every
    // complaint about a remote system, joined or not, shares the network's
    // bound per sender, so that nobody can flood the log.
    bool admitComplaint(const udpeer::SystemAddress& sender) const;
    const std::string& getLevelName() const { return level_name_; }
    const std::string& getGameType() const { return game_type_; }

    // The lobby subsystem's hook; null publishes nothing.
    void setServerInfoPublisher(std::unique_ptr<ServerInfoPublisher> publisher);
    // Publishes the server's description now (and after every join,
    // departure and level load): the network server calls it as soon as it
    // listens, so that LAN queries and the master server see the server
    // before its first level or player.
    void updateServerInfo();

    // The console functions.
    std::string loadLevelCommand(const std::vector<std::string>& args);
    std::vector<std::string> completeLevelName(const std::vector<std::string>& args) const;
    std::string kick(const std::vector<std::string>& args);
    std::string say(const std::vector<std::string>& args);

    // Wrong rcon passwords a remote address may give in a row before it
    // has to wait RCON_LOCKOUT_MS.
    static constexpr unsigned MAX_RCON_FAILURES = 5;
    // A server inside the client shares the client's console: remote lines
    // would run the host player's own commands there, so it refuses rcon.
    void setRconEnabled(bool enabled) { rcon_enabled_ = enabled; }
    bool isRconEnabled() const { return rcon_enabled_; }
    static constexpr const char* RCON_DISABLED_REPLY = "The remote console is not available on this server.";
    static constexpr std::uint32_t RCON_LOCKOUT_MS = 60000;
    // A locked-out machine is told so once per interval; its other
    // refusals (no password, not authorized, disabled) a few times.
    static constexpr std::uint32_t RCON_REPLY_INTERVAL_MS = 10000;
    static constexpr unsigned MAX_RCON_REFUSAL_REPLIES = 5;
    // Machines remembered before the forgotten ones (lock-out over, no
    // interval running) are dropped.
    static constexpr std::size_t MAX_RCON_SENDERS = 1024;
    // Seconds; 0 or less sends a parked body at full rate.
    static constexpr const char* PARKED_STATE_INTERVAL_KEY = "server.state_stream.parked_state_interval";

private:
    // A send made while a level loads, held back until the load succeeded.
    struct HeldSend
    {
        std::unique_ptr<network::NetworkCommandServer> command;
        udpeer::SystemAddress address;
        unsigned mode;
        // NCS_READY_EXCEPT: the ready players when the command was made.
        std::vector<udpeer::SystemAddress> targets;
    };

    // What one remote machine did at the remote console, by IP address.
    struct RconSender
    {
        unsigned failures = 0;
        std::uint32_t last_failure_ms = 0; // the peer's clock
        udpeer::IntervalCounter locked_replies{RCON_REPLY_INTERVAL_MS};
        udpeer::IntervalCounter refusal_replies{RCON_REPLY_INTERVAL_MS};
    };

    void sendRconReply(const udpeer::SystemAddress& address, const std::string& text);
    // A refusal costs the sender a message and the server a reply: answered
    // at most MAX_RCON_REFUSAL_REPLIES times per interval and machine.
    void sendRconRefusal(const udpeer::SystemAddress& address, const std::string& text);
    RconSender& rconSender(const udpeer::SystemAddress& address);
    // From holdSends on, sendNetworkCommand keeps what it is given;
    // sendHeldSendsAfter sends first, then everything kept, in order;
    // dropHeldSends forgets it.
    void holdSends();
    void dropHeldSends();
    void sendHeldSendsAfter(network::NetworkCommandServer& first);
    std::string makeUniqueName(const std::string& name, const ServerPlayer* self) const;
    void onBodySleeping(Observable* observable, std::uint32_t event);
    // Milliseconds between the states of a body that nothing changes (see
    // RigidBody::isUnchangedSinceSent); 0, every pass, without the setting.
    std::uint32_t parkedStateIntervalMs();
    void onStatisticsSent(void* statistics);
    void onStatisticsFailed(const std::string& reason);
    // Bots have made-up addresses that no connection has: nothing goes on
    // the wire for them.
    bool isBotAddress(const udpeer::SystemAddress& address) const;
    // Fills send_targets_ with the players a ready-only send reaches: those
    // without unanswered ready requests, bots and except left out.
    const std::vector<udpeer::SystemAddress>& readyTargets(const udpeer::SystemAddress& except);

    std::string level_name_;
    std::string game_type_;
    std::unique_ptr<GameState> game_state_;
    std::list<ServerPlayer> players_;
    udpeer::Peer* interface_;
    std::unique_ptr<GameLogicServer> game_logic_;
    std::unique_ptr<ServerInfoPublisher> publisher_;
    std::uint32_t ranking_ids_[2] = {0, 0};
    std::map<std::uint32_t, RconSender> rcon_senders_; // by binary IP address
    bool rcon_enabled_ = true;
    bool send_gamestate_ = true;
    bool send_gamestate_registered_ = false;
    bool parked_interval_missing_logged_ = false;
    // The receivers of one send to the ready players; a member so that its
    // storage serves every send.
    std::vector<udpeer::SystemAddress> send_targets_;
    bool holding_sends_ = false;
    std::vector<HeldSend> held_sends_;
    RegisteredFpGroup fp_group_;
    // Observers on the current match-events recorder; ended with it.
    RegisteredFpGroup match_events_group_;
};
