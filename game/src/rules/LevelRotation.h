#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RegisteredFpGroup.h"

class PuppetMasterServer;

// A server's level rotation over a list of (level name, game mode) pairs: the
// ranking logon result loads the first entry, the end of a match loads the
// next one after "server.logic.game_won_delay" seconds, and any level load
// cancels a change still pending. An entry that cannot be played (not a
// pair, a mode this server lacks, a level that fails to load) is logged
// once per reason and skipped for the next one. The position survives across matches and
// only wraps. The dedicated server rotates over "server.settings.map_names";
// the client's integrated server over its one configured level. The owner
// must delete it before the network server that owns the replication
// manager, since its destruction removes its handles there.
class LevelRotation
{
public:
    // Read at every load, so that a changed setting counts from the next one.
    using LevelList = std::function<std::vector<std::vector<std::string>>()>;

    // Not owned. Rotates over "server.settings.map_names"; a level change is
    // the scheduler event "loadNextLevel".
    explicit LevelRotation(PuppetMasterServer* puppet_master);
    LevelRotation(PuppetMasterServer* puppet_master, LevelList levels, std::string event_name);
    // Cancels a pending level change, then removes the observers.
    virtual ~LevelRotation();

    LevelRotation(const LevelRotation&) = delete;
    LevelRotation& operator=(const LevelRotation&) = delete;

    // Observes match over, level loaded, logon result and a level lost to a
    // failed load from the console (which loads the next entry at once).
    void registerObservers();

    // Told why no entry of the list could be played, instead of the event
    // that loads a level throwing it to the scheduler.
    using NoLevelHandler = std::function<void(const std::string& reason)>;
    void setNoLevelHandler(NoLevelHandler handler);

    // Loads the entry at the rotation's position, or the first one after it
    // that can be played, and moves past it. Throws Exception when the list
    // is empty or none of its entries can be played (the last reason named);
    // the position is then where it was.
    void loadNextLevel();
    void scheduleNextLevel();
    void cancelLevelChange();
    void onLogonResult();

    // Removes a pending change and the observers; also done by the destructor.
    void teardown();

    unsigned getNextLevelIndex() const { return next_level_index_; }
    bool isLevelChangePending() const;

private:
    // Throws for an entry that is not a pair, a game mode this server does
    // not have, or a failed load.
    void loadEntry(const std::vector<std::string>& entry);
    static std::string entryName(const std::vector<std::string>& entry);
    void reportOnce(const std::vector<std::string>& entry, std::uint32_t index, const std::string& reason);
    // loadNextLevel for the events: a rotation without a playable entry goes
    // to the handler when there is one.
    void loadOrGiveUp();

    PuppetMasterServer* puppet_master_;
    LevelList levels_;
    std::string event_name_;
    std::uint32_t next_level_index_ = 0;
    // Id of the latest "loadNextLevel" event, run or not; -1 before the first.
    int pending_event_ = -1;
    NoLevelHandler no_level_;
    // The reason last logged per entry that could not be played.
    std::map<std::string, std::string> reported_;
    RegisteredFpGroup main_handles_;
};
