// A steady stream of offline pings towards running servers, for figures
// taken from outside: what an idle server's process spends under it, and
// how many of a server browser's pings are still answered.
//
// Senders, each a socket of its own address of 127.1.0.0/16 and up, send
// one valid ping each in turn, at the given rate, to every given port of
// 127.0.0.1 alike, so that two servers (an old build and a new one, say)
// take the same stream side by side. With --browser, one browser per port
// pings it once a second from 127.0.10.x and counts the answers, as a LAN
// search does. With --pids, the processes' CPU time (user and system, from
// /proc/<pid>/stat) over the stream is printed per second of it.
//
//   build-plain/libs/udpeer/tests/udpeer_ping_stream --ports=2006,2007
//       [--senders=12000] [--rate=4200] [--seconds=20] [--browser]
//       [--pids=1234,1235]

#include "LoopbackSocket.h"
#include "udpeer/LogHook.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

std::string option(int argc, char** argv, const char* name, const std::string& fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

bool flag(int argc, char** argv, const char* name)
{
    const std::string whole = std::string("--") + name;
    for (int i = 1; i < argc; ++i)
        if (whole == argv[i])
            return true;
    return false;
}

std::vector<unsigned long> numbers(const std::string& list)
{
    std::vector<unsigned long> values;
    std::istringstream in(list);
    for (std::string piece; std::getline(in, piece, ',');)
        if (!piece.empty())
            values.push_back(std::strtoul(piece.c_str(), nullptr, 10));
    return values;
}

// User and system time of a process in seconds; negative when it is gone.
double processCpuSeconds(unsigned long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return -1.0;
    // The command name may hold spaces; the fields go on after its ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    for (int i = 1; i <= 13 && fields >> field; ++i)
    {
        if (i == 12)
            utime = std::strtoul(field.c_str(), nullptr, 10);
        else if (i == 13)
            stime = std::strtoul(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<unsigned long> ports = numbers(option(argc, argv, "ports", ""));
    const unsigned long senders = std::strtoul(option(argc, argv, "senders", "12000").c_str(), nullptr, 10);
    const double rate = std::strtod(option(argc, argv, "rate", "4200").c_str(), nullptr);
    const double seconds = std::strtod(option(argc, argv, "seconds", "20").c_str(), nullptr);
    const std::vector<unsigned long> pids = numbers(option(argc, argv, "pids", ""));
    const bool browse = flag(argc, argv, "browser");
    if (ports.empty() || senders == 0 || senders > 60000 || rate <= 0.0)
    {
        std::fprintf(stderr,
                     "usage: %s --ports=P[,P...] [--senders=N<=60000] [--rate=R] [--seconds=S] "
                     "[--browser] [--pids=PID[,PID...]]\n",
                     argv[0]);
        return 2;
    }
    udpeer::setLogHook([](udpeer::LogLevel, const std::string&) {});

    std::vector<std::unique_ptr<LoopbackSocket>> sockets;
    for (unsigned long i = 0; i < senders; ++i)
        sockets.push_back(std::make_unique<LoopbackSocket>(0x7F010000u + uint32_t(i) + 1));
    // A ping that asks for an answer whether or not the server takes players.
    const std::vector<uint8_t> ping = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0};

    std::vector<std::unique_ptr<udpeer::Peer>> browsers;
    if (browse)
        for (std::size_t i = 0; i < ports.size(); ++i)
        {
            browsers.push_back(std::make_unique<udpeer::Peer>());
            if (!browsers.back()->startup(1, 0, "127.0.10." + std::to_string(i + 1)))
            {
                std::fprintf(stderr, "a browser's peer did not start\n");
                return 1;
            }
        }
    std::vector<unsigned> browserPings(ports.size()), browserPongs(ports.size());

    std::vector<double> cpuStart;
    for (unsigned long pid : pids)
        cpuStart.push_back(processCpuSeconds(pid));
    const Clock::time_point start = Clock::now();
    Clock::time_point nextBrowse = start;
    uint64_t sent = 0;
    std::vector<uint8_t> answer;
    for (;;)
    {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed >= seconds)
            break;
        for (const uint64_t due = uint64_t(elapsed * rate); sent < due; ++sent)
        {
            const LoopbackSocket& from = *sockets[sent % senders];
            for (unsigned long port : ports)
                from.sendTo(uint16_t(port), ping);
            // The answers matter to nobody; they are taken so that they do not pile up.
            while (from.receive(answer) && !answer.empty())
            {}
        }
        if (browse && now >= nextBrowse)
        {
            for (std::size_t i = 0; i < ports.size(); ++i)
            {
                browsers[i]->ping("127.0.0.1", uint16_t(ports[i]), false);
                ++browserPings[i];
            }
            nextBrowse += std::chrono::seconds(1);
        }
        for (std::size_t i = 0; i < browsers.size(); ++i)
            while (udpeer::Packet* p = browsers[i]->receive())
            {
                browserPongs[i] += p->data[0] == udpeer::ID_NOTICE_PONG;
                browsers[i]->deallocatePacket(p);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> cpuEnd;
    for (unsigned long pid : pids)
        cpuEnd.push_back(processCpuSeconds(pid));
    // Answers still on their way count for their pings.
    for (int wait = 0; wait < 200 && browse; ++wait)
    {
        for (std::size_t i = 0; i < browsers.size(); ++i)
            while (udpeer::Packet* p = browsers[i]->receive())
            {
                browserPongs[i] += p->data[0] == udpeer::ID_NOTICE_PONG;
                browsers[i]->deallocatePacket(p);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ping stream: %lu senders, %.0f pings a second to each port for %.1f s\n", senders,
                double(sent) / elapsed, elapsed);
    for (std::size_t i = 0; i < browsers.size(); ++i)
        std::printf("port %lu: browser pings answered %u of %u\n", ports[i], browserPongs[i],
                    browserPings[i]);
    for (std::size_t i = 0; i < pids.size(); ++i)
    {
        if (cpuStart[i] < 0.0 || cpuEnd[i] < 0.0)
            std::printf("pid %lu: gone\n", pids[i]);
        else
            std::printf("pid %lu: %.3f s of CPU a second\n", pids[i], (cpuEnd[i] - cpuStart[i]) / elapsed);
    }
    udpeer::setLogHook(nullptr);
    return 0;
}
