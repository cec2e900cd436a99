#pragma once

// The engine's base of the server's game rules. The server's replication
// manager owns exactly one per loaded level, creates it by class name
// ("GameLogicServer" + mode name) through ClassLoader<GameLogicServer> and
// calls the operations below at fixed points of the level and player
// lifecycle. Everything a mode registers (tasks, events, console functions,
// observers) goes into fp_group_ so that it ends with the logic.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/MatchEventsRecorder.h"
#include "RegisteredFpGroup.h"

class GameObject;
class PlayerInput;
class PuppetMasterServer;
class ServerPlayer;

namespace udpeer
{
class BitStream;
struct SystemAddress;
} // namespace udpeer

namespace network
{
namespace ranking
{
class Statistics;
}
} // namespace network

class GameLogicServer
{
public:
    GameLogicServer() = default;
    // Ends the match record first, then every registration of the mode.
    virtual ~GameLogicServer();

    GameLogicServer(const GameLogicServer&) = delete;
    GameLogicServer& operator=(const GameLogicServer&) = delete;

    // Once, right after creation. Not owned.
    virtual void init(PuppetMasterServer* puppet_master);
    // send_state: the player joined a running level (true) rather than being
    // carried over into a newly loaded one (false).
    virtual void addPlayer(ServerPlayer* player, bool send_state);
    // Before the player's record is deleted.
    virtual void removePlayer(const udpeer::SystemAddress& address);
    // An Exception aborts the level load.
    virtual void loadLevel(const std::string& level_name);
    virtual void onGameObjectAdded(GameObject* object);
    // Before the input is queued.
    virtual void onPlayerInput(ServerPlayer* player, const PlayerInput& input);
    // sender: the connection the command came from (or the bot's own
    // address); payload is positioned after the type byte.
    virtual void executeCustomCommand(const udpeer::SystemAddress& sender, unsigned type,
                                      udpeer::BitStream& payload);
    // Creates match_events_, the record of the level's matches.
    virtual void createMatchEvents() = 0;
    virtual void sendStatistics(network::ranking::Statistics* statistics) = 0;
    virtual void recreateBots();
    // A real player finds the server full: true when the logic freed a place
    // (a bot left). Here: false.
    virtual bool makeRoomForPlayer();

    // Null while the mode keeps no ranking record.
    MatchEventsRecorder* getMatchEvents() const { return match_events_.get(); }
    PuppetMasterServer* getPuppetMaster() const { return puppet_master_; }

    // The part models (below "data/models/", without extension) of object
    // name in the first variant of appendix_list that exists; a blank stands
    // for the object itself, any other character c for name + "-" + c.
    // Falls back to a prefix model (name cut at its last "-" with "+"
    // appended). Empty when nothing matches.
    static void getObjectPartNames(std::vector<std::string>& parts, const std::string& name,
                                   const std::string& appendix_list);

protected:
    PuppetMasterServer* puppet_master_ = nullptr;
    RegisteredFpGroup fp_group_;
    std::unique_ptr<MatchEventsRecorder> match_events_;
};
