// The match statistics sent to the ranking server and the server information
// published for server lists.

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

// --- statistics and server information --------------------------------------------------

void PuppetMasterServer::transmitStatistics()
{
    // Null both when no level is loaded and when the game logic offers no recorder.
    MatchEventsRecorder* events = game_logic_ ? game_logic_->getMatchEvents() : nullptr;
    if (!events)
    {
        // Nothing to report; the shells still wait for the end of the match.
        fireEvent(PMSE_MATCH_DONE);
        return;
    }
    // Removes the handlers of an earlier call; otherwise one result would run them twice and fire
    // PMSE_MATCH_DONE twice.
    match_events_group_.deregisterAll();
    // Both handlers are attached before transmit, so that a result reported during that call is
    // not missed.
    events->addObserver(Observable::CallbackUserData(
                            [this](Observable*, void* data, std::uint32_t) { onStatisticsSent(data); }),
                        MER_STATISTICS_SENT, match_events_group_);
    events->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                            // A failure reported without data becomes an empty reason.
                            onStatisticsFailed(data ? *static_cast<std::string*>(data) : std::string());
                        }),
                        MER_STATISTICS_FAILED, match_events_group_);
    try
    {
        events->transmit();
    }
    catch (Exception& e)
    {
        s_log << Log::error << e.getMessage() << "\n";
        // An exception takes the same path as a reported failure, so the end of the match is still
        // announced.
        onStatisticsFailed(e.getMessage());
    }
}

// Hands the statistics to the game logic before announcing the end of the match, so listeners to
// PMSE_MATCH_DONE run after sendStatistics has been called.
void PuppetMasterServer::onStatisticsSent(void* statistics)
{
    if (game_logic_)
        game_logic_->sendStatistics(static_cast<network::ranking::Statistics*>(statistics));
    fireEvent(PMSE_MATCH_DONE);
}

// Failed statistics do not hold up the match end: the reason is only logged.
void PuppetMasterServer::onStatisticsFailed(const std::string& reason)
{
    s_log << Log::warning << "Stats transmission failed: \"" << logText(reason) << "\"\n";
    fireEvent(PMSE_MATCH_DONE);
}

// Takes ownership and replaces any earlier publisher. Passing null turns publishing off, as
// updateServerInfo then returns at once.
void PuppetMasterServer::setServerInfoPublisher(std::unique_ptr<ServerInfoPublisher> publisher)
{
    publisher_ = std::move(publisher);
}

void PuppetMasterServer::updateServerInfo()
{
    if (!publisher_)
        return;
    try
    {
        // loadMap sets the level name and mode before it calls this; after clearLevel both are
        // empty.
        publisher_->publish(
            *GlobalParameters::instance().get<std::string>("server.settings.name"), level_name_, game_type_,
            std::uint8_t(*GlobalParameters::instance().get<unsigned>("server.settings.max_connections")),
            std::uint8_t(players_.size()));
    }
    catch (Exception& e)
    {
        // A missing setting or a failed publish is only logged, so loadMap carries on and still
        // fires PMSE_LEVEL_LOADED.
        s_log << Log::warning << "Error contacting master server: " << e.getMessage() << "\n";
    }
}
