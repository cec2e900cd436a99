// Players coming and going on a running server, for as long as asked: a soak
// load for `ombreld` whose memory and descriptors are watched from outside.
//
// A fixed number of bare clients (three unless told otherwise) is kept
// connected to 127.0.0.1: each joins, answers every ready request with its
// team (both teams in turn; the only one in deathmatch) and a respawn request,
// drives with full throttle and changing turns for a random 3-8 s once its
// tank is assigned, then leaves with a disconnection notice, and a new one
// takes its place. A client that gets no tank within 20 s leaves as well. The
// clients load no level: the server cannot tell them from the client program.
//
//   build/dedicated/tests/match/churn_driver [--port=2006] [--seconds=3600]
//       [--clients=3] [--seed=N]
//
// It prints its seed at the start and a line of counts every minute, with
// the longest a client waited from its connect for its first level (what a
// low target frame rate of the server stretches).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GameRequest.h"
#include "Log.h"
#include "network/ClientToServerCommands.h"
#include "network/GamePacketIds.h"
#include "network/NetworkCommand.h"
#include "network/ServerToClientCommands.h"
#include "network/VersionHandshakePlugin.h"
#include "network/VersionInfo.h"
#include "objects/GameObject.h"
#include "players/PlayerInput.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

namespace
{
using WallClock = std::chrono::steady_clock;

struct Counts
{
    unsigned connects = 0;
    unsigned refused = 0;
    unsigned dropped = 0;
    unsigned spawns = 0;
    unsigned unspawned = 0;
    unsigned leaves = 0;
    // The first level of each client, and the longest a client waited for it
    // from its connect.
    unsigned levels = 0;
    long long slowest_level_ms = 0;
};

class ChurnClient
{
public:
    ChurnClient(unsigned index, std::uint16_t port, std::mt19937& random, Counts& counts)
        : index_(index), counts_(counts), random_(random())
    {
        if (!peer_.startup(1, 0))
            throw std::runtime_error("client peer did not start");
        // The handshake plug-in owns itself.
        peer_.attachPlugin(new network::VersionHandshakePlugin(
            network::ClientVersionCallback([](const VersionInfo&) { return network::AVCR_ACCEPT; })));
        peer_.connect("127.0.0.1", port);
        connected_at_ = WallClock::now();
        give_up_ = connected_at_ + std::chrono::seconds(20);
    }
    ~ChurnClient() { peer_.shutdown(0); }
    ChurnClient(const ChurnClient&) = delete;
    ChurnClient& operator=(const ChurnClient&) = delete;

    // False once the client is gone and may be replaced.
    bool pump(WallClock::time_point now)
    {
        while (udpeer::Packet* packet = peer_.receive())
        {
            handle(*packet);
            peer_.deallocatePacket(packet);
        }
        if (leaving_)
            return now < gone_at_;
        if (ended_)
            return false;
        if (!driven_ && now >= give_up_)
        {
            ++counts_.unspawned;
            leave(now);
        }
        else if (driven_ && now >= leave_at_)
        {
            leave(now);
        }
        else if (has_tank_ && now >= next_input_)
        {
            next_input_ = now + std::chrono::milliseconds(50);
            sendInput(now);
        }
        return true;
    }

    void leave(WallClock::time_point now)
    {
        if (leaving_)
            return;
        ++counts_.leaves;
        if (server_ != udpeer::UNASSIGNED)
            peer_.closeConnection(server_, true);
        leaving_ = true;
        // Time for the notice to go out before the socket closes.
        gone_at_ = now + std::chrono::milliseconds(300);
    }

private:
    void handle(udpeer::Packet& packet)
    {
        if (packet.length == 0)
            return;
        std::size_t offset = 0;
        if (packet.data[0] == udpeer::ID_TIMESTAMP && packet.length > udpeer::TIMESTAMP_HEADER_BYTES)
            offset = udpeer::TIMESTAMP_HEADER_BYTES;
        const std::uint8_t id = packet.data[offset];
        udpeer::BitStream stream(packet.data + offset, packet.length - offset, false);
        switch (id)
        {
        case udpeer::ID_NOTICE_CONNECTION_ACCEPTED:
        {
            ++counts_.connects;
            server_ = packet.systemAddress;
            network::SetPlayerDataCmd data("churn" + std::to_string(index_), 0, 0);
            data.send(&peer_);
            return;
        }
        case udpeer::ID_NOTICE_CONNECTION_ATTEMPT_FAILED:
        case udpeer::ID_NOTICE_NO_FREE_INCOMING_CONNECTIONS:
        case udpeer::ID_NOTICE_CONNECTION_BANNED:
            ++counts_.refused;
            ended_ = true;
            return;
        case udpeer::ID_NOTICE_DISCONNECTION:
        case udpeer::ID_NOTICE_CONNECTION_LOST:
            ++counts_.dropped;
            ended_ = true;
            return;
        case network::TPI_LOAD_LEVEL:
        {
            network::LoadLevelCmd level;
            level.readFromBitstream(stream);
            mode_ = level.getGameMode();
            if (!had_level_)
            {
                had_level_ = true;
                ++counts_.levels;
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now() - connected_at_)
                        .count();
                counts_.slowest_level_ms = std::max<long long>(counts_.slowest_level_ms, waited);
            }
            // A new level takes the old tank with it.
            has_tank_ = false;
            return;
        }
        case network::TPI_REQUEST_READY:
            joinGame();
            return;
        case network::TPI_SET_CONTROLLABLE:
        {
            network::SetControllableCmd assigned;
            assigned.readFromBitstream(stream);
            if (assigned.getAddress() != self_)
                return;
            has_tank_ = assigned.getObjectId() != INVALID_GAMEOBJECT_ID;
            if (has_tank_ && !driven_)
            {
                ++counts_.spawns;
                driven_ = true;
                const auto drive = std::uniform_int_distribution<int>(3000, 8000)(random_);
                leave_at_ = WallClock::now() + std::chrono::milliseconds(drive);
            }
            return;
        }
        default:
            return;
        }
    }

    void joinGame()
    {
        network::SimpleCmd ready(network::TPI_READY);
        ready.NetworkCommandClient::send(&peer_);
        self_ = peer_.getExternalAddress(server_);
        const bool beaconstrike = mode_ == "Beaconstrike";
        game_command::TeamChangeRequest team;
        team.player = self_;
        team.team = mode_ == "Deathmatch" ? 0 : std::uint8_t(index_ % 2);
        sendGameRequest(peer_, game_command::GCC_TEAM_CHANGE, team);
        game_command::RespawnRequest respawn;
        respawn.player = self_;
        // Each beaconstrike team starts at its own stage.
        respawn.stage = beaconstrike ? team.team : 0;
        sendGameRequest(peer_, game_command::GCC_RESPAWN, respawn);
    }

    void sendInput(WallClock::time_point now)
    {
        if (now >= next_turn_)
        {
            turn_ = std::uniform_int_distribution<int>(0, 2)(random_);
            next_turn_ =
                now + std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 2000)(random_));
        }
        PlayerInput input;
        input.accelerate_ = true;
        input.turn_left_ = turn_ == 1;
        input.turn_right_ = turn_ == 2;
        // Three physics steps pass between two inputs.
        sequence_ = std::uint8_t(sequence_ + 3);
        network::PlayerInputCmd command(input, sequence_);
        command.send(&peer_);
    }

    unsigned index_;
    Counts& counts_;
    std::mt19937 random_;
    udpeer::Peer peer_;
    udpeer::SystemAddress server_ = udpeer::UNASSIGNED;
    udpeer::SystemAddress self_ = udpeer::UNASSIGNED;
    std::string mode_;
    bool has_tank_ = false;
    bool had_level_ = false;
    bool driven_ = false;
    bool leaving_ = false;
    bool ended_ = false;
    int turn_ = 0;
    std::uint8_t sequence_ = 0;
    WallClock::time_point connected_at_;
    WallClock::time_point give_up_;
    WallClock::time_point leave_at_;
    WallClock::time_point gone_at_;
    WallClock::time_point next_input_;
    WallClock::time_point next_turn_;
};

unsigned long option(int argc, char** argv, const char* name, unsigned long fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::strtoul(argv[i] + prefix.size(), nullptr, 10);
    return fallback;
}

void report(const std::string& when, const Counts& counts)
{
    std::printf("churn: %s: %u connects, %u levels (the slowest %lld ms after the connect), %u tanks, %u "
                "left, %u without tank, %u refused, %u dropped\n",
                when.c_str(), counts.connects, counts.levels, counts.slowest_level_ms, counts.spawns,
                counts.leaves, counts.unspawned, counts.refused, counts.dropped);
    std::fflush(stdout);
}

// The library's log lines of the clients are not wanted: the counts are.
std::ostream g_quiet(nullptr);

} // namespace

int main(int argc, char** argv)
{
    const auto port = std::uint16_t(option(argc, argv, "port", 2006));
    const unsigned long seconds = option(argc, argv, "seconds", 3600);
    const unsigned long clients = option(argc, argv, "clients", 3);
    const auto seed = unsigned(option(argc, argv, "seed", std::random_device()()));
    own_version_ = VERSION_CLIENT;
    s_log.setStandardOutput(g_quiet);
    std::printf("churn: port %u, %lu s, %lu clients, seed %u\n", unsigned(port), seconds, clients, seed);
    std::fflush(stdout);

    std::mt19937 random(seed);
    Counts counts;
    unsigned next_index = 0;
    std::vector<std::unique_ptr<ChurnClient>> active;
    auto pumpAll = [&active](WallClock::time_point now) {
        for (auto it = active.begin(); it != active.end();)
            it = (*it)->pump(now) ? it + 1 : active.erase(it);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const auto start = WallClock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto next_report = start + std::chrono::minutes(1);
    for (auto now = WallClock::now(); now < end; now = WallClock::now())
    {
        while (active.size() < clients)
            active.push_back(std::make_unique<ChurnClient>(next_index++, port, random, counts));
        if (now >= next_report)
        {
            next_report += std::chrono::minutes(1);
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
            report(std::to_string(elapsed) + " s", counts);
        }
        pumpAll(now);
    }
    // The last ones leave as the others did.
    for (auto& client : active)
        client->leave(WallClock::now());
    while (!active.empty())
        pumpAll(WallClock::now());
    report("done", counts);
    return 0;
}
