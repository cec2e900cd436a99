/*
 * Runs a game server as a task inside the client. The constructor sets the server up with remote
 * console off, a lobby publisher and an announcer; start() then starts it and loads the configured
 * level through a LevelRotation.
 */
#include "client/IntegratedServer.h"

#include <string>
#include <vector>

#include "GlobalParameters.h"
#include "NetworkServer.h"
#include "PuppetMasterServer.h"
#include "lobby/LobbyPublisher.h"
#include "rules/LevelRotation.h"
#include "rules/ServerAnnouncer.h"

namespace
{
// The rotation gets this function, not its result, so each call reads the settings as they stand
// then. The single entry pairs level name and game type.
std::vector<std::vector<std::string>> configuredLevel()
{
    GlobalParameters& params = GlobalParameters::instance();
    return {{*params.get<std::string>("server.settings.level_name"),
             *params.get<std::string>("server.settings.type")}};
}
} // namespace

IntegratedServer::IntegratedServer(std::uint32_t ranking_first, std::uint32_t ranking_second)
    : MetaTask("IntegratedServer"), network_server_(std::make_unique<NetworkServer>())
{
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
    // The rotation and the announcer were both given the server's puppet master, so they go before
    // the server.
    reload_.reset();
    announcer_.reset();
    network_server_.reset();
}

void IntegratedServer::start()
{
    network_server_->start();
    reload_ =
        std::make_unique<LevelRotation>(network_server_->getPuppetMaster(), configuredLevel, RELOAD_EVENT);
    reload_->registerObservers();
    reloadLevel();
}

void IntegratedServer::reloadLevel(void*)
{
    // There is no rotation before start(), and a reload is then ignored.
    if (reload_)
        reload_->loadNextLevel();
}
