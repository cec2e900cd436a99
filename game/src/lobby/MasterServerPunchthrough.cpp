#include "lobby/MasterServerPunchthrough.h"

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerRequest.h"
#include "Observable.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{
namespace master
{

namespace
{
// The server and the master acting as facilitator.
constexpr unsigned MAX_CONNECTIONS_DURING_PUNCHTHROUGH = 2;
} // namespace

MasterServerPunchthrough* MasterServerPunchthrough::create(udpeer::Peer* peer)
{
    OMBREL_ASSERT(peer);
    auto* plugin = new MasterServerPunchthrough();
    peer->attachPlugin(plugin);
    return plugin;
}

MasterServerPunchthrough::~MasterServerPunchthrough()
{
    tasks_.deregisterAll();
    // A request left running would go on pestering the master for a
    // connection nobody waits for any more.
    cancelRequest();
    if (interface_)
        interface_->detachPlugin(this);
}

void MasterServerPunchthrough::onAttach(udpeer::Peer* peer) { interface_ = peer; }

void MasterServerPunchthrough::onDetach(udpeer::Peer*) { interface_ = nullptr; }

void MasterServerPunchthrough::fail(const std::string& message)
{
    s_log << Log::error << "MasterServerPunchthrough: " << message << "\n";
    throw Exception(message);
}

void MasterServerPunchthrough::onShutdown(udpeer::Peer* peer)
{
    // The request ends itself on the same shutdown, perhaps already has.
    pending_request_ = nullptr;
    peer->detachPlugin(this);
    delete this;
}

void MasterServerPunchthrough::connect(const udpeer::SystemAddress& server, std::uint16_t direct_port)
{
    OMBREL_ASSERT(interface_);
    fallback_port_ = server.port;
    target_ = udpeer::SystemAddress(server.binaryAddress, direct_port);
    s_log << "Attempting direct connection to " << target_ << "...\n";
    if (!interface_->connect(target_.toString(false), target_.port))
        throw Exception("Connection attempt failed ");
}

void MasterServerPunchthrough::requestToken()
{
    const std::uint8_t token_request[] = {MPI_REQUEST_AUTH_TOKEN};
    MasterServerRequest* request =
        MasterServerRequest::create(interface_, token_request, sizeof token_request, MPI_AUTH_TOKEN);
    pending_request_ = request;
    request->addObserver(
        Observable::CallbackUserData([this](Observable*, void* answer, std::uint32_t) { onToken(answer); }),
        MSRE_ANSWERED, tasks_);
    request->addObserver(Observable::Callback0([this] { onFailure(); }), MSRE_FAILED, tasks_);
    facilitator_ = request->getServerAddress();
}

void MasterServerPunchthrough::onToken(void* answer)
{
    // The token request deletes itself right after this call.
    pending_request_ = nullptr;
    udpeer::BitStream& stream = *static_cast<udpeer::BitStream*>(answer);
    std::uint32_t token = 0;
    if (!stream.ignoreBytes(1) || !stream.read(token))
    {
        s_log << Log::warning << "MasterServerPunchthrough: short auth token from master server "
              << facilitator_ << " dropped.\n";
        return;
    }

    udpeer::BitStream message;
    message.write(token);
    message.write(std::uint8_t(MPI_REQUEST_PUNCHTHROUGH));
    message.write(target_.binaryAddress);
    message.write(target_.port);
    // The master never answers with MPI_LAST: the request just repeats until
    // the master connects to us as facilitator, or gives up.
    MasterServerRequest* request =
        MasterServerRequest::create(interface_, message.getData(), message.getNumberOfBytesUsed(), MPI_LAST);
    pending_request_ = request;
    awaiting_facilitator_ = true;
    request->addObserver(Observable::Callback0([this] { onFailure(); }), MSRE_FAILED, tasks_);
}

void MasterServerPunchthrough::onFailure()
{
    // The failing request deletes itself right after this call.
    pending_request_ = nullptr;
    awaiting_facilitator_ = false;
    throw Exception("Could not connect.");
}

void MasterServerPunchthrough::cancelRequest()
{
    if (!pending_request_)
        return;
    MasterServerRequest* request = pending_request_;
    pending_request_ = nullptr;
    delete request;
}

void MasterServerPunchthrough::finish()
{
    if (interface_)
        interface_->detachPlugin(this);
    delete this;
}

udpeer::PluginResult MasterServerPunchthrough::onFacilitatorConnected(const udpeer::SystemAddress& sender)
{
    s_log << Log::debugClass('m') << "incoming facilitator connection: " << sender
          << ", trying to connect to " << target_ << " via NAT punchthrough\n";
    awaiting_facilitator_ = false;
    cancelRequest();
    // Open our side towards the server, then connect: the attempt is repeated
    // until the connect timeout, so it gets through once the server has
    // punched towards us as well.
    if (!interface_->punch(target_) || !interface_->connect(target_.toString(false), target_.port))
    {
        interface_->closeConnection(facilitator_, true, 0);
        fail("Failed to connect to server.");
    }
    return udpeer::PluginResult::STOP;
}

udpeer::PluginResult MasterServerPunchthrough::onReceive(udpeer::Peer* peer, udpeer::Packet* packet)
{
    OMBREL_ASSERT(peer == interface_);
    if (packet->length == 0)
        return udpeer::PluginResult::CONTINUE;

    const udpeer::SystemAddress sender = packet->systemAddress;
    switch (packet->data[0])
    {
    case udpeer::ID_NOTICE_CONNECTION_ACCEPTED:
        if (sender != target_)
            break;
        awaiting_facilitator_ = false;
        cancelRequest();
        if (facilitator_ != udpeer::UNASSIGNED && interface_->isConnected(facilitator_, true))
            interface_->closeConnection(facilitator_, true, 0);
        // Closing a connection ourselves brings no notice to wait for, so the
        // job ends here; the acceptance goes on to the game.
        finish();
        return udpeer::PluginResult::CONTINUE;

    case udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED:
        if (fallback_port_ == 0 || sender != target_)
            break;
        s_log << "Direct connect failed. Attempting NAT punchthrough...\n";
        target_.port = fallback_port_;
        fallback_port_ = 0;
        try
        {
            requestToken();
        }
        catch (Exception& e)
        {
            s_log << Log::error << "MasterServerPunchthrough: " << e.getMessage() << "\n";
            throw;
        }
        return udpeer::PluginResult::STOP;

    case udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION:
        if (!awaiting_facilitator_ || sender != facilitator_ ||
            interface_->numberOfConnections() > MAX_CONNECTIONS_DURING_PUNCHTHROUGH)
        {
            s_log << Log::debugClass('m') << "Ignoring incoming connection from " << sender << "\n";
            interface_->closeConnection(sender, true, 0);
            return udpeer::PluginResult::STOP;
        }
        return onFacilitatorConnected(sender);

    case udpeer::ID_NOTICE_DISCONNECTION:
    case udpeer::ID_NOTICE_CONNECTION_LOST:
        if (sender != facilitator_ || facilitator_ == udpeer::UNASSIGNED)
            break;
        s_log << Log::debugClass('m') << "disconnected from facilitator " << sender << "\n";
        if (interface_->numberOfConnections() > 0)
        {
            finish();
            return udpeer::PluginResult::STOP;
        }
        fail("Failed to connect to server.");
        return udpeer::PluginResult::STOP;

    default:
        break;
    }
    return udpeer::PluginResult::CONTINUE;
}

} // namespace master
} // namespace network
