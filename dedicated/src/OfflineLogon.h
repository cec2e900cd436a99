#pragma once

#include "RegisteredFpGroup.h"

class NetworkServer;

// The ranking logon's place in the start-up of a server without a ranking
// login (the shipped configuration): it says once that the matches are
// played unranked, and does at once what a failed logon does, so the server
// listens and the level rotation starts. The result (0, 0) is handed over at
// the next scheduler update, once serverMain has registered the rotation's
// observers; an error of the first level load then stays inside that update
// instead of ending the start-up. RankingLogon takes its place when a login
// is configured and keeps the same order: listen, then hand over. serverMain
// owns it; it must go before the network server.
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
