/*
 * Gathers game servers into one list, from answers to LAN pings or from batches sent by the master
 * server, and notifies observers as entries are added. Both kinds arrive at the list's own peer,
 * which the handleNetwork task empties, sorting packets by their first byte and advertisements by
 * their second. An internet query takes two steps: a MasterServerRequest fetches a token, and its
 * arrival sends the list request. Starting a query clears the old entries, and query_active_
 * decides whether late answers may still add new ones.
 */
#include "lobby/ServerList.h"

#include <string>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerRequest.h"
#include "Scheduler.h"
#include "network/PacketLogging.h"
#include "network/VersionInfo.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace network
{
namespace master
{

ServerList::ServerList() : interface_(std::make_unique<udpeer::Peer>())
{
    // What the peer drops and counts belongs in the program's log.
    routeNetworkLibraryLog();
    // Only the master server, which this list asks, sends advertisements to
    // it: anyone else's are dropped by the peer as they are read.
    interface_->setUnconnectedOnlyFromAdvertised(true);
    if (!interface_->startup(1, 0))
        throw Exception("Unable to startup network interface");
    // Added once the peer is up, so a constructor that throws leaves no task holding this.
    Scheduler::instance().addTask([this](float period) { handleNetwork(period); }, NETWORK_PERIOD,
                                  "ServerList::handleNetwork", tasks_);
}

ServerList::~ServerList()
{
    // A token request still waiting ends with the peer; its observers leave
    // tasks_ as it goes.
    interface_->shutdown(0);
    interface_.reset();
    tasks_.deregisterAll();
}

void ServerList::startLanQuery(std::uint16_t port)
{
    // Must come before the port is stored, because stop, which clear calls, resets lan_port_ to 0.
    clear();
    lan_port_ = port;
    // The id is kept so that stop can end the pings alone: handleNetwork is in the same group and
    // has to go on running.
    query_task_ = Scheduler::instance().addTask([this](float period) { handleLanPing(period); },
                                                LAN_PING_PERIOD, "ServerList::handleLanPing", tasks_);
    query_active_ = true;
}

void ServerList::handleLanPing(float)
{
    OMBREL_ASSERT(query_active_);
    // Looked up at each ping, not once per query, so a changed setting applies from the next ping
    // on.
    const std::string host =
        *GlobalParameters::instance().get<std::string>("client.server_list.lan_broadcast_address");
    s_log << Log::debugClass('m') << "Pinging " << host << ":" << lan_port_ << "\n";
    interface_->ping(host, lan_port_, false);
}

void ServerList::startInternetQuery()
{
    clear();
    s_log << Log::debugClass('m') << "requesting auth token from master server\n";
    const std::uint8_t token_request[] = {MPI_REQUEST_AUTH_TOKEN};
    MasterServerRequest* request = nullptr;
    try
    {
        request = MasterServerRequest::create(interface_.get(), token_request, sizeof token_request,
                                              MPI_AUTH_TOKEN);
    }
    catch (Exception&)
    {
        // query_active_ is still false from clear, so a query that fails here takes no entries.
        fireEvent(SLE_MASTER_UNREACHABLE);
        return;
    }
    // Copied now, because the request deletes itself after its event, while the batches that
    // follow must still be matched against this address.
    master_address_ = request->getServerAddress();
    // The request ends itself after either event; its observer handles go
    // with it.
    request->addObserver(
        Observable::CallbackUserData([this](Observable*, void* answer, std::uint32_t) { onToken(answer); }),
        MSRE_ANSWERED, tasks_);
    request->addObserver(Observable::Callback0([this] { fireEvent(SLE_MASTER_UNREACHABLE); }), MSRE_FAILED,
                         tasks_);
    query_active_ = true;
}

void ServerList::onToken(void* answer)
{
    udpeer::BitStream& stream = *static_cast<udpeer::BitStream*>(answer);
    std::uint32_t token = 0;
    // The answer begins at its id byte, so that one is skipped to reach the four bytes of the
    // token.
    if (!stream.ignoreBytes(1) || !stream.read(token))
    {
        s_log << Log::warning << "ServerList: short auth token from master server " << master_address_
              << " dropped.\n";
        return;
    }
    requestList(token);
}

void ServerList::requestList(std::uint32_t token)
{
    s_log << Log::debugClass('m') << "sent server list request.\n";
    // Needed when a caller comes here directly with a token, without startInternetQuery having set
    // the address. Entries sent in answer are still dropped unless a query is active.
    if (master_address_ == udpeer::UNASSIGNED)
        master_address_ = resolveMasterServer();
    udpeer::BitStream message;
    message.write(token);
    message.write(std::uint8_t(MPI_REQUEST_SERVER_LIST));
    own_version_.writeToBitstream(message);
    if (sendToMaster(*interface_, master_address_, message))
        interface_->expectAdvertisements(master_address_, MAX_LISTED_SERVERS);
}

void ServerList::stop()
{
    // Also runs with query_task_ at -1, since both kinds of query begin with clear, whether or not
    // pings are under way.
    Scheduler::instance().removeTask(query_task_, tasks_);
    query_task_ = -1;
    query_active_ = false;
    lan_port_ = 0;
}

void ServerList::clear()
{
    stop();
    // No event announces the emptied list; whoever shows it has to read getServers again.
    servers_.clear();
}

void ServerList::handleNetwork(float)
{
    // Takes everything that has queued up since the last run, not one packet per run.
    while (udpeer::Packet* received = interface_->receive())
    {
        // Hands the packet back to the peer on every way out of the loop body, including an
        // exception from an observer.
        auto release = [this](udpeer::Packet* p) { interface_->deallocatePacket(p); };
        std::unique_ptr<udpeer::Packet, decltype(release)> packet(received, release);
        // Caught inside the loop, so one packet's exception does not hold up those queued behind
        // it.
        try
        {
            handlePacket(*packet);
        }
        catch (Exception& e)
        {
            e.addHistory("ServerList::handleNetwork");
            s_log << Log::error << e.getMessage() << "\n";
        }
    }
}

void ServerList::handlePacket(udpeer::Packet& packet)
{
    // The list takes no connections: whoever gets in is sent away at once.
    if (packet.length > 0 && packet.data[0] == udpeer::ID_NOTICE_NEW_INCOMING_CONNECTION)
        interface_->closeConnection(packet.systemAddress, true, 0);
    // Past this check there are at least two bytes, so the advertisement's id read further down
    // cannot be missing.
    if (packet.length <= 1)
    {
        s_log << Log::debugClass('m') << "dropped invalid packet\n";
        return;
    }

    udpeer::BitStream stream(packet.data, packet.length, false);
    stream.ignoreBytes(1);
    switch (packet.data[0])
    {
    case udpeer::ID_NOTICE_PONG:
        handlePong(stream, packet.systemAddress);
        return;
    case udpeer::ID_NOTICE_ADVERTISE:
        break;
    default:
        printUnhandledPacket(packet, *interface_);
        return;
    }

    // The token's answer is normally stopped by the MasterServerRequest plug-in. One that arrives
    // after the request has ended gets here and falls through to the last branch.
    std::uint8_t id = 0;
    stream.read(id);
    if ((id == MPI_MESSAGE || id == MPI_SERVER_BATCH) &&
        (master_address_ == udpeer::UNASSIGNED || packet.systemAddress != master_address_))
    {
        // The message is dropped either way; admitComplaint decides just whether it is logged.
        if (interface_->admitComplaint(packet.systemAddress))
            s_log << Log::warning << "ServerList: master-server message " << unsigned(id) << " from "
                  << packet.systemAddress << ", which is not the master server, dropped.\n";
        return;
    }
    if (id == MPI_MESSAGE)
    {
        std::string text;
        if (!readPlainString(stream, text))
        {
            if (interface_->admitComplaint(packet.systemAddress))
                s_log << Log::warning << "ServerList: malformed text from master server "
                      << packet.systemAddress << " dropped.\n";
            return;
        }
        // The text is a local, so observers must copy it to keep it. Unlike entries, it is passed
        // on even when no query is active.
        fireEvent(SLE_MASTER_MESSAGE, &text);
    }
    else if (id == MPI_SERVER_BATCH)
    {
        s_log << Log::debugClass('m') << "got server batch\n";
        handleBatchEntry(stream);
    }
    else if (interface_->admitComplaint(packet.systemAddress))
    {
        s_log << "ServerList::handleNetwork: unhandled advertise packet with id " << unsigned(id) << " from "
              << packet.systemAddress << ".\n";
    }
}

void ServerList::handlePong(udpeer::BitStream& stream, const udpeer::SystemAddress& sender)
{
    if (!query_active_)
        return;
    std::uint32_t sent = 0;
    Entry entry;
    // Any peer of the network library answers pings; only game servers
    // append a record.
    if (!stream.read(sent) || !entry.info_.readFromBitstream(stream))
    {
        s_log << Log::debugClass('m') << "ignored answer without server info from " << sender << "\n";
        return;
    }
    // The record names the server's own idea of its address; the answer's
    // source is what this machine can reach.
    entry.info_.address_.binaryAddress = sender.binaryAddress;
    // Compared as listed, so that a server whose record port is not its
    // socket's is still listed once per query, not once per ping.
    for (const Entry& listed : servers_)
        if (listed.info_.address_ == entry.info_.address_)
            return;
    // sent is this peer's own clock reading, returned by the answer, so the two machines' clocks
    // need not agree: sent at 5000 and handled at 5042 gives 42 ms. The wait for the next
    // handleNetwork run is included. Later answers from a listed server return above, so the first
    // value stays.
    entry.ping_ = static_cast<int>(interface_->getTime() - sent);
    s_log << "Adding " << entry.info_ << " to server list.\n";
    appendEntry(entry);
}

void ServerList::handleBatchEntry(udpeer::BitStream& stream)
{
    if (!query_active_)
        return;
    // The record's address is kept here, unlike in handlePong, because the packet comes from the
    // master and not from the game server. For the same reason ping_ stays at -1.
    Entry entry;
    if (!entry.info_.readFromBitstream(stream))
    {
        // handlePacket has already matched the sender against master_address_, so the complaint is
        // counted for the right system.
        if (interface_->admitComplaint(master_address_))
            s_log << Log::warning << "invalid server info received.\n";
        return;
    }
    appendEntry(entry);
}

void ServerList::appendEntry(const Entry& entry)
{
    // Appended before the event, so observers find the new entry at the end of getServers. Growing
    // the vector may move the entries, so references to them must not be kept from one event to
    // the next.
    servers_.push_back(entry);
    fireEvent(SLE_ENTRY_ADDED);
}

} // namespace master
} // namespace network
