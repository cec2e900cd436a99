/*
 * Sends each added player a repeating series of configured messages, with a pause after each one.
 * The constructor observes added players and reads the list; if that fails, messages_ stays empty
 * and onPlayerAdded does nothing. For each address, next_message_ holds the position in the series
 * and the id of the waiting event. sendMessage sends one line and schedules itself again, until
 * the player or the manager is gone. The observer and the events are registered in fp_group_,
 * which the destructor empties.
 */
#include "rules/ServerAnnouncer.h"

#include <limits>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "ObserverFp.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"

namespace
{

const char* const MESSAGES_KEY = "server.announcer.messages";

// A whole number of seconds, digits only: anything else in a delay is a
// typo that would otherwise turn into an unintended zero delay.
bool parseDelay(const std::string& text, std::uint32_t& delay)
{
    // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the
    // 64-bit sum. 9999999999 passes this test and is refused by the range check after the loop.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max())
        return false;
    delay = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

ServerAnnouncer::ServerAnnouncer(PuppetMasterServer* puppet_master)
    : puppet_master_(puppet_master), observed_(puppet_master)
{
    puppet_master_->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                                    if (data)
                                        onPlayerAdded(*static_cast<const udpeer::SystemAddress*>(data));
                                }),
                                PMSE_PLAYER_ADDED, fp_group_);
    // Neither kind of failure leaves the constructor: the server runs on without announcements.
    try
    {
        loadMessages();
    }
    catch (ParamNotFoundException& e)
    {
        // Leaving the list out is how an operator turns announcements off.
        std::string text = e.getMessage();
        if (text.empty() || text.back() != '\n')
            text += "\n";
        s_log << "Announcer disabled: " << text;
    }
    catch (Exception& e)
    {
        messages_.clear();
        s_log << Log::error << "Announcer disabled: " << e.getMessage() << "\n";
    }
}

ServerAnnouncer::~ServerAnnouncer() { fp_group_.deregisterAll(); }

void ServerAnnouncer::loadMessages()
{
    const std::vector<std::string>& entries =
        *GlobalParameters::instance().get<std::vector<std::string>>(MESSAGES_KEY);
    // The list alternates between a text and its delay, so an odd count means that one of them is
    // missing.
    if (entries.size() % 2 != 0)
        throw Exception("Bad message format");
    std::vector<std::pair<std::string, std::uint32_t>> messages;
    // Has 64 bits so that large delays cannot wrap round to 0 and be refused below: two delays of
    // 2147483648 add up to 4294967296, which is 0 in 32 bits.
    std::uint64_t cycle = 0;
    for (std::size_t k = 0; k + 1 < entries.size(); k += 2)
    {
        std::uint32_t delay = 0;
        if (!parseDelay(entries[k + 1], delay))
            throw Exception("Bad message format: the delay \"")
                << entries[k + 1] << "\" after \"" << entries[k] << "\" is not a whole number of seconds";
        messages.emplace_back(entries[k], delay);
        cycle += delay;
    }
    // With every delay 0 a player would be sent a line in every frame.
    if (!messages.empty() && cycle == 0)
        throw Exception("Bad message format: every delay is 0, so the messages would repeat without a pause");
    // Done last, so that an exception above leaves messages_ as it was.
    messages_.swap(messages);
}

bool ServerAnnouncer::isObserving() const
{
    // The manager deregisters its observers when it is destroyed, which is
    // the only sign of that an announcer outliving it can see.
    return fp_group_.contains(ObserverFp(&fp_group_, observed_, PMSE_PLAYER_ADDED));
}

void ServerAnnouncer::onPlayerAdded(const udpeer::SystemAddress& address)
{
    if (messages_.empty())
        return;
    auto found = next_message_.find(address);
    // A player may be added again under an address whose event is still waiting. Without the
    // removal two series would run for that address.
    if (found != next_message_.end())
        Scheduler::instance().removeTask(found->second.event_id, fp_group_);
    // Starts from the first message, which is sent at once and not after a delay.
    next_message_[address] = Series();
    sendMessage(address);
}

void ServerAnnouncer::sendMessage(const udpeer::SystemAddress& address)
{
    auto found = next_message_.find(address);
    if (found == next_message_.end())
        return;
    // The order matters: puppet_master_ may only be used once isObserving has shown that the
    // manager still exists. Dropping the entry without a new event ends the series.
    if (!isObserving() || !puppet_master_->getPlayer(address))
    {
        next_message_.erase(found);
        return;
    }
    Series& series = found->second;
    const std::size_t i = series.next;
    // Wraps after the last message: with three of them the positions run 0, 1, 2, 0.
    series.next = i + 1 == messages_.size() ? 0 : i + 1;
    // The pause that follows this message, so it belongs to the entry being sent and not to the
    // next one.
    const std::uint32_t delay = messages_[i].second;
    puppet_master_->sendStringMessage(messages_[i].first, address);
    // The event carries the address and not the series, whose entry may be replaced or erased
    // before it runs; sendMessage looks it up again.
    series.event_id = Scheduler::instance().addEvent([this, address](void*) { sendMessage(address); },
                                                     static_cast<float>(delay), nullptr,
                                                     "ServerAnnouncer::sendMessage", fp_group_);
}
