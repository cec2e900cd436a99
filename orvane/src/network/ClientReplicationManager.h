#pragma once

// What the client-side replication manager offers the commands that the
// server sends. The commands call nothing else on the client, so they build
// and are tested without the manager; the manager implements this.

#include <cstdint>
#include <memory>
#include <string>

#include "udpeer/SystemAddress.h"

class GameObject;
class GameState;
class Player;

namespace udpeer
{
class BitStream;
}

namespace network
{

class ClientReplicationManager
{
public:
    virtual ~ClientReplicationManager() = default;

    virtual void loadLevel(const std::string& level_name, const std::string& game_mode) = 0;
    virtual void addPlayer(const udpeer::SystemAddress& address) = 0;
    virtual void deletePlayer(const udpeer::SystemAddress& address) = 0;
    // id is INVALID_GAMEOBJECT_ID when the player steers nothing.
    virtual void setControllable(const udpeer::SystemAddress& address, std::uint16_t id) = 0;
    // A correction of the local player's controllable for that input.
    virtual void serverCorrection(std::uint8_t sequence, udpeer::BitStream& state) = 0;

    // The client's game state; objects are created into it.
    virtual GameState* getGameState() = 0;
    // Asked before an object the server creates is built, so that a creation
    // refused costs no more than the question: false when the object is not
    // to be made (the manager has said why where it had to).
    virtual bool admitGameObject(std::uint16_t id, const std::string& class_name) = 0;
    // True when a complaint about what the server sent may be logged now;
    // false when the bound on complaints only counted it.
    virtual bool admitComplaint() const = 0;
    // Takes the new object over; its id is set and its init values are read.
    virtual void addGameObject(std::unique_ptr<GameObject> object) = 0;
    virtual void deleteGameObject(std::uint16_t id) = 0;
    virtual void replaceGameObject(std::uint16_t old_id, std::uint16_t first_id,
                                   const std::string& appendix) = 0;

    // Null before the client knows its own player.
    virtual Player* getLocalPlayer() = 0;

    virtual void handleStringMessage(unsigned type, const std::string& text,
                                     const udpeer::SystemAddress& address) = 0;
    // Handed to the client game logic.
    virtual void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) = 0;
};

} // namespace network
