#pragma once

// The engine's base of a client game mode. The client-side replication
// manager knows the game rules only through these operations; each mode
// derives from it and registers itself by class name ("GameLogicClient" +
// mode name) with ClassLoader<GameLogicClient>. The replication manager owns
// the game logic: it lives from one level load to the next reset or level
// load. Only the client has this class.

#include <cstdint>
#include <string>
#include <vector>

#include "Matrix.h"
#include "RegisteredFpGroup.h"

class Controllable;
class GameObject;
class Player;
class PlayerInput;
class PuppetMasterClient;
class RigidBody;

namespace udpeer
{
class BitStream;
struct SystemAddress;
}

class GameLogicClient
{
public:
    GameLogicClient() = default;
    // Ends every task, input action, console function and observer the mode
    // registered into tasks_, so none of them outlives the level.
    virtual ~GameLogicClient();

    GameLogicClient(const GameLogicClient&) = delete;
    GameLogicClient& operator=(const GameLogicClient&) = delete;

    // Right after creation, before loadLevel. Not owned.
    virtual void setPuppetMaster(PuppetMasterClient* puppet_master);
    // The local player or a remote one: after loadLevel for every known
    // player in order of arrival, and for each player created later.
    virtual void addPlayer(Player* player);
    // After the player's record was removed.
    virtual void removePlayer(const udpeer::SystemAddress& address);
    // A player's name (the local player's too) was stored.
    virtual void onPlayerNameChanged(Player* player);
    // Offered a copy of the gathered input before it is applied; true when
    // the mode used it itself (camera, screens), so an empty input is applied
    // and sent instead.
    virtual bool handleInput(PlayerInput* input) = 0;
    // The view's transform, for the minimap.
    virtual Matrix getCameraTransform() = 0;
    // previous may be null.
    virtual void onControllableChanged(Player* player, Controllable* previous);
    // After the parts were added, before the old object is deleted.
    virtual void onGameObjectReplaced(RigidBody* old_body, const std::vector<RigidBody*>& parts);
    virtual void loadLevel(const std::string& level_name);
    // Empty while no level is loaded.
    virtual const std::string& getLevelName() const = 0;
    // After the object joined the game state.
    virtual void onGameObjectAdded(GameObject* object);
    // After the replay world was filled, before ready is answered.
    virtual void onRequestReady();
    // A game-logic command of the server; payload is positioned after type.
    virtual void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload);

protected:
    PuppetMasterClient* puppet_master_ = nullptr;
    RegisteredFpGroup tasks_;
};
