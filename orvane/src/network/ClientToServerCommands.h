#pragma once

// The commands a client sends and the server executes, kept together as a
// family of small value classes with each writer beside its reader. The
// receiving constructors take the address the packet came from; execute
// always speaks for that address.

#include <cstdint>
#include <string>

#include "players/PlayerInput.h"
#include "network/CustomCommandPayload.h"
#include "network/NetworkCommand.h"
#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

namespace network
{

// ChatCmd and RconCmd carry one line of text.
class TextLineCmd : public NetworkCommandClient
{
public:
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    // Unreliable (rcon) or reliable (chat), low priority, channel 0.
    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override;

    const std::string& getText() const { return text_; }

protected:
    TextLineCmd(std::uint8_t id, const char* name, const udpeer::SystemAddress& sender,
                const std::string& text)
        : NetworkCommandClient(sender), id_(id), name_(name), text_(text)
    {}

    std::uint8_t id_;
    const char* name_;
    std::string text_;
};

class ChatCmd : public TextLineCmd
{
public:
    // Sending.
    explicit ChatCmd(const std::string& text);
    // Receiving.
    explicit ChatCmd(const udpeer::SystemAddress& sender);

    void execute(ServerReplicationManager* manager) override;
};

class RconCmd : public TextLineCmd
{
public:
    explicit RconCmd(const std::string& line);
    explicit RconCmd(const udpeer::SystemAddress& sender);

    void execute(ServerReplicationManager* manager) override;
};

// The player's name and the two words that identify it to the ranking.
class SetPlayerDataCmd : public NetworkCommandClient
{
public:
    SetPlayerDataCmd(const std::string& name, std::uint32_t auth1, std::uint32_t auth2);
    explicit SetPlayerDataCmd(const udpeer::SystemAddress& sender);

    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override;
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ServerReplicationManager* manager) override;

    const std::string& getName() const { return name_; }
    std::uint32_t getAuth1() const { return auth1_; }
    std::uint32_t getAuth2() const { return auth2_; }

private:
    std::string name_;
    std::uint32_t auth1_ = 0;
    std::uint32_t auth2_ = 0;
};

class PlayerInputCmd : public NetworkCommandClient
{
public:
    // sequence: the sender's physics-step counter at this input.
    PlayerInputCmd(const PlayerInput& input, std::uint8_t sequence);
    explicit PlayerInputCmd(const udpeer::SystemAddress& sender);

    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override;
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    void execute(ServerReplicationManager* manager) override;

    const PlayerInput& getInput() const { return input_; }
    std::uint8_t getSequence() const { return sequence_; }
    std::uint32_t getTime() const { return time_; }

private:
    PlayerInput input_;
    std::uint8_t sequence_ = 0;
    std::uint32_t time_ = 0; // taken when written
};

// A request of the client game logic: its type and a payload it reads.
class CustomClientCmd : public NetworkCommandClient
{
public:
    // Copies the payload's used bytes.
    CustomClientCmd(std::uint8_t type, const udpeer::BitStream& payload);
    explicit CustomClientCmd(const udpeer::SystemAddress& sender);

    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    // Dropped while the server has no game logic.
    void execute(ServerReplicationManager* manager) override;

    std::uint8_t getType() const { return custom_.getType(); }
    const udpeer::BitStream& getPayload() const { return custom_.getPayload(); }

private:
    CustomCommandPayload custom_;
};

} // namespace network
