#pragma once

// A network command is one game message: it knows its send parameters,
// writes itself into a bit stream, reads itself back and, on the receiving
// side, executes itself once against the replication manager. A command
// lives for one send or one receive.
//
// Server-to-client commands derive from NetworkCommandServer, client-to-
// server ones from NetworkCommandClient; SimpleCmd (the id alone) travels
// both ways. The packet loops recognise simple commands by their id; the
// factories never build them.

#include <cstdint>
#include <vector>

#include "udpeer/SystemAddress.h"

namespace udpeer
{
class BitStream;
class Peer;
enum class Reliability : std::uint8_t;
enum class Priority : std::uint8_t;
} // namespace udpeer

namespace network
{

class ClientReplicationManager;
class ServerReplicationManager;

class NetworkCommand
{
public:
    virtual ~NetworkCommand() = default;

    // Defaults: reliable ordered, medium priority, the reliable game channel.
    virtual void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                   std::uint8_t& channel) const;
    // Writes nothing at all when the command has nothing to say.
    virtual void writeToBitstream(udpeer::BitStream& stream) = 0;
    // Throws Exception naming the command and the field when the stream is
    // short or holds a value the field cannot take.
    virtual void readFromBitstream(udpeer::BitStream& stream) = 0;
};

class NetworkCommandServer : public NetworkCommand
{
public:
    virtual void execute(ClientReplicationManager* manager) = 0;

    // To address alone, or with broadcast to every connection but address
    // (every connection when address is UNASSIGNED). A command that writes
    // nothing is neither sent nor counted.
    void send(udpeer::Peer* peer, const udpeer::SystemAddress& address, bool broadcast);
    // Writes the command once and sends the same bytes to every target (one
    // shared packet where the connections allow it).
    void send(udpeer::Peer* peer, const std::vector<udpeer::SystemAddress>& targets);
};

class NetworkCommandClient : public NetworkCommand
{
public:
    // The receiving side passes the packet's sender; the sending side leaves
    // it unassigned.
    explicit NetworkCommandClient(const udpeer::SystemAddress& sender = udpeer::UNASSIGNED) : sender_(sender)
    {}

    virtual void execute(ServerReplicationManager* manager) = 0;

    // To the client's one connection, the server. A refused send is logged.
    void send(udpeer::Peer* peer);

    const udpeer::SystemAddress& getSender() const { return sender_; }

protected:
    udpeer::SystemAddress sender_;
};

class SimpleCmd : public NetworkCommandServer, public NetworkCommandClient
{
public:
    explicit SimpleCmd(std::uint8_t id = 0) : id_(id) {}

    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override;
    void writeToBitstream(udpeer::BitStream& stream) override;
    void readFromBitstream(udpeer::BitStream& stream) override;
    // A simple command is handled by id in the packet loops; executing one
    // is a programming error and only logged.
    void execute(ClientReplicationManager* manager) override;
    void execute(ServerReplicationManager* manager) override;

    std::uint8_t getId() const { return id_; }

private:
    unsigned id_;
};

} // namespace network
