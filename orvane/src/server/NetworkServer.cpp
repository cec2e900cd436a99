/*
 * Runs the game server around one UDP listener. Packets reach handlePacket, which turns connection
 * notices into players joining or leaving the replication manager and client messages into
 * commands executed on it. Two scheduled tasks do the periodic work, one advancing the game and
 * one sending its state, at rates that start() reads from the configuration. The replication
 * manager and the punch-through plug-in both work on the interface of the ServerInterface base, so
 * construction, start() and destruction each follow a fixed order. Exceptions from handling a
 * packet are logged and fired as an event rather than passed to the caller.
 */
#include "server/NetworkServer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "players/ServerPlayer.h"
#include "VariableWatcher.h"
#include "network/AddressHelpers.h"
#include "network/CommandFactory.h"
#include "network/GamePacketIds.h"
#include "network/NetworkCommand.h"
#include "network/TrafficCounters.h"
#include "network/VersionHandshakePlugin.h"
#include "profiler/Profiler.h"
#include "udpeer/BitStream.h"
#include "udpeer/NatPunchthrough.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"
#include "udpeer/Plugin.h"

using namespace network;

namespace
{

// For settings that have no default: a missing key leaves as ParamNotFoundException, where
// settingOr would put in its fallback.
template<class T>
T setting(const std::string& key)
{
    return *GlobalParameters::instance().get<T>(key);
}

// The setting's value, or fallback when the configuration lacks the key
// (settings added after a server's configuration file was written).
template<class T>
T settingOr(const std::string& key, T fallback)
{
    try
    {
        // Just the missing key is answered with the fallback; another kind of exception from the
        // lookup passes through to the caller.
        return *GlobalParameters::instance().get<T>(key);
    }
    catch (ParamNotFoundException&)
    {
        return fallback;
    }
}

// Used when the configuration has no value (see config_server.xml).
constexpr unsigned DEFAULT_HANDSHAKE_TIMEOUT_MS = 3000;
constexpr unsigned DEFAULT_CONNECTIONS_PER_ADDRESS = 8;

} // namespace

// The version check is handed to the base before this class's members exist. That works because
// the lambda captures nothing and acceptVersion is static.
NetworkServer::NetworkServer()
    : ServerInterface(
          [](const VersionInfo& remote, VersionInfo& reply) { return acceptVersion(remote, reply); })
{
    // The lambda keeps this, so the registration must end before the object does; fp_group_ is
    // what the destructor uses to remove it.
    Console::instance().addFunction(
        "printNetStatistics", [this](const ConsoleArguments& args) { return printNetStatistics(args); },
        nullptr, fp_group_);
    registerNetSummaryCommand(fp_group_);
    getInterface()->setOccasionalPing(true);
    getInterface()->setUnreliableTimeout(400);
    // The manager keeps working on the base's interface. The base is built before this member and
    // destroyed after it, so the interface is there for the manager's whole life.
    puppet_master_ = std::make_unique<PuppetMasterServer>(getInterface());
}

NetworkServer::~NetworkServer()
{
    // The level is cleared and the manager destroyed while the interface is still up. From here
    // puppet_master_ is null although the two tasks remain registered until deregisterAll, so the
    // scheduler must not run during destruction.
    puppet_master_->clearLevel();
    puppet_master_.reset();

    // Null when start() was not called or threw before it attached the plug-in.
    if (punchthrough_)
        getInterface()->detachPlugin(punchthrough_.get());
    getInterface()->shutdown(300);

    bool print_summary = false;
    // An exception leaving a destructor ends the program, so a missing setting has to be caught
    // here.
    try
    {
        print_summary = setting<bool>("server.log.print_network_summary");
    }
    catch (Exception&)
    {
        // Without the setting there is no summary.
    }
    if (print_summary)
        s_log << printNetSummary();
    // Done before deregisterAll, while the registrations held by fp_group_ are still in place.
    if (stores_console_state_)
        Console::instance().storeState(CONSOLE_STATE_FILE);

    fp_group_.deregisterAll();
    // The interface was given a raw pointer to the plug-in; it was detached above, so nothing
    // refers to it when it goes.
    punchthrough_.reset();
}

void NetworkServer::start()
{
    // These four have no fallback and are read before the port is opened, so a missing one throws
    // with nothing started yet.
    const unsigned mtu = setting<unsigned>("server.network.mtu_size");
    const unsigned sleep_timer = setting<unsigned>("server.network.sleep_timer");
    const unsigned max_connections = setting<unsigned>("server.settings.max_connections");
    const unsigned port = setting<unsigned>("server.settings.listen_port");

    // Set before the listener opens, so that the limits hold from the first connection on.
    setHandshakeLimits(
        settingOr<unsigned>("server.protection.handshake_timeout_ms", DEFAULT_HANDSHAKE_TIMEOUT_MS),
        settingOr<unsigned>("server.protection.max_connections_per_address",
                            DEFAULT_CONNECTIONS_PER_ADDRESS));
    // One connection more than players, so that the one over the limit can
    // still be told that the server is full.
    ServerInterface::start("Game Server", port, max_connections, sleep_timer, mtu, "", 1);
    attachPunchthrough();

    udpeer::SimulatorSettings simulator;
    simulator.maxBitsPerSecond = setting<float>("server.network.max_bps");
    // Both ping values are narrowed to 16 bits and must stay at or below 65535; 65636 would become
    // 100.
    simulator.minExtraPingMs = std::uint16_t(setting<unsigned>("server.network.min_ping"));
    simulator.extraPingVarianceMs = std::uint16_t(setting<unsigned>("server.network.extra_ping"));
    getInterface()->applyNetworkSimulator(simulator);

    const float physics_fps = setting<float>("physics.fps");
    const float send_fps = setting<float>("server.network.send_gamestate_fps");
    // The form !(x > 0) also rejects NaN, for which each comparison is false. Infinity needs the
    // separate test, because its reciprocal would give a task interval of 0. Both rates are
    // checked before the first addTask, so a bad one leaves neither task scheduled.
    if (!(physics_fps > 0.0f) || !(send_fps > 0.0f) || !std::isfinite(physics_fps) ||
        !std::isfinite(send_fps))
        throw Exception(
            "NetworkServer::start: physics.fps and server.network.send_gamestate_fps must be positive");
    // The scheduler takes an interval, hence the reciprocal: a rate of 100 becomes 0.01.
    Scheduler::instance().addTask([this](float dt) { handlePhysics(dt); }, 1.0f / physics_fps,
                                  "NetworkServer::handlePhysics", fp_group_);
    Scheduler::instance().addTask([this](float dt) { handleSendGameState(dt); }, 1.0f / send_fps,
                                  "NetworkServer::handleSendGameState", fp_group_);
    // Comes last, so the server is described once its port is open and its tasks are scheduled.
    puppet_master_->updateServerInfo();
}

void NetworkServer::attachPunchthrough()
{
    auto plugin = std::make_unique<udpeer::NatPunchthrough>();
    // Only the master server may make this server send datagrams towards a
    // client; the address is the configured one, resolved once.
    try
    {
        // Either failure below leaves the facilitator unset, yet the plug-in is still attached. A
        // missing setting passes silently, while a failed resolution is logged as a warning, and
        // the server starts in both cases.
        plugin->setFacilitator(network::master::resolveMasterServer());
        s_log << Log::debugClass('m') << "punch-through requests are taken from the master server "
              << plugin->getFacilitator() << "\n";
    }
    catch (ParamNotFoundException&)
    {
        // A configuration without a master server: nobody can ask.
    }
    catch (Exception& e)
    {
        s_log << Log::warning << e.getMessage()
              << ": clients behind a router cannot reach this server through the master server.\n";
    }
    // A plug-in from before must be detached first: the assignment below destroys it, and the
    // interface would be left with a dangling pointer.
    if (punchthrough_)
        getInterface()->detachPlugin(punchthrough_.get());
    punchthrough_ = std::move(plugin);
    getInterface()->attachPlugin(punchthrough_.get());
}

void NetworkServer::setLogonResult(std::uint32_t first, std::uint32_t second)
{
    puppet_master_->fireLogonResult(first, second);
}

// Fills the reply before judging, so a refused client also learns this server's version. The
// client's letter must be the lower-case form exactly: for a server 'A' 1.2, a client 'a' 1.2 is
// accepted, 'A' 1.2 is a type mismatch and 'a' 1.3 a version mismatch.
ACCEPT_VERSION_CALLBACK_RESULT NetworkServer::acceptVersion(const VersionInfo& remote, VersionInfo& reply)
{
    reply = own_version_;
    VersionInfo expected = own_version_;
    expected.type_ = char(std::tolower(static_cast<unsigned char>(expected.type_)));
    if (remote.type_ != expected.type_)
        return AVCR_TYPE_MISMATCH;
    if (remote.major_ == expected.major_ && remote.minor_ == expected.minor_)
        return AVCR_ACCEPT;
    return AVCR_VERSION_MISMATCH;
}

bool NetworkServer::isIdle() const
{
    // Both halves are needed: a connection still in its handshake has no player yet, and a bot is
    // a player without a connection.
    return getInterface()->isQuiet() && puppet_master_->getPlayers().empty();
}

void NetworkServer::handlePhysics(float dt)
{
    profiler::ProfileScope scope("NetworkServer::handlePhysics");
    VariableWatcher::instance().updateAll();
    puppet_master_->frameMove(dt);
}

void NetworkServer::handleSendGameState(float)
{
    profiler::ProfileScope scope("NetworkServer::handleSendGameState");
    puppet_master_->sendGameState();
}

// Returns true once the packet was acted on, and false for a null packet, one without an id, a
// version notice that is not local, an id without a command, or handling that threw.
bool NetworkServer::handlePacket(udpeer::Packet* packet)
{
    const std::optional<std::uint8_t> message_id = packet ? udpeer::messageId(*packet) : std::nullopt;
    if (!message_id)
        return false;
    try
    {
        const std::uint8_t id = *message_id;

        const udpeer::SystemAddress& address = packet->systemAddress;
        switch (id)
        {
        case udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION:
            s_log << " A new player connected: " << address.toString()
                  << ". Number of players: " << getInterface()->numberOfConnections() << "\n";
            // When the manager refuses the player the connection is closed, so that no connection
            // stays open without one. The notice counts as handled either way.
            if (!puppet_master_->addPlayer(address))
                getInterface()->closeConnection(address, true, 0);
            return true;
        case udpeer::ID_NOTICE_DISCONNECTION:
            // The log line has to come before removePlayer, since printPlayer looks the player up
            // by address. The lost-connection case below keeps the same order.
            s_log << " Player " << puppet_master_->printPlayer(address)
                  << " disconnected. Remaining players: " << getInterface()->numberOfConnections() << "\n";
            puppet_master_->removePlayer(address);
            return true;
        case udpeer::ID_NOTICE_CONNECTION_LOST:
            s_log << " Lost connection to  " << puppet_master_->printPlayer(address)
                  << ". Remaining players: " << getInterface()->numberOfConnections() << "\n";
            puppet_master_->removePlayer(address);
            return true;
        case VHPI_VERSION_INFO:
        {
            // Only the handshake's own notice speaks for a version; a
            // client cannot send one in its name.
            if (!packet->local)
                return false;
            udpeer::BitStream stream(packet->data, packet->length, false);
            stream.ignoreBytes(1);
            VersionInfo version;
            // The throw ends in the catch block of this method, so a short notice is logged and
            // fired as an event like other failures.
            if (!version.readFromBitstream(stream))
                throw Exception("Version notice of " + address.toString() + " is too short");
            s_log << address.toString() << " has version " << version << "\n";
            return true;
        }
        case TPI_READY:
            s_log << Log::debugClass('n') << "Received ready from " << puppet_master_->printPlayer(address)
                  << "\n";
            puppet_master_->onPlayerReady(address);
            return true;
        default:
        {
            // A null command means that the id is not one of the client commands, and the caller
            // learns this from the false result.
            std::unique_ptr<NetworkCommandClient> command = createClientCommand(id, *packet, *getInterface());
            if (!command)
                return false;
            command->execute(puppet_master_.get());
            return true;
        }
        }
    }
    catch (Exception& e)
    {
        e.addHistory("NetworkServer::handleNetwork");
        // The bound limits log lines per complaint, not events: observers are told of each
        // exception. The pointer they get is valid during the event only.
        if (getInterface()->admitComplaint(packet->systemAddress))
            s_log << Log::error << e.getMessage() << "\n";
        fireEvent(NSE_PACKET_EXCEPTION, &e);
        return false;
    }
}

std::string NetworkServer::describeConnection(const udpeer::SystemAddress& address)
{
    // A connection may be without a player, for instance before its join notice was handled, so
    // the lookup can come back null.
    ServerPlayer* player = puppet_master_->getPlayer(address);
    if (!player)
        return "Player doesn't exist!";
    std::ostringstream text;
    // The base's text comes first and the player's details follow. The name was chosen by the
    // client and goes through logText before it is shown. The delay is scaled by 1000, so 0.05 is
    // printed as 50.
    text << ServerInterface::describeConnection(address) << "\n\tName: " << logText(player->getName())
         << "\n\tPing: " << unsigned(player->getNetworkDelay() * 1000.0f)
         << "\n\tRcon Authorized:" << (player->isRconAuthorized() ? 1 : 0);
    return text.str();
}

std::string NetworkServer::printNetStatistics(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2)
        return "Args: playerNumber, verbosity(0-2)";
    // The number given is a position in this freshly fetched list, not a lasting id, so it can
    // mean another player after someone leaves.
    const std::vector<udpeer::SystemAddress> connections = getInterface()->getConnectionList();
    char* end = nullptr;
    const long index = std::strtol(args[0].c_str(), &end, 10);
    // Text without a leading number leaves end at its start and is refused, while "2x" is read as
    // 2. With three connections the accepted values are 0 to 2.
    if (end == args[0].c_str() || index < 0 || std::size_t(index) >= connections.size())
        return "Player doesn't exist";
    // Without a second argument the verbosity is 0, and atoi also gives 0 for text that is not a
    // number.
    const int verbosity = args.size() == 2 ? std::atoi(args[1].c_str()) : 0;
    udpeer::Statistics statistics;
    if (!getInterface()->getStatistics(connections[std::size_t(index)], statistics))
        return "Player doesn't exist";
    const std::string text = statistics.toString(verbosity);
    s_log << "\n" << text << "\n";
    return text;
}
