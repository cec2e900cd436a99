#pragma once

#include <cstdint>
#include <memory>

#include "app/MetaTask.h"

class LevelRotation;
class NetworkServer;
class ServerAnnouncer;

// The game server a hosting player runs inside the client: a network server
// with its replication manager, greeting and lobby publishing as on the
// dedicated server, without a ranking logon, playing the one configured
// level ("server.settings.level_name" as "server.settings.type") and
// reloading it "server.logic.game_won_delay" seconds after every match. The
// client game task of the same process joins it over loopback like any other
// server. Never focused: all its work runs in the scheduler tasks of the
// network server, which run on the real elapsed time rather than the
// client's capped frame time. The main menu owns it; main thread only.
class IntegratedServer : public MetaTask
{
public:
    // The network server is made, not yet listening; the two values are
    // handed to the replication manager as its logon result.
    IntegratedServer(std::uint32_t ranking_first, std::uint32_t ranking_second);
    // Removes a pending reload and the observers before the network server
    // goes.
    ~IntegratedServer() override;

    // Listens and loads the configured level. Throws Exception when the port
    // cannot be opened or the level cannot be loaded.
    void start();
    // Loads the configured level with the configured game mode.
    void reloadLevel(void* ignored = nullptr);

    NetworkServer* getNetworkServer() const { return network_server_.get(); }
    LevelRotation* getLevelRotation() const { return reload_.get(); }

    // The scheduler event of a pending reload.
    static constexpr const char* RELOAD_EVENT = "IntegratedServer::reloadLevel";

private:
    std::unique_ptr<NetworkServer> network_server_;
    std::unique_ptr<ServerAnnouncer> announcer_;
    // A rotation over the one configured level: it schedules the reload at
    // a match's end and cancels it when any level load begins.
    std::unique_ptr<LevelRotation> reload_;
};
