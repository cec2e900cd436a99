#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "LoopbackSocket.h"

// Carries the datagrams between one client and a server on this machine
// through a port of its own (the client connects to it), each way after a
// fixed delay and with a share of them lost, drawn from a seeded generator.
// The link's socket sits on ownAddress (an address of 127.0.0.0/8), which is
// the address the server sees the client at. ENet runs on real time, so the
// delay does too.
class LossyLink
{
public:
    using SteadyClock = std::chrono::steady_clock;

    LossyLink(uint16_t serverPort, double loss, std::chrono::milliseconds delay, uint32_t seed,
              uint32_t ownAddress = INADDR_LOOPBACK)
        : socket_(ownAddress), loss_(loss), delay_(delay), random_(seed)
    {
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(serverPort);
    }

    uint16_t port() const { return socket_.port(); }

    // Takes in what arrived and sends on what is due.
    void pump()
    {
        const SteadyClock::time_point now = SteadyClock::now();
        uint8_t buffer[65536];
        for (;;)
        {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(socket_.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                break;
            const bool fromServer =
                from.sin_port == server_.sin_port && from.sin_addr.s_addr == server_.sin_addr.s_addr;
            if (!fromServer)
            {
                client_ = from;
                haveClient_ = true;
            }
            if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) < loss_ ||
                (fromServer && !haveClient_))
                continue;
            inFlight_.push_back({now + delay_, !fromServer, std::vector<uint8_t>(buffer, buffer + n)});
        }
        // One delay for all: the queue is in the order of its due times.
        while (!inFlight_.empty() && inFlight_.front().due <= now)
        {
            const InFlight& d = inFlight_.front();
            const sockaddr_in& to = d.toServer ? server_ : client_;
            sendto(socket_.fd(), d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            inFlight_.pop_front();
        }
    }

private:
    struct InFlight
    {
        SteadyClock::time_point due;
        bool toServer;
        std::vector<uint8_t> bytes;
    };
    LoopbackSocket socket_;
    double loss_;
    std::chrono::milliseconds delay_;
    std::mt19937 random_;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool haveClient_ = false;
    std::deque<InFlight> inFlight_;
};
