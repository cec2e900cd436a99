/*
 * Turns a received packet into a command object in two steps: a switch picks an empty command for
 * the id, then readCommand lets that command fill itself from the packet. Each direction has its
 * own switch, so an id that belongs to the other direction counts as unknown. Callers get either a
 * completely read command or null, and they run it themselves.
 */
#include "network/CommandFactory.h"

#include "Exception.h"
#include "Log.h"
#include "network/ClientToServerCommands.h"
#include "network/GamePacketIds.h"
#include "network/PacketLogging.h"
#include "network/ServerToClientCommands.h"
#include "network/TrafficCounters.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace network
{

namespace
{

// Ids without a command class also end in the default branch. TPI_RESET_GAME (125), for example,
// consists of its id alone and gives null here, so a caller that wants it must handle it before
// asking for a command.
std::unique_ptr<NetworkCommandServer> newServerCommand(std::uint8_t id)
{
    switch (id)
    {
    case TPI_LOAD_LEVEL:
        return std::make_unique<LoadLevelCmd>();
    case TPI_CREATE_PLAYER:
        return std::make_unique<CreatePlayerCmd>();
    case TPI_DELETE_PLAYER:
        return std::make_unique<DeletePlayerCmd>();
    case TPI_SET_CONTROLLABLE:
        return std::make_unique<SetControllableCmd>();
    case TPI_SET_CONTROLLABLE_STATE:
        return std::make_unique<SetControllableStateCmd>();
    case TPI_CREATE_GAME_OBJECT:
        return std::make_unique<CreateGameObjectCmd>();
    case TPI_DELETE_GAME_OBJECT:
        return std::make_unique<DeleteGameObjectCmd>();
    case TPI_REPLACE_GAME_OBJECT:
        return std::make_unique<ReplaceGameObjectCommand>();
    // Three ids share one class. The constructor is not told which one arrived, so the command can
    // learn it only from the stream.
    case TPI_SET_GAME_OBJECT_STATE_CORE:
    case TPI_SET_GAME_OBJECT_STATE_EXTRA:
    case TPI_SET_GAME_OBJECT_STATE_BOTH:
        return std::make_unique<SetGameObjectStateCmd>();
    case TPI_STRING_MESSAGE_CMD:
        return std::make_unique<StringMessageCmd>();
    case TPI_CUSTOM_SERVER_CMD:
        return std::make_unique<CustomServerCmd>();
    default:
        return nullptr;
    }
}

// The sender is fixed at construction, before any packet byte is read, so nothing in the packet
// contents can change whom the command speaks for.
std::unique_ptr<NetworkCommandClient> newClientCommand(std::uint8_t id, const udpeer::SystemAddress& sender)
{
    switch (id)
    {
    case TPI_CHAT:
        return std::make_unique<ChatCmd>(sender);
    case TPI_SET_PLAYER_NAME:
        return std::make_unique<SetPlayerDataCmd>(sender);
    case TPI_PLAYER_INPUT:
        return std::make_unique<PlayerInputCmd>(sender);
    case TPI_RCON_CMD:
        return std::make_unique<RconCmd>(sender);
    case TPI_CUSTOM_CLIENT_CMD:
        return std::make_unique<CustomClientCmd>(sender);
    default:
        return nullptr;
    }
}

template<class Command>
std::unique_ptr<Command> readCommand(std::unique_ptr<Command> command, std::uint8_t id,
                                     const udpeer::Packet& packet, const udpeer::Peer& peer)
{
    // A null command is how the switches report an id they do not know; it must be caught before
    // the call through the pointer below.
    if (!command)
    {
        printUnhandledPacket(packet, peer);
        return nullptr;
    }
    // Reads the packet in place; the readers check every field against what
    // the packet holds.
    udpeer::BitStream stream(packet.data, packet.length, false);
    // Counted before reading, so a packet that turns out malformed is still part of the incoming
    // traffic; one with an unknown id has already left above.
    countTraffic(stream, TD_INCOMING);
    try
    {
        command->readFromBitstream(stream);
    }
    catch (Exception& e)
    {
        // The limit applies to the log line alone. The packet is dropped whether or not the
        // complaint is admitted, which keeps a sender of many bad packets from filling the log.
        if (peer.admitComplaint(packet.systemAddress))
            s_log << Log::warning << "Ignoring packet with id " << unsigned(id)
                  << " but unexpected size from " << packet.systemAddress << ".\n"
                  << "\t" << e.getMessage() << "\n";
        // The partly read command is destroyed on return, so its half-set fields never reach
        // execute.
        return nullptr;
    }
    return command;
}

} // namespace

std::unique_ptr<NetworkCommandServer> createServerCommand(std::uint8_t id, const udpeer::Packet& packet,
                                                          const udpeer::Peer& peer)
{
    return readCommand(newServerCommand(id), id, packet, peer);
}

std::unique_ptr<NetworkCommandClient> createClientCommand(std::uint8_t id, const udpeer::Packet& packet,
                                                          const udpeer::Peer& peer)
{
    return readCommand(newClientCommand(id, packet.systemAddress), id, packet, peer);
}

} // namespace network
