#pragma once

// The commands the server sends and the client executes. They are kept in
// one file as a family of small value classes, so that each wire form reads
// next to the others it must agree with; every writer sits beside its reader.
// Each class has a sending constructor with its data and a receiving one that
// leaves the fields empty for readFromBitstream.

#include <cstdint>
#include <string>

#include "network/CustomCommandPayload.h"
#include "network/NetworkCommand.h"
#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

class Controllable;
class GameObject;

namespace network
{

class LoadLevelCmd : public NetworkCommandServer
{
public:
    LoadLevelCmd() = default;
    // game_mode: the suffix of the game-logic class names ("Deathmatch").
    LoadLevelCmd(const std::string& level_name, const std::string& game_mode);

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    const std::string& getLevelName() const { return level_name_; }
    const std::string& getGameMode() const { return game_mode_; }

private:
    std::string level_name_;
    std::string game_mode_;
};

// CreatePlayerCmd and DeletePlayerCmd carry one address.
class PlayerAddressCmd : public NetworkCommandServer
{
public:
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;

    const udpeer::SystemAddress& getAddress() const { return address_; }

protected:
    PlayerAddressCmd(std::uint8_t id, const char* name, const udpeer::SystemAddress& address)
        : id_(id), name_(name), address_(address)
    {}

    std::uint8_t id_;
    const char* name_;
    udpeer::SystemAddress address_;
};

class CreatePlayerCmd : public PlayerAddressCmd
{
public:
    explicit CreatePlayerCmd(const udpeer::SystemAddress& address = udpeer::UNASSIGNED);
    void execute(ClientReplicationManager* manager) override;
};

class DeletePlayerCmd : public PlayerAddressCmd
{
public:
    explicit DeletePlayerCmd(const udpeer::SystemAddress& address = udpeer::UNASSIGNED);
    void execute(ClientReplicationManager* manager) override;
};

class SetControllableCmd : public NetworkCommandServer
{
public:
    SetControllableCmd() = default;
    // controllable null: the player steers nothing (INVALID_GAMEOBJECT_ID).
    SetControllableCmd(const udpeer::SystemAddress& address, const Controllable* controllable);

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    const udpeer::SystemAddress& getAddress() const { return address_; }
    std::uint16_t getObjectId() const { return id_; }

private:
    udpeer::SystemAddress address_ = udpeer::UNASSIGNED;
    std::uint16_t id_ = 0;
};

// The server's state of a player's controllable after the input with that
// sequence number, for the client's prediction.
class SetControllableStateCmd : public NetworkCommandServer
{
public:
    SetControllableStateCmd() = default;
    SetControllableStateCmd(std::uint8_t sequence, Controllable& controllable);

    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override;
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    std::uint8_t getSequence() const { return sequence_; }
    const udpeer::BitStream& getState() const { return state_; }

private:
    std::uint8_t sequence_ = 0;
    udpeer::BitStream state_;
};

class CreateGameObjectCmd : public NetworkCommandServer
{
public:
    CreateGameObjectCmd() = default;
    explicit CreateGameObjectCmd(GameObject& object);

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    // Creates the object by class name, lets it read its init values and
    // hands it to the manager. Exceptions pass on with this command's context.
    void execute(ClientReplicationManager* manager) override;

    std::uint16_t getObjectId() const { return id_; }
    const std::string& getClassName() const { return class_name_; }
    const udpeer::BitStream& getInitValues() const { return init_values_; }
    std::uint32_t getTime() const { return time_; }

private:
    std::uint32_t time_ = 0; // taken when written; on receipt the sender's, in our clock
    std::uint16_t id_ = 0;
    std::string class_name_;
    udpeer::BitStream init_values_;
};

class DeleteGameObjectCmd : public NetworkCommandServer
{
public:
    explicit DeleteGameObjectCmd(std::uint16_t id = 0) : id_(id) {}

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    std::uint16_t getObjectId() const { return id_; }

private:
    std::uint16_t id_;
};

// Replaces an object by its parts, numbered from first_id in the order the
// server made them.
class ReplaceGameObjectCommand : public NetworkCommandServer
{
public:
    ReplaceGameObjectCommand() = default;
    ReplaceGameObjectCommand(std::uint16_t replaced_id, std::uint16_t first_id, const std::string& appendix);

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    std::uint16_t getReplacedId() const { return replaced_id_; }
    std::uint16_t getFirstId() const { return first_id_; }
    const std::string& getAppendix() const { return appendix_; }

private:
    std::uint16_t replaced_id_ = 0;
    std::uint16_t first_id_ = 0;
    std::string appendix_;
};

class SetGameObjectStateCmd : public NetworkCommandServer
{
public:
    SetGameObjectStateCmd() = default;
    // type: OST_CORE, OST_EXTRA or OST_BOTH.
    SetGameObjectStateCmd(GameObject& object, unsigned type);

    // Core states alone go unreliably; anything with the extra state reliably.
    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override;
    // Nothing at all when the object's state of that type is empty.
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    // An unknown object is only logged. A send time in the past of our clock
    // sets the local player's network delay.
    void execute(ClientReplicationManager* manager) override;

    unsigned getType() const { return type_; }
    std::uint16_t getObjectId() const { return id_; }
    const udpeer::BitStream& getState() const { return state_; }
    std::uint32_t getTime() const { return time_; }

private:
    std::uint32_t time_ = 0;
    unsigned type_ = 0;
    std::uint16_t id_ = 0;
    udpeer::BitStream state_;
};

enum STRING_MESSAGE_TYPE : std::uint8_t
{
    SMT_RCON_REPLY = 0,  // to the asking player alone; no address
    SMT_CHAT = 1,        // the speaker, UNASSIGNED for the server
    SMT_RESERVED = 2,    // never sent; carries an address
    SMT_STATUS_LINE = 3, // no address
    SMT_PLAYER_NAME = 4  // the named player
};

class StringMessageCmd : public NetworkCommandServer
{
public:
    StringMessageCmd() = default;
    StringMessageCmd(std::uint8_t type, const std::string& text,
                     const udpeer::SystemAddress& address = udpeer::UNASSIGNED);

    void writeToBitstream(udpeer::BitStream& stream) override;
    // Types without an address field read UNASSIGNED.
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    std::uint8_t getType() const { return type_; }
    const std::string& getText() const { return text_; }
    const udpeer::SystemAddress& getAddress() const { return address_; }

    static bool hasAddress(std::uint8_t type);

private:
    std::uint8_t type_ = 0;
    std::string text_;
    udpeer::SystemAddress address_ = udpeer::UNASSIGNED;
};

// A game mode's own command: its type and a payload the mode reads.
class CustomServerCmd : public NetworkCommandServer
{
public:
    CustomServerCmd() = default;
    // Copies the payload's used bytes.
    CustomServerCmd(std::uint8_t type, const udpeer::BitStream& payload);

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ClientReplicationManager* manager) override;

    std::uint8_t getType() const { return custom_.getType(); }
    const udpeer::BitStream& getPayload() const { return custom_.getPayload(); }

private:
    CustomCommandPayload custom_;
};

} // namespace network
