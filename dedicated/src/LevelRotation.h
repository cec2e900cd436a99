#pragma once

#include <cstdint>

#include "RegisteredFpGroup.h"

class PuppetMasterServer;

// The dedicated server's level rotation over "server.settings.map_names", a
// list of (level name, game mode) pairs: the ranking logon result loads the
// first entry, the end of a match loads the next one after
// "server.logic.game_won_delay" seconds, and any level load cancels a change
// still pending. The position survives across matches and only wraps.
// serverMain owns it; it must go before the network server that owns the
// replication manager, since its destruction removes its handles there.
class LevelRotation
{
public:
    // Not owned.
    explicit LevelRotation(PuppetMasterServer* puppet_master);
    // Cancels a pending level change, then removes the observers.
    virtual ~LevelRotation();

    LevelRotation(const LevelRotation&) = delete;
    LevelRotation& operator=(const LevelRotation&) = delete;

    // Observes match over, level loaded and logon result.
    void registerObservers();

    // Loads the entry at the rotation's position and moves on. Throws
    // Exception for an empty list, an entry that is not a pair, a game mode
    // this server does not have, or a failed load; the position then stays.
    void loadNextLevel();
    void scheduleNextLevel();
    void cancelLevelChange();
    void onLogonResult();

    // Removes a pending change and the observers; also done by the destructor.
    void teardown();

    unsigned getNextLevelIndex() const { return next_level_index_; }
    bool isLevelChangePending() const;

private:
    PuppetMasterServer* puppet_master_;
    std::uint32_t next_level_index_ = 0;
    // Id of the latest "loadNextLevel" event, run or not; -1 before the first.
    int pending_event_ = -1;
    RegisteredFpGroup main_handles_;
};
