/*
 * Moves a server from one level to the next: events of the replication manager decide when, and
 * loadNextLevel picks the entry and has the manager load it. A finished match schedules a delayed
 * change and a loaded level cancels it, while a logon result or a lost level loads an entry at
 * once. The loads started by events pass through loadOrGiveUp, which hands a final failure to the
 * handler if one is set. Observers and scheduled events share one handle group, so they are
 * removed by type.
 */
#include "rules/LevelRotation.h"

#include <string>
#include <utility>
#include <vector>

#include "Exception.h"
#include "Log.h"
#include "logic/GameLogicServer.h"
#include "GlobalParameters.h"
#include "ObserverFp.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "TaskFp.h"
#include "dyn_class_loading/ClassLoader.h"

LevelRotation::LevelRotation(PuppetMasterServer* puppet_master)
    : LevelRotation(
          puppet_master,
          [] {
              return *GlobalParameters::instance().get<std::vector<std::vector<std::string>>>(
                  "server.settings.map_names");
          },
          "loadNextLevel")
{}

LevelRotation::LevelRotation(PuppetMasterServer* puppet_master, LevelList levels, std::string event_name)
    : puppet_master_(puppet_master), levels_(std::move(levels)), event_name_(std::move(event_name))
{}

LevelRotation::~LevelRotation() { teardown(); }

void LevelRotation::registerObservers()
{
    puppet_master_->addObserver(Observable::Callback0([this] { scheduleNextLevel(); }), PMSE_MATCH_DONE,
                                main_handles_);
    puppet_master_->addObserver(Observable::Callback0([this] { cancelLevelChange(); }), PMSE_LEVEL_LOADED,
                                main_handles_);
    puppet_master_->addObserver(Observable::Callback0([this] { onLogonResult(); }), PMSE_LOGON_RESULT,
                                main_handles_);
    // A server without a level refuses every player: the rotation takes over.
    puppet_master_->addObserver(Observable::Callback0([this] { loadOrGiveUp(); }), PMSE_LEVEL_LOST,
                                main_handles_);
}

void LevelRotation::loadNextLevel()
{
    // A copy held for the whole call, so that the reference to the entry stays valid even if the
    // setting changes during a load.
    const std::vector<std::vector<std::string>> levels = levels_();
    if (levels.empty())
        throw Exception("Level list is empty");
    // The list is read anew on each call and may have become shorter than the stored position.
    if (next_level_index_ >= levels.size())
        next_level_index_ = 0;

    // One entry that cannot be played must not take the server out of
    // service: the next one is tried at once, each entry once per call.
    for (std::size_t tried = 1;; ++tried)
    {
        const std::uint32_t index = next_level_index_;
        const std::vector<std::string>& entry = levels[index];
        // Moved on before the load, so that a failed entry is already passed when the loop goes
        // round. With three entries and position 2 the next one is (2 + 1) % 3 = 0; if all fail,
        // the order is 2, 0, 1 and the position ends at 2 again.
        next_level_index_ = (index + 1) % std::uint32_t(levels.size());
        try
        {
            loadEntry(entry);
            reported_.erase(entryName(entry));
            return;
        }
        catch (Exception& e)
        {
            reportOnce(entry, index, e.getMessage());
            if (tried >= levels.size())
            {
                // The exception of the entry tried last goes on to the caller with this line
                // added. The reasons of the earlier entries are found only in the log.
                e.addHistory("No level of the rotation can be loaded");
                throw;
            }
        }
    }
}

void LevelRotation::loadEntry(const std::vector<std::string>& entry)
{
    if (entry.size() != 2)
        throw Exception("Invalid level list");
    const std::string& level = entry[0];
    const std::string& mode = entry[1];

    // Checked before the load, which clears the level being played first.
    if (!dyn_class_loading::ClassLoader<GameLogicServer>::instance().isRegistered("GameLogicServer" + mode))
        throw Exception("Game mode \"" + mode + "\" of level \"" + level +
                        "\" is not available in this server");

    puppet_master_->loadMap(level, mode);
}

// Also works for entries that are not pairs: {"a", "b"} gives "(a, b)" and an empty entry "()".
// The name is the key of reported_, so equal entries in the list share one logged reason.
std::string LevelRotation::entryName(const std::vector<std::string>& entry)
{
    std::string name;
    for (const std::string& part : entry)
        name += (name.empty() ? "" : ", ") + part;
    return "(" + name + ")";
}

void LevelRotation::reportOnce(const std::vector<std::string>& entry, std::uint32_t index,
                               const std::string& reason)
{
    // Said again only when the reason changes, or after the entry played.
    std::string& said = reported_[entryName(entry)];
    if (said == reason)
        return;
    said = reason;
    s_log << Log::error << "Level list entry " << index + 1 << " " << entryName(entry)
          << " cannot be played and is skipped: " << reason << "\n";
}

void LevelRotation::setNoLevelHandler(NoLevelHandler handler) { no_level_ = std::move(handler); }

void LevelRotation::loadOrGiveUp()
{
    try
    {
        loadNextLevel();
    }
    catch (Exception& e)
    {
        // Without a handler the exception reaches the caller: for a scheduled change that is the
        // lambda in scheduleNextLevel, which adds the event's name.
        if (!no_level_)
            throw;
        no_level_(e.getMessage());
    }
}

void LevelRotation::scheduleNextLevel()
{
    // Read at the end of each match, so a changed delay counts from the next one.
    const float delay = *GlobalParameters::instance().get<float>("server.logic.game_won_delay");
    // The scheduler logs an event's error without the event's name; the
    // operator should see which step failed.
    auto run = [this](void*) {
        try
        {
            loadOrGiveUp();
        }
        catch (Exception& e)
        {
            e.addHistory(event_name_);
            throw;
        }
    };
    pending_event_ = Scheduler::instance().addEvent(run, delay, nullptr, event_name_, main_handles_);
}

// The TaskFp only says which type of handle to remove; -1 is no event id. The observers stay, so
// the next finished match can schedule a change again.
void LevelRotation::cancelLevelChange() { main_handles_.deregisterAllOfType(TaskFp(-1)); }

// The callback receives no data, so a level is loaded whatever the outcome of the logon was.
void LevelRotation::onLogonResult() { loadOrGiveUp(); }

void LevelRotation::teardown()
{
    // The scheduled lambda and the observer callbacks capture this, so both kinds of handle must
    // be gone before the object is.
    main_handles_.deregisterAllOfType(TaskFp(-1));
    main_handles_.deregisterAllOfType(ObserverFp(nullptr, nullptr, 0));
}

// pending_event_ keeps its id after the event has run or was cancelled, so the id alone does not
// show a waiting change; its handle must still be in the group.
bool LevelRotation::isLevelChangePending() const
{
    // The scheduler takes an event's handle out of the group as it runs.
    return pending_event_ != -1 && main_handles_.contains(TaskFp(pending_event_));
}
