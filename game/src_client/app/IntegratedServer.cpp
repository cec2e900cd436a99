/*
 * Runs a game server inside the client process and keeps it on one configured level. The
 * constructor builds the network server, the lobby publisher and the announcer; start() opens the
 * network and makes the level rotation, through which the first load and the reloads go. Work that
 * sets up the server runs inside a real-time scope.
 */
#include "app/IntegratedServer.h"

#include <string>
#include <vector>

#include "GlobalParameters.h"
#include "server/NetworkServer.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "lobby/LobbyPublisher.h"
#include "rules/LevelRotation.h"
#include "rules/ServerAnnouncer.h"

namespace
{
// The server's tasks run on real time, so that its match clock and its
// players elsewhere keep pace with the wall clock however slowly the host
// draws.
std::unique_ptr<NetworkServer> createNetworkServer()
{
    // The constructor's own scope opens only in its body, after the members are built, so this one
    // covers the making of the network server.
    Scheduler::RealTimeScope real_time;
    return std::make_unique<NetworkServer>();
}

std::vector<std::vector<std::string>> configuredLevel()
{
    GlobalParameters& params = GlobalParameters::instance();
    return {{*params.get<std::string>("server.settings.level_name"),
             *params.get<std::string>("server.settings.type")}};
}
} // namespace

IntegratedServer::IntegratedServer(std::uint32_t ranking_first, std::uint32_t ranking_second)
    : MetaTask("IntegratedServer"), network_server_(createNetworkServer())
{
    Scheduler::RealTimeScope real_time;
    network_server_->setStoresConsoleState(true);
    PuppetMasterServer* puppet_master = network_server_->getPuppetMaster();
    puppet_master->setRconEnabled(false);
    puppet_master->setServerInfoPublisher(
        std::make_unique<network::master::LobbyPublisher>(network_server_->getInterface()));
    announcer_ = std::make_unique<ServerAnnouncer>(puppet_master);
    network_server_->setLogonResult(ranking_first, ranking_second);
}

IntegratedServer::~IntegratedServer()
{
    // The rotation and the announcer were given the server's replication manager, so they go
    // before the server does.
    reload_.reset();
    announcer_.reset();
    network_server_.reset();
}

void IntegratedServer::start()
{
    Scheduler::RealTimeScope real_time;
    network_server_->start();
    reload_ =
        std::make_unique<LevelRotation>(network_server_->getPuppetMaster(), configuredLevel, RELOAD_EVENT);
    reload_->registerObservers();
    reloadLevel();
}

void IntegratedServer::reloadLevel(void*)
{
    // Before start() there is no rotation, and the call does nothing.
    if (reload_)
        reload_->loadNextLevel();
}
