/*
 * Sets the server up and tears it down, and keeps the player list in step with what the clients
 * and the game logic know. A join passes the capacity, level and address checks, sends the
 * newcomer the current level, objects and players, then announces it to the others and hands its
 * record to the game logic. A departure tells the game logic and the clients before the record is
 * erased, and the match recorder after. Both end by publishing the server info again, and the
 * address is the key for every lookup.
 */
#include "replication/PuppetMasterServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Assert.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "logic/GameLogicServer.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "ObserverFp.h"
#include "players/PlayerNameRules.h"
#include "objects/RigidBody.h"
#include "server/ServerInfoPublisher.h"
#include "players/ServerPlayer.h"
#include "StringHelpers.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/GamePacketIds.h"
#include "ovm/DataPaths.h"
#include "network/ServerToClientCommands.h"
#include "physics/OdeRigidBody.h"
#include "udpeer/Peer.h"

namespace
{

const char* const FULL_SERVER_WARNING = "Rejecting player because server is full.\n";

} // namespace

PuppetMasterServer::PuppetMasterServer(udpeer::Peer* peer)
    : game_state_(std::make_unique<GameState>()), interface_(peer)
{
    Console& console = Console::instance();
    // The console keeps lambdas that capture this, so they are registered under fp_group_, which
    // the destructor deregisters before any member they use is torn down.
    console.addFunction(
        "loadLevel", [this](const ConsoleArguments& args) { return loadLevelCommand(args); },
        [this](const ConsoleArguments& args) { return completeLevelName(args); }, fp_group_);
    console.addFunction(
        "kick", [this](const ConsoleArguments& args) { return kick(args); }, nullptr, fp_group_);
    console.addFunction(
        "say", [this](const ConsoleArguments& args) { return say(args); }, nullptr, fp_group_);
}

PuppetMasterServer::~PuppetMasterServer()
{
    OMBREL_ASSERT(game_state_->getGameObjects().empty());
    // Observers on objects and on the recorder must go before what they
    // observe.
    match_events_group_.deregisterAll();
    fp_group_.deregisterAll();
    // If the assertion above does not stop the program, leftover objects are deleted here, while
    // the logic and the players still exist.
    if (!game_state_->getGameObjects().empty())
        game_state_->deleteAllGameObjects();
    // The logic goes first because addPlayer gave it pointers into players_.
    game_logic_.reset();
    players_.clear();
    game_state_.reset();
}

// --- players ---------------------------------------------------------------------

bool PuppetMasterServer::addPlayer(const udpeer::SystemAddress& address)
{
    // Bots only fill places that no real player wants: a connecting client
    // on a full server takes a bot's place.
    const bool full =
        players_.size() >= *GlobalParameters::instance().get<unsigned>("server.settings.max_connections");
    // Bots have records too, so with a limit of 8, six people and two bots make the server full.
    // The conditions are tested left to right: makeRoomForPlayer, which changes the game, runs
    // only for a connected address that no bot holds. A bot being added has no connection and so
    // cannot push out another bot.
    if (full && !(game_logic_ && interface_->isConnected(address) && !isBotAddress(address) &&
                  game_logic_->makeRoomForPlayer()))
    {
        s_log << Log::warning << FULL_SERVER_WARNING;
        // The network library drops its own notice ids sent as messages (no
        // peer may forge them), so the full-server notice has to come from
        // the library itself.
        interface_->closeConnectionAsFull(address);
        return false;
    }
    if (level_name_.empty() || !game_logic_)
    {
        s_log << Log::warning << "Rejecting player because no level is loaded.\n";
        return false;
    }
    // A connection that happens to come from a bot's made-up address must not
    // take over the bot's record.
    const ServerPlayer* existing = getPlayer(address);
    if (existing && existing->getAiPlayer() && interface_->isConnected(address))
    {
        s_log << Log::warning << "Rejecting player " << address.toString()
              << " because a bot uses that address.\n";
        return false;
    }
    // Drops a record left under the same address, so that an address never has two. The pointer in
    // existing must not be used after this.
    removePlayer(address);

    // The order matters to the receiver: the level first, then its objects, then the players,
    // whose controllables refer to those objects.
    network::LoadLevelCmd load_level(level_name_, game_type_);
    sendNetworkCommand(load_level, address, NCS_SINGLE);
    for (const auto& entry : game_state_->getGameObjects())
    {
        network::CreateGameObjectCmd create(*entry.second);
        sendNetworkCommand(create, address, NCS_SINGLE);
    }
    // The newcomer is not in the list yet, so this describes only the others to it.
    for (const ServerPlayer& player : players_)
    {
        network::CreatePlayerCmd create(player.getAddress());
        sendNetworkCommand(create, address, NCS_SINGLE);
        if (player.getControllable())
        {
            network::SetControllableCmd controllable(player.getAddress(), player.getControllable());
            sendNetworkCommand(controllable, address, NCS_SINGLE);
        }
        network::StringMessageCmd name(network::SMT_PLAYER_NAME, player.getName(), player.getAddress());
        sendNetworkCommand(name, address, NCS_SINGLE);
    }

    // A list keeps its elements in place, so the pointer given to the logic below stays good while
    // other players come and go.
    players_.emplace_back(address);

    network::CreatePlayerCmd announce(address);
    sendNetworkCommand(announce, address, NCS_ALL_EXCEPT);

    game_logic_->addPlayer(&players_.back(), true);

    updateServerInfo();
    // Observers get a pointer to this local copy and must copy the address to keep it.
    udpeer::SystemAddress added = address;
    fireEvent(PMSE_PLAYER_ADDED, &added);
    return true;
}

void PuppetMasterServer::removePlayer(const udpeer::SystemAddress& address)
{
    auto it = std::find_if(players_.begin(), players_.end(),
                           [&](const ServerPlayer& p) { return p.getAddress() == address; });
    if (it == players_.end())
    {
        s_log << Log::debugClass('n') << "Removed nonexisting player " << address.toString() << "\n";
        return;
    }
    // A player may leave while no level is loaded; the record goes all the same.
    if (game_logic_)
        game_logic_->removePlayer(address);

    network::DeletePlayerCmd remove(address);
    sendNetworkCommand(remove, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);

    // Read before the erase, because the recorder is told only once the record is gone.
    std::uint32_t auth1 = 0, auth2 = 0;
    it->getAuthData(auth1, auth2);
    players_.erase(it);
    updateServerInfo();
    if (game_logic_ && game_logic_->getMatchEvents())
        game_logic_->getMatchEvents()->playerDisconnected(auth1);
}

// Each accepted ready answers one outstanding request: with two pending, the first leaves 1 and is
// logged, the second leaves 0.
void PuppetMasterServer::onPlayerReady(const udpeer::SystemAddress& address)
{
    ServerPlayer* player = getPlayer(address);
    if (!player)
    {
        if (admitComplaint(address))
            s_log << Log::warning << "Received player ready for nonexisting player " << address.toString()
                  << "\n";
        return;
    }
    // Without this check a surplus ready would take the count below zero.
    if (player->getPendingReadies() == 0)
    {
        if (admitComplaint(address))
            s_log << Log::warning << "Received player ready for already ready player " << address.toString()
                  << ".\n";
        return;
    }
    player->decPendingReadies();
    if (player->getPendingReadies() != 0)
        s_log << Log::debugClass('n') << "Player " << address.toString() << " still needs "
              << unsigned(player->getPendingReadies()) << " readies.\n";
}

std::string PuppetMasterServer::printPlayer(const udpeer::SystemAddress& address) const
{
    std::string text = address.toString();
    for (const ServerPlayer& player : players_)
        if (player.getAddress() == address && !player.getName().empty())
            text += "(" + logText(player.getName()) + ")";
    return text;
}

// Returns null for an unknown address. The pointer is good only until removePlayer erases the
// record.
ServerPlayer* PuppetMasterServer::getPlayer(const udpeer::SystemAddress& address)
{
    for (ServerPlayer& player : players_)
        if (player.getAddress() == address)
            return &player;
    return nullptr;
}

bool PuppetMasterServer::isPlayerListed(const udpeer::SystemAddress& address) const
{
    return std::any_of(players_.begin(), players_.end(),
                       [&](const ServerPlayer& p) { return p.getAddress() == address; });
}

// False for an unknown address as well as for a human player.
bool PuppetMasterServer::isBotAddress(const udpeer::SystemAddress& address) const
{
    return std::any_of(players_.begin(), players_.end(),
                       [&](const ServerPlayer& p) { return p.getAddress() == address && p.getAiPlayer(); });
}
