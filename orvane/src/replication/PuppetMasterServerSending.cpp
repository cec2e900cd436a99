// The periodic work and what the server sends: the game state each frame,
// parked bodies at their own interval, messages and the players' controllables.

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
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace
{

// Returns the text that an object's stream operator writes. setControllable needs it as a string
// because it picks between this text and "NULL" in one conditional expression.
std::string objectText(const GameObject& object)
{
    std::ostringstream text;
    text << object;
    return text.str();
}

// A command as it was written when it was held back, sent later as it would
// have been sent then.
class WrittenCommand : public network::NetworkCommandServer
{
public:
    // Writes the command out at once and keeps only its bits and send parameters. The original
    // command, and whatever it refers to, may change or be gone by the time the copy is sent.
    explicit WrittenCommand(network::NetworkCommandServer& command)
    {
        command.writeToBitstream(bytes_);
        command.getSendParameters(reliability_, priority_, channel_);
    }
    // sendNetworkCommand uses this to drop a command that wrote nothing instead of queueing it.
    bool isEmpty() const { return bytes_.getNumberOfBitsUsed() == 0; }
    void getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                           std::uint8_t& channel) const override
    {
        reliability = reliability_;
        priority = priority_;
        channel = channel_;
    }
    void writeToBitstream(udpeer::BitStream& stream) override
    {
        // The length is passed in bits, as a command need not end on a byte boundary.
        stream.writeBits(bytes_.getData(), bytes_.getNumberOfBitsUsed(), false);
    }
    // Never received: only ever sent.
    void readFromBitstream(udpeer::BitStream&) override {}
    void execute(network::ClientReplicationManager*) override {}

private:
    udpeer::BitStream bytes_;
    udpeer::Reliability reliability_ = udpeer::Reliability::RELIABLE_ORDERED;
    udpeer::Priority priority_ = udpeer::Priority::MEDIUM;
    std::uint8_t channel_ = 0;
};

} // namespace

// --- the periodic work ------------------------------------------------------------

void PuppetMasterServer::frameMove(float dt)
{
    // The ids are collected first, so that the container is not changed while the loop walks it.
    std::vector<std::uint16_t> doomed;
    for (const auto& entry : game_state_->getGameObjects())
        if (entry.second->isScheduledForDeletion())
            doomed.push_back(entry.first);
    for (std::uint16_t id : doomed)
    {
        GameObject* object = game_state_->getGameObject(id);
        // Both observers from addGameObject are deregistered while the object pointer is still
        // valid, hence before deleteGameObject.
        fp_group_.deregister(ObserverFp(&fp_group_, object, RBE_GO_TO_SLEEP));
        fp_group_.deregister(ObserverFp(&fp_group_, object, RBE_ACTIVATED));
        game_state_->deleteGameObject(id);
        network::DeleteGameObjectCmd remove(id);
        sendNetworkCommand(remove, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    }

    for (ServerPlayer& player : players_)
    {
        if (!player.getControllable())
            continue;
        // takeInput fills in the sequence and tells whether this player needs a correction. The
        // correction carries that sequence and goes to this player alone.
        std::uint8_t sequence = 0;
        if (player.takeInput(sequence))
        {
            s_log << Log::debugClass('b') << "Sending correction for state " << unsigned(sequence) << "\n";
            network::SetControllableStateCmd correction(sequence, *player.getControllable());
            sendNetworkCommand(correction, player.getAddress(), NCS_SINGLE);
        }
    }

    // The step comes last: objects deleted above take no part in it, and the corrections carry the
    // state from before it.
    game_state_->frameMove(dt);
}

void PuppetMasterServer::sendGameState()
{
    // The console variable is registered on the first call only; the flag keeps later passes from
    // adding it again.
    if (!send_gamestate_registered_)
    {
        Console::instance().addVariable("send_gamestate", &send_gamestate_, fp_group_);
        send_gamestate_registered_ = true;
    }
    if (!send_gamestate_)
        return;

    // Interval and time are read once, so that all bodies in this pass are measured against the
    // same values.
    const std::uint32_t parked_interval_ms = parkedStateIntervalMs();
    const std::uint32_t now = RigidBody::getNetworkTime();
    for (const auto& entry : game_state_->getGameObjects())
    {
        GameObject* object = entry.second.get();
        auto* body = dynamic_cast<RigidBody*>(object);
        if (!body)
        {
            s_log << Log::error << "Not a rigidbody in PuppetMasterServer::sendGameState!! go: " << *object
                  << "\n";
            continue;
        }
        // This comes before the sleep and interval checks, so changed extra state goes out even
        // for a sleeping or parked body. Clearing the flag afterwards keeps it from being sent
        // again on the next pass.
        if (body->isDirty())
        {
            if (s_log.wantsDebugClass('n'))
                s_log << Log::debugClass('n') << "Sending extra state for " << *body << "\n";
            network::SetGameObjectStateCmd extra(*body, OST_EXTRA);
            sendNetworkCommand(extra, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
            body->clearDirty();
        }
        // A sleeping body gets no core state here; onBodySleeping sent its last state when it fell
        // asleep.
        if (!body->isSleeping())
        {
            // A body is skipped only while it is unchanged and its last send is recent. With an
            // interval of 1000 ms and a send at 5000, it is skipped at 5900 (900 ms) and sent
            // again at 6000. An interval of 0 turns the skipping off.
            if (parked_interval_ms > 0 && body->isUnchangedSinceSent() &&
                now - body->getStateSentTime() < parked_interval_ms)
                continue;
            // The owner predicts its controllable and gets corrections instead.
            const udpeer::SystemAddress except =
                dynamic_cast<Controllable*>(body) ? body->getOwner() : udpeer::UNASSIGNED;
            // With nobody to receive it (bots alone, players still loading)
            // the state is not written at all; the pass still counts as a
            // send, so the parked bodies' pace is the same either way.
            const std::vector<udpeer::SystemAddress>& targets = readyTargets(except);
            // The list refers to the shared send_targets_, so it must be used before the next
            // readyTargets call overwrites it.
            if (!targets.empty())
            {
                network::SetGameObjectStateCmd core(*body, OST_CORE);
                core.send(interface_, targets);
            }
            body->rememberSentState(now);
        }
    }
}

// Turns the setting from seconds into milliseconds; 0 means that no body is held back.
// sendGameState asks on each pass, so a missing setting is logged only the first time.
std::uint32_t PuppetMasterServer::parkedStateIntervalMs()
{
    float seconds = 0.0f;
    try
    {
        seconds = *GlobalParameters::instance().get<float>(PARKED_STATE_INTERVAL_KEY);
    }
    catch (const Exception& e)
    {
        if (!parked_interval_missing_logged_)
            s_log << Log::warning << "Every awake body is sent at full rate: " << e.getMessage() << "\n";
        parked_interval_missing_logged_ = true;
        return 0;
    }
    // Written as a negation so that NaN also ends up here; converting it to an integer below would
    // be undefined.
    if (!(seconds > 0.0f))
        return 0;
    // A setting of 0.25 gives 250. The limit of one hour gives 3,600,000, which fits the result
    // type, and also covers infinity.
    return std::uint32_t(std::min(seconds, 3600.0f) * 1000.0f);
}

// Runs through the observer that addGameObject attaches. It sends core and extra state together,
// because sendGameState sends no core state while the body sleeps.
void PuppetMasterServer::onBodySleeping(Observable* observable, std::uint32_t event)
{
    OMBREL_ASSERT(event == RBE_GO_TO_SLEEP);
    auto* body = dynamic_cast<RigidBody*>(observable);
    OMBREL_ASSERT(body);
    if (!body)
        return;
    s_log << Log::debugClass('l') << "Sending last reliable state for " << *body << "\n";
    network::SetGameObjectStateCmd state(*body, OST_BOTH);
    sendNetworkCommand(state, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
}

// --- sending -------------------------------------------------------------------------

void PuppetMasterServer::sendNetworkCommand(network::NetworkCommandServer& command,
                                            const udpeer::SystemAddress& address, unsigned mode)
{
    if (holding_sends_)
    {
        // The same test as for a direct send below, so that nothing without a recipient enters the
        // queue.
        if (mode == NCS_SINGLE && (address == udpeer::UNASSIGNED || isBotAddress(address)))
            return;
        auto written = std::make_unique<WrittenCommand>(command);
        if (written->isEmpty())
            return;
        // The ready players are those of the moment the command was made.
        std::vector<udpeer::SystemAddress> targets;
        if (mode == NCS_READY_EXCEPT)
            targets = readyTargets(address);
        // For the other modes targets stays empty, and the recipients are worked out from address
        // and mode when the queue is sent.
        held_sends_.push_back(HeldSend{std::move(written), address, mode, std::move(targets)});
        return;
    }
    switch (mode)
    {
    case NCS_SINGLE:
        if (address == udpeer::UNASSIGNED || isBotAddress(address))
            return;
        command.send(interface_, address, false);
        break;
    case NCS_ALL_EXCEPT:
        // Broadcasts reach connections only; bots have none.
        command.send(interface_, address, true);
        break;
    // Here, as in NCS_ALL_EXCEPT, address names the player to leave out, not the one to reach.
    case NCS_READY_EXCEPT:
        // Written once; the ready players share one packet of it.
        command.send(interface_, readyTargets(address));
        break;
    default:
        break;
    }
}

// Starts with an empty queue. Each call must be followed by dropHeldSends or sendHeldSendsAfter,
// or later commands would only pile up; loadMap does so on success and on failure.
void PuppetMasterServer::holdSends()
{
    held_sends_.clear();
    holding_sends_ = true;
}

// Discards the queue and returns to direct sending, as loadMap needs after a failed load.
void PuppetMasterServer::dropHeldSends()
{
    holding_sends_ = false;
    held_sends_.clear();
}

void PuppetMasterServer::sendHeldSendsAfter(network::NetworkCommandServer& first)
{
    // Cleared before the first send, which would otherwise be queued itself.
    holding_sends_ = false;
    sendNetworkCommand(first, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    // The queue is moved into a local, so the loop does not depend on held_sends_ while it sends
    // in the original order.
    std::vector<HeldSend> held = std::move(held_sends_);
    held_sends_.clear();
    for (HeldSend& send : held)
    {
        // Sent straight to the recorded list, since sendNetworkCommand would work out the ready
        // players anew. A player who was ready then but has a pending request now still gets it.
        if (send.mode == NCS_READY_EXCEPT)
            send.command->send(interface_, send.targets);
        else
            sendNetworkCommand(*send.command, send.address, send.mode);
    }
}

// Lists the players with no pending ready request, without bots and without the excepted address.
// The result is a reference to one reused member, so a caller that keeps it must copy it, as the
// held sends do.
const std::vector<udpeer::SystemAddress>&
PuppetMasterServer::readyTargets(const udpeer::SystemAddress& except)
{
    send_targets_.clear();
    for (const ServerPlayer& player : players_)
    {
        if (player.getPendingReadies() != 0 || player.getAddress() == except || player.getAiPlayer())
            continue;
        send_targets_.push_back(player.getAddress());
    }
    return send_targets_;
}

void PuppetMasterServer::sendStringMessage(const std::string& text, const udpeer::SystemAddress& address)
{
    network::StringMessageCmd message(network::SMT_CHAT, text, udpeer::UNASSIGNED);
    // Without an address the message is for everyone. The mode has to change too, because
    // NCS_SINGLE drops an unassigned address.
    if (address == udpeer::UNASSIGNED)
        sendNetworkCommand(message, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    else
        sendNetworkCommand(message, address, NCS_SINGLE);
}

// A null controllable takes the player's object away. The change is announced to all clients, not
// just to the player concerned.
void PuppetMasterServer::setControllable(const udpeer::SystemAddress& address, Controllable* controllable)
{
    s_log << Log::debugClass('l') << "Executing setControllable for " << address.toString() << " to "
          << (controllable ? objectText(*controllable) : std::string("NULL")) << "\n";
    ServerPlayer* player = getPlayer(address);
    if (!player)
    {
        s_log << Log::warning << "Couldn't find player " << address.toString()
              << " in PuppetMasterServer::setControllable\n";
        return;
    }
    if (controllable && player->getControllable() == controllable)
    {
        s_log << Log::warning << "Controllable " << *controllable
              << " was already set in PuppetMasterServer::setControllable()\n";
        return;
    }
    network::SetControllableCmd command(address, controllable);
    sendNetworkCommand(command, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    player->setControllable(controllable);
}

void PuppetMasterServer::requestPlayerReady(const udpeer::SystemAddress& address)
{
    s_log << Log::debugClass('l') << "Requesting player ready from " << address.toString() << "\n";
    ServerPlayer* player = getPlayer(address);
    OMBREL_ASSERT(player);
    if (!player)
        return;
    // Until this count is back at zero, readyTargets leaves the player out, so no core state from
    // sendGameState reaches them.
    player->incPendingReadies();
    network::SimpleCmd request(network::TPI_REQUEST_READY);
    sendNetworkCommand(request, address, NCS_SINGLE);
}
