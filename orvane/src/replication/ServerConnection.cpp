/*
 * Runs the client's side of a connection: handleNetwork drains the packets waiting in the peer,
 * and handlePacket sorts them by id into connection notices, version answers, control messages and
 * commands executed on the replication manager. Two pieces of state steer this, both written by
 * onConnectionAccepted: server_, which makes packets from other addresses be dropped once it is
 * set, and the local player's address, which isConnected reads. Refusals, kicks and lost
 * connections leave handlePacket as an Exception; handleNetwork adds its context, fires it at the
 * owner and throws it on, so the caller has to catch it.
 */
#include "replication/ServerConnection.h"

#include <cctype>
#include <memory>
#include <optional>
#include <sstream>

#include "Assert.h"
#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "GlobalParameters.h"
#include "players/LocalPlayer.h"
#include "Log.h"
#include "Observable.h"
#include "replication/PuppetMasterClient.h"
#include "network/ClientToServerCommands.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{
std::string text(const VersionInfo& version)
{
    std::ostringstream out;
    out << version;
    return out.str();
}

// Gives the packet back to the peer however the handling ends.
struct PacketDeleter
{
    // Not owned. It must outlive the packet, because the deleter calls back into it.
    udpeer::Peer* peer;
    void operator()(udpeer::Packet* packet) const { peer->deallocatePacket(packet); }
};
} // namespace

ServerConnection::ServerConnection(udpeer::Peer& peer, PuppetMasterClient& manager, Observable& owner,
                                   Reactions reactions, std::uint32_t player_data1,
                                   std::uint32_t player_data2)
    : peer_(peer), manager_(manager), owner_(owner), reactions_(std::move(reactions)),
      player_data1_(player_data1), player_data2_(player_data2)
{
    // Advertisements come to a client from the master server it asks for a
    // punch-through, and from nobody else: anyone who reaches the port could
    // send them, each a packet for the game's loop.
    peer_.setUnconnectedOnlyFromAdvertised(true);
}

bool ServerConnection::isConnected() const
{
    // There is no separate flag: an assigned address on the local player is the connected state.
    // The pointer is used unchecked, so the manager must have a local player before packets are
    // handled.
    return manager_.getLocalPlayer()->getAddress() != udpeer::UNASSIGNED;
}

bool ServerConnection::isLevelLoaded() const
{
    const GameLogicClient* logic = manager_.getGameLogic();
    // Game logic that exists but has no level name yet still counts as not loaded.
    return logic && !logic->getLevelName().empty();
}

void ServerConnection::handleNetwork()
{
    try
    {
        for (unsigned handled = 0; handled < MAX_PACKETS_PER_CALL; ++handled)
        {
            // The deleter is not called for a null pointer, so an empty queue simply ends the
            // loop. When handlePacket throws, unwinding gives the packet back before the catch
            // block below runs.
            std::unique_ptr<udpeer::Packet, PacketDeleter> packet(peer_.receive(), PacketDeleter{&peer_});
            if (!packet)
                break;
            // An empty packet has no id byte to read. It still uses up one of the
            // MAX_PACKETS_PER_CALL turns.
            if (packet->length == 0)
                continue;
            handlePacket(*packet);
        }
    }
    catch (Exception& e)
    {
        e.addHistory("TankApp::handleNetwork");
        // The event carries a pointer to the exception in flight, with the history line already
        // added. Observers may use it during the call but must not keep it.
        owner_.fireEvent(0, &e);
        throw;
    }
}

bool ServerConnection::isFromServer(const udpeer::Packet& packet) const
{
    // While server_ is unassigned any sender passes, since the acceptance that fills server_ has
    // to come through this same check.
    return server_ == udpeer::UNASSIGNED || packet.systemAddress == server_;
}

void ServerConnection::handlePacket(udpeer::Packet& packet)
{
    const std::optional<std::uint8_t> message_id = udpeer::messageId(packet);
    if (!message_id)
        return;
    const std::uint8_t id = *message_id;

    // Once connected, only the server speaks to this peer: a punch-through
    // peer accepts one incoming connection, and whoever takes it has no say
    // over this game.
    if (!isFromServer(packet))
    {
        // The bound covers the log line alone; the packet is dropped whether or not it is
        // reported.
        if (peer_.admitComplaint(packet.systemAddress))
            s_log << Log::warning << "Dropped packet " << static_cast<unsigned>(id) << " from "
                  << packet.systemAddress.toString() << ", which is not the server " << server_.toString()
                  << ".\n";
        return;
    }

    const std::string sender = packet.systemAddress.toString();
    switch (id)
    {
    case udpeer::ID_NOTICE_CONNECTION_ACCEPTED:
        onConnectionAccepted(packet.systemAddress);
        return;
    case udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED:
    case udpeer::ID_NOTICE_ALREADY_CONNECTED:
    case udpeer::ID_NOTICE_CONNECTION_BANNED:
        throw Exception("Failed to connect to ") << sender;
    case udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS:
        throw Exception("The server is full. Try connecting again at a later time.");
    case udpeer::ID_NOTICE_DISCONNECTION:
        throw Exception("You have been disconnected from ") << sender;
    case udpeer::ID_NOTICE_CONNECTION_LOST:
        throw Exception("Lost connection to ") << sender;
    case udpeer::ID_NOTICE_NAT_TARGET_NOT_CONNECTED:
        throw Exception("Could not perform NAT punchthrough.");
    // All three ids carry the same version record. The two mismatch ids pass refused as true,
    // which ends in an exception once the record has been read; VHPI_VERSION_INFO passes false and
    // is merely logged.
    case network::VHPI_VERSION_MISMATCH:
    case network::VHPI_TYPE_MISMATCH:
    case network::VHPI_VERSION_INFO:
        onVersionInfoReceived(packet, id != network::VHPI_VERSION_INFO);
        return;
    case network::TPI_RESET_GAME:
        // Without a level the message is ignored, but it still returns here, so it does not go on
        // to the command factory below.
        if (isLevelLoaded())
        {
            s_log << Log::debugClass('n') << "Received reset command\n";
            manager_.reset();
        }
        return;
    case network::TPI_REQUEST_READY:
        if (isLevelLoaded())
        {
            s_log << Log::debugClass('n') << "Request Ready received.\n";
            // The program binds the player's keys here; the game's answer
            // tells the player which key shows the help, so the keys come first.
            if (reactions_.ready_requested)
                reactions_.ready_requested();
            manager_.onRequestReady();
        }
        return;
    case network::TPI_KICK:
        throw Exception("You have been kicked from the server.");
    default:
        break;
    }

    // Game commands only come from the server this task is connected to.
    if (!isConnected())
    {
        if (peer_.admitComplaint(packet.systemAddress))
            s_log << Log::warning << "Dropped packet " << static_cast<unsigned>(id) << " from " << sender
                  << " before the connection was accepted.\n";
        return;
    }
    // A null result ends the handling without a log line. Otherwise the command lives until the
    // end of this call, so nothing may hold on to it after execute.
    std::unique_ptr<network::NetworkCommandServer> command = network::createServerCommand(id, packet, peer_);
    if (!command)
        return;
    // Until a level is loaded, LoadLevelCmd is the one command that gets through; others are built
    // and then discarded unexecuted.
    if (isLevelLoaded() || dynamic_cast<network::LoadLevelCmd*>(command.get()))
        command->execute(&manager_);
}

void ServerConnection::onConnectionAccepted(const udpeer::SystemAddress& server)
{
    OMBREL_ASSERT(!isConnected());
    // A second acceptance (the same server again) must not start the game's
    // tasks twice.
    if (isConnected())
        return;
    // From here on isFromServer compares senders with this address and turns away the rest.
    server_ = server;
    manager_.setServerAddress(server);
    s_log << "connection request accepted from " << server.toString() << "\n";

    GlobalParameters& parameters = GlobalParameters::instance();
    const std::string name = *parameters.get<std::string>("client.app.player_name");
    network::SetPlayerDataCmd player_data(name, player_data1_, player_data2_);
    player_data.send(&peer_);

    const udpeer::SystemAddress own = peer_.getExternalAddress(server);
    s_log << "We are connected to " << server.toString() << " and have IP " << own.toString() << "\n";

    udpeer::SimulatorSettings simulator;
    // These settings shape this peer's own traffic. The two ping values are read as unsigned and
    // narrowed to 16 bits, so they have to stay at or below 65535; 65636 would arrive as 100.
    simulator.maxBitsPerSecond = *parameters.get<float>("client.network.max_bps");
    simulator.minExtraPingMs =
        static_cast<std::uint16_t>(*parameters.get<unsigned>("client.network.min_ping"));
    simulator.extraPingVarianceMs =
        static_cast<std::uint16_t>(*parameters.get<unsigned>("client.network.extra_ping"));
    peer_.applyNetworkSimulator(simulator);

    if (reactions_.connection_set_up)
        reactions_.connection_set_up(server);

    LocalPlayer* local = manager_.getLocalPlayer();
    // Writing the address is what makes isConnected() true, and with it opens the command path at
    // the end of handlePacket.
    local->setAddress(own);
    local->setName(name);
}

// Judges the letter before the numbers, so another game is reported as a type mismatch even if its
// version is equal. For a client with letter 'a' and version 1.2, a server 'A' 1.2 or 'a' 1.2 is
// accepted, 'A' 1.3 is a version mismatch and 'b' 1.2 a type mismatch.
network::ACCEPT_VERSION_CALLBACK_RESULT ServerConnection::acceptServerVersion(const VersionInfo& server)
{
    const VersionInfo& own = VERSION_CLIENT;
    // The detour over unsigned char is needed because toupper is undefined for negative char
    // values.
    const VersionInfo expected(static_cast<char>(std::toupper(static_cast<unsigned char>(own.type_))),
                               own.major_, own.minor_);
    if (server.type_ != expected.type_ && server.type_ != own.type_)
        return network::AVCR_TYPE_MISMATCH;
    if (server.major_ == expected.major_ && server.minor_ == expected.minor_)
        return network::AVCR_ACCEPT;
    return network::AVCR_VERSION_MISMATCH;
}

bool ServerConnection::onVersionInfoReceived(const udpeer::Packet& packet, bool refused)
{
    udpeer::BitStream stream(packet.data, packet.length, false);
    // Skips the message id, which handlePacket has already read; the version record starts right
    // after it.
    stream.ignoreBits(8);
    VersionInfo server;
    if (!server.readFromBitstream(stream))
    {
        s_log << Log::error
              << "Couldn't read version in TankApp::onVersionInfoReceived. Closing connection\n";
        // An unreadable record closes the connection and returns false instead of throwing, so the
        // loop in handleNetwork goes on with the next packet.
        peer_.closeConnection(packet.systemAddress, true, 0);
        return false;
    }
    s_log << "Server is running version " << text(server) << "\n";
    if (refused)
    {
        // A dedicated server carries the upper-case letter of the same game.
        if (std::tolower(static_cast<unsigned char>(server.type_)) ==
            std::tolower(static_cast<unsigned char>(VERSION_CLIENT.type_)))
            throw Exception("Version mismatch! ")
                << "Game version: " << text(VERSION_CLIENT) << ", "
                << "Server version: " << text(server)
                << ".\nThe latest version can be downloaded from the game homepage.";
        // Reached when the letters differ even without regard to case, so quoting version numbers
        // would not help the player.
        throw Exception("This server is not running our game.");
    }
    return true;
}
