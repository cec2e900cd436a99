#pragma once

// Greets every player who joins the game server with the configured chat
// lines ("server.announcer.messages": pairs of text and delay in whole
// seconds) and keeps repeating them to that player, each after the delay of
// the one before, for as long as the player stays. Lives as long as the
// server's replication manager it observes and must be destroyed before it;
// its owner creates it right after the manager. Main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RegisteredFpGroup.h"
#include "udpeer/SystemAddress.h"

class Observable;
class PuppetMasterServer;

class ServerAnnouncer
{
public:
    // Not owned. A missing or malformed message list is logged and leaves
    // the announcer silent.
    explicit ServerAnnouncer(PuppetMasterServer* puppet_master);
    ~ServerAnnouncer();

    ServerAnnouncer(const ServerAnnouncer&) = delete;
    ServerAnnouncer& operator=(const ServerAnnouncer&) = delete;

    // Starts the series over for the address: its first line goes out at
    // once, a send still pending for that address is dropped.
    void onPlayerAdded(const udpeer::SystemAddress& address);
    // Sends the address its next line and schedules the one after; ends the
    // series once the player has gone.
    void sendMessage(const udpeer::SystemAddress& address);

    const std::vector<std::pair<std::string, std::uint32_t>>& getMessages() const { return messages_; }
    // Players whose series is running.
    std::size_t getNumSeries() const { return next_message_.size(); }

private:
    struct Series
    {
        std::size_t next = 0; // index into messages_
        int event_id = -1;    // the pending send
    };

    void loadMessages();
    // False once the replication manager has gone.
    bool isObserving() const;

    RegisteredFpGroup fp_group_;
    std::vector<std::pair<std::string, std::uint32_t>> messages_;
    std::map<udpeer::SystemAddress, Series> next_message_;
    PuppetMasterServer* puppet_master_;
    // The manager as the observable the announcer's handle names; compared,
    // never used, once the manager may have gone.
    Observable* observed_;
};
