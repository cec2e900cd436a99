#include "OfflineLogon.h"

#include "Exception.h"
#include "Log.h"
#include "server/NetworkServer.h"
#include "ranking/RankingProtocol.h"
#include "Scheduler.h"

OfflineLogon::OfflineLogon(NetworkServer& server) : server_(server) {}

OfflineLogon::~OfflineLogon() { handles_.deregisterAll(); }

void OfflineLogon::logonToRankingServer()
{
    network::ranking::logUnrankedOnce("No ranking login configured (server.settings.login_name is empty)",
                                      false);
    server_.start();
    // An error of the first level load is logged by the scheduler, which
    // does not name the event itself.
    auto handOver = [this](void*) {
        try
        {
            server_.setLogonResult(0, 0);
        }
        catch (Exception& e)
        {
            e.addHistory("OfflineLogon::handOverResult");
            throw;
        }
    };
    Scheduler::instance().addEvent(handOver, 0.0f, nullptr, "OfflineLogon::handOverResult", handles_);
}
