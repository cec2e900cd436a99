#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A non-blocking UDP socket of its own on an address of 127.0.0.0/8, at a
// port the system chooses or a given one: a sender of datagrams no peer
// would send, from the address a test puts on them (a forged source, a
// master server's), a system that counts what reaches it, or a hold on a
// port a test takes later.
class LoopbackSocket
{
public:
    // ownAddress in host order; port 0 lets the system choose. A port that is
    // taken leaves the socket unbound, and port() 0.
    explicit LoopbackSocket(std::uint32_t ownAddress = INADDR_LOOPBACK, std::uint16_t port = 0)
        : address_(ownAddress)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ownAddress);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~LoopbackSocket() { close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return fd_; }
    // Host order, as given.
    std::uint32_t address() const { return address_; }
    std::uint16_t port() const { return port_; }

    // To port on 127.0.0.1.
    void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Takes the next datagram that arrived into bytes; false when none.
    bool receive(std::vector<std::uint8_t>& bytes) const
    {
        bytes.resize(65536);
        const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? std::size_t(n) : 0);
        return n >= 0;
    }
    // The datagrams that arrived since the last call.
    unsigned drain() const
    {
        unsigned n = 0;
        std::vector<std::uint8_t> bytes;
        while (receive(bytes))
            ++n;
        return n;
    }

private:
    int fd_;
    std::uint32_t address_;
    std::uint16_t port_ = 0;
};
