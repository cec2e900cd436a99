#pragma once

#include "RegisteredFpGroup.h"

class NetworkServer;

// The ranking logon's place in the start-up while this server has no logon
// client: it does at once what a failed logon does, so the server listens and
// the level rotation starts, and player stats are not recorded. The result
// (0, 0) is handed over at the next scheduler update, once serverMain has
// registered the rotation's observers; an error of the first level load then
// stays inside that update instead of ending the start-up. A logon client
// replaces this class and keeps the same order: listen, then hand over.
// serverMain owns it; it must go before the network server.
class OfflineLogon
{
public:
    // Not owned.
    explicit OfflineLogon(NetworkServer& server);
    virtual ~OfflineLogon();

    OfflineLogon(const OfflineLogon&) = delete;
    OfflineLogon& operator=(const OfflineLogon&) = delete;

    // Starts the network server (its errors propagate) and schedules the
    // hand-over of the result.
    void logonToRankingServer();

private:
    NetworkServer& server_;
    RegisteredFpGroup handles_;
};
