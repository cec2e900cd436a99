// The lobby's records: a server description and the master server's plain
// string read alone (what reads must write and read back the same), and
// datagrams as the network library hands them to the server list (answers
// to LAN pings, advertisements). The first byte picks which.

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "GlobalParameters.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/ServerInfo.h"
#include "lobby/ServerList.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{

// Both input.piece and the seeds' appendPiece take this limit, and they must agree for a seed to
// split into the datagrams it was built from.
constexpr std::size_t MAX_PACKET = 512;
// Bounds the work for one input; bytes left after this many packets are ignored.
constexpr int MAX_PACKETS = 32;

using fuzz::check;

// A flag before each record tells a server description from a plain string. The loop has no count
// of its own: it ends at the first read that fails, at the latest when the stream runs out of
// flags.
void readRecords(const fuzz::Bytes& bytes)
{
    udpeer::BitStream stream(bytes.data(), bytes.size(), false);
    while (true)
    {
        bool is_info = false;
        if (!stream.read(is_info))
            return;
        if (is_info)
        {
            // New for each record, so that after a failed read it can be compared with a default
            // one.
            network::master::ServerInfo info;
            if (!info.readFromBitstream(stream))
            {
                check(info == network::master::ServerInfo());
                return;
            }
            udpeer::BitStream again;
            info.writeToBitstream(again);
            network::master::ServerInfo back;
            check(back.readFromBitstream(again) && back == info);
        }
        else
        {
            std::string text = "unchanged";
            // Taken behind the flag, so a failed string read must return to the string's start,
            // not to the flag.
            const std::size_t start = stream.getReadOffset();
            if (!network::master::readPlainString(stream, text))
            {
                check(text == "unchanged" && stream.getReadOffset() == start);
                return;
            }
            udpeer::BitStream again;
            network::master::writePlainString(again, text);
            std::string back;
            check(network::master::readPlainString(again, back) && back == text);
        }
    }
}

// One list serves all inputs. It is built on first use, and the broadcast address has to be set
// before the list is made.
network::master::ServerList& serverList()
{
    static const std::unique_ptr<network::master::ServerList> list = [] {
        // No ping may leave this machine.
        GlobalParameters::instance().set<std::string>("client.server_list.lan_broadcast_address",
                                                      "127.0.0.1");
        return std::make_unique<network::master::ServerList>();
    }();
    return *list;
}

network::master::ServerInfo sampleInfo()
{
    network::master::ServerInfo info;
    info.name_ = "test server";
    info.level_ = "arena";
    info.type_ = "Deathmatch";
    info.max_players_ = 16;
    info.current_players_ = 3;
    info.version_ = VersionInfo('S', 1, 4);
    // The address holds its first octet in the lowest byte: 0x0100007F is 127.0.0.1.
    info.address_ = udpeer::SystemAddress(0x0100007F, 2006);
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepare();
    fuzz::InputReader input(data, size);
    // Only the lowest bit counts: even bytes pick the records, odd ones the datagrams.
    if ((input.byte() & 1) == 0)
    {
        readRecords(input.rest());
        return 0;
    }
    network::master::ServerList& list = serverList();
    // The list outlives the input, so the query is started again each time.
    list.startLanQuery(2006);
    udpeer::Peer& peer = *list.getInterface();
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n)
    {
        const udpeer::SystemAddress sender(0x0100007F + (std::uint32_t(input.byte()) << 24), 2006);
        const fuzz::Bytes bytes = input.piece(MAX_PACKET);
        // The packet comes from the peer and goes back into its queue, as if it had arrived from
        // the network; nothing here frees it.
        udpeer::Packet* packet = peer.allocatePacket(bytes.size());
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->systemAddress = sender;
        peer.pushBackPacket(packet, false);
        // Runs once for each packet and not once after the loop, with a full period as the elapsed
        // time.
        list.handleNetwork(network::master::ServerList::NETWORK_PERIOD);
    }
    // Without this, servers from one input would still be listed during the next, and a failure
    // could depend on inputs run before.
    list.clear();
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    udpeer::BitStream records;
    records.write(std::uint8_t(0)); // the records
    records.write(true);
    sampleInfo().writeToBitstream(records);
    records.write(false);
    network::master::writePlainString(records, "Welcome to the master server");
    records.write(true);
    // Apart from the cleared level this keeps its default values, so the reader also meets an
    // empty string inside a record.
    network::master::ServerInfo empty;
    empty.level_.clear();
    empty.writeToBitstream(records);
    out.push_back(bytesOf(records));
    // A length of 255, one more than any writer sends, was once taken.
    for (std::size_t length : {std::size_t(254), std::size_t(255)})
    {
        // Built by hand in the form readRecords expects: selector byte, false for a string,
        // length, then the characters.
        udpeer::BitStream longest;
        longest.write(std::uint8_t(0));
        longest.write(false);
        longest.write(std::uint8_t(length));
        const std::string text(length, 'k');
        longest.writeAlignedBytes(text.data(), length);
        out.push_back(bytesOf(longest));
    }

    Bytes datagrams{1};
    udpeer::BitStream pong;
    pong.write(std::uint8_t(udpeer::ID_NOTICE_PONG));
    // Four bytes stand between the packet's id and the server description; the advertisements
    // below have a one-byte message type there instead.
    pong.write(std::uint32_t(1000));
    sampleInfo().writeToBitstream(pong);
    datagrams.push_back(0);
    appendPiece(datagrams, bytesOf(pong), MAX_PACKET);
    udpeer::BitStream message;
    message.write(std::uint8_t(udpeer::ID_NOTICE_ADVERTISE));
    message.write(std::uint8_t(network::master::MPI_MESSAGE));
    network::master::writePlainString(message, "not from the master");
    datagrams.push_back(1);
    appendPiece(datagrams, bytesOf(message), MAX_PACKET);
    udpeer::BitStream batch;
    batch.write(std::uint8_t(udpeer::ID_NOTICE_ADVERTISE));
    batch.write(std::uint8_t(network::master::MPI_SERVER_BATCH));
    sampleInfo().writeToBitstream(batch);
    datagrams.push_back(2);
    appendPiece(datagrams, bytesOf(batch), MAX_PACKET);
    out.push_back(datagrams);
    return out;
}

} // namespace fuzz
