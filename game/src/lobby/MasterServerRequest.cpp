/*
 * Repeats a payload to the master server until a matching advertisement comes back or the sends
 * run out. The scheduler drives send, which counts the attempts, while the peer hands incoming
 * packets to onReceive, which looks for the expected reply id. Whichever ends the exchange fires
 * its event and deletes the object, and the destructor then removes the task and the plug-in.
 */
#include "lobby/MasterServerRequest.h"

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "lobby/MasterServerProtocol.h"
#include "Scheduler.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{
namespace master
{

MasterServerRequest* MasterServerRequest::create(udpeer::Peer* peer, const std::uint8_t* payload,
                                                 std::size_t length, std::uint8_t expected_reply)
{
    return new MasterServerRequest(peer, payload, length, expected_reply);
}

// The payload is copied, so the caller's buffer may go once create returns, as
// startInternetQuery's local array does. A null payload counts as empty, whatever length says.
MasterServerRequest::MasterServerRequest(udpeer::Peer* peer, const std::uint8_t* payload, std::size_t length,
                                         std::uint8_t expected_reply)
    : expected_reply_(expected_reply), payload_(payload, payload + (payload ? length : 0))
{
    // Throws before anything is registered, so a failed construction leaves
    // no task and no plug-in behind.
    server_address_ = resolveMasterServer();
    OMBREL_ASSERT(server_address_ != udpeer::UNASSIGNED);
    Scheduler::instance().addTask([this](float period) { send(period); }, SEND_PERIOD,
                                  "MasterServerRequest::send", tasks_);
    peer->attachPlugin(this);
}

MasterServerRequest::~MasterServerRequest()
{
    if (interface_)
        interface_->detachPlugin(this);
    tasks_.deregisterAll();
}

void MasterServerRequest::onAttach(udpeer::Peer* peer) { interface_ = peer; }

// With the pointer cleared, the destructor does not detach a second time.
void MasterServerRequest::onDetach(udpeer::Peer*) { interface_ = nullptr; }

void MasterServerRequest::onShutdown(udpeer::Peer*) { delete this; }

void MasterServerRequest::send(float)
{
    // Tested before counting down, so the last send also gets a period to be answered: runs 1 to
    // 10 send, and run 11 reports the failure.
    if (remaining_sends_ == 0)
    {
        tasks_.deregisterAll();
        try
        {
            fireEvent(MSRE_FAILED);
        }
        catch (...)
        {
            delete this;
            throw;
        }
        delete this;
        return;
    }
    // Counted even while detached or when sending fails, so the request still comes to an end.
    --remaining_sends_;
    if (!interface_)
        return;
    udpeer::BitStream message(payload_.data(), payload_.size(), false);
    if (!sendToMaster(*interface_, server_address_, message))
        s_log << Log::debugClass('m') << "MasterServerRequest: could not send to " << server_address_ << "\n";
    else if (expected_reply_ != MPI_LAST)
        interface_->expectAdvertisements(server_address_, 1);
}

udpeer::PluginResult MasterServerRequest::onReceive(udpeer::Peer* peer, udpeer::Packet* packet)
{
    OMBREL_ASSERT(peer == interface_);
    if (packet->systemAddress != server_address_ || packet->length <= 1 ||
        packet->data[0] != udpeer::ID_NOTICE_ADVERTISE || packet->data[1] != expected_reply_)
        return udpeer::PluginResult::CONTINUE;

    // This stream is a local: observers must read what they need before they return.
    udpeer::BitStream answer(packet->data + 1, packet->length - 1, false);
    try
    {
        fireEvent(MSRE_ANSWERED, &answer);
    }
    catch (Exception& e)
    {
        // The peer's receive loop is no place for an exception: the answer
        // is used up either way.
        e.addHistory("MasterServerRequest::onReceive");
        s_log << Log::error << e.getMessage() << "\n";
    }
    delete this;
    return udpeer::PluginResult::STOP;
}

} // namespace master
} // namespace network
