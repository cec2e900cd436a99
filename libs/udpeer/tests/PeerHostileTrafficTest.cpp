// What remote systems can make a peer do: log lines, slots held, refusals
// that reach every refused system, and one packet shared by many receivers.
#include "LoopbackPeers.h"

#include "udpeer/ComplaintLimiter.h"
#include "udpeer/NatPunchthrough.h"
#include "udpeer/PacketIds.h"
#include "udpeer/Peer.h"
#include "udpeer/PongLimiter.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBREL_HAS_ASAN_FEATURE 1
#endif
#endif
#ifndef OMBREL_HAS_ASAN_FEATURE
#define OMBREL_HAS_ASAN_FEATURE 0
#endif
#if defined(__SANITIZE_ADDRESS__) || OMBREL_HAS_ASAN_FEATURE
// The sanitizer's runtime has it; not every compiler installs its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

using namespace udpeer;
using namespace udpeer::test;

namespace
{

constexpr uint32_t CONNECT_MAGIC = 0x55445031u;
const uint8_t TAG[6] = {0xFF, 0xFF, 'U', 'D', 'P', 'R'};

SystemAddress ip(uint8_t last) { return SystemAddress(0x0000007Fu | uint32_t(last) << 24, 1); }

// A plain UDP socket that sends whatever a test gives it, from an address
// of 127.0.0.0/8 of its own when given one.
class RawSocket
{
public:
    explicit RawSocket(uint32_t sourceAddress = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        if (sourceAddress)
        {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(sourceAddress);
            bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~RawSocket() { close(fd_); }
    int fd() const { return fd_; }
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }
    void sendTo(uint16_t port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The datagrams that arrived since the last call.
    unsigned drain()
    {
        unsigned n = 0;
        uint8_t buffer[2048];
        while (recv(fd_, buffer, sizeof buffer, 0) > 0)
            ++n;
        return n;
    }

private:
    int fd_;
};

} // namespace

TEST(ComplaintLimiter, LogsTheFirstComplaintPerSenderAndCountsTheRest)
{
    LogCapture logs;
    ComplaintLimiter limiter(1000, 3);
    EXPECT_TRUE(limiter.admit(ip(1), 0));
    for (uint32_t t = 1; t <= 100; ++t)
        EXPECT_FALSE(limiter.admit(ip(1), t));
    // Another port of the same address is the same sender.
    EXPECT_FALSE(limiter.admit(SystemAddress(ip(1).binaryAddress, 999), 101));
    EXPECT_TRUE(limiter.admit(ip(2), 102));
    limiter.flush(999);
    EXPECT_TRUE(logs.lines.empty());
    limiter.flush(1000);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_NE(logs.lines[0].find("101 more complaints about 127.0.0.1"), std::string::npos) << logs.lines[0];
    // A new interval logs the sender's first complaint again.
    EXPECT_TRUE(limiter.admit(ip(1), 1001));
}

TEST(ComplaintLimiter, ForgedSenderAddressesShareOneLine)
{
    LogCapture logs;
    ComplaintLimiter limiter(1000, 3);
    unsigned admitted = 0;
    for (unsigned i = 1; i <= 200; ++i)
        admitted += limiter.admit(ip(uint8_t(i)), i);
    EXPECT_EQ(admitted, 3u);
    limiter.flush(5000);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_NE(logs.lines[0].find("197 complaints about further senders"), std::string::npos) << logs.lines[0];
}

// Each sender's interval starts at its first complaint and ends on its own;
// a sender whose interval has ended frees its place under the bound.
TEST(ComplaintLimiter, EachSenderHasAnIntervalOfItsOwn)
{
    LogCapture logs;
    ComplaintLimiter limiter(1000, 2);
    EXPECT_TRUE(limiter.admit(ip(1), 0));
    EXPECT_TRUE(limiter.admit(ip(2), 600));
    EXPECT_FALSE(limiter.admit(ip(3), 700)) << "beyond the bound";
    EXPECT_FALSE(limiter.admit(ip(1), 800));
    EXPECT_FALSE(limiter.admit(ip(2), 900));
    limiter.flush(1000);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_NE(logs.lines[0].find("1 more complaints about 127.0.0.1 in the last 1 s"), std::string::npos)
        << logs.lines[0];
    EXPECT_TRUE(limiter.admit(ip(3), 1001)) << "the first sender's place";
    limiter.flush(1599);
    EXPECT_EQ(logs.lines.size(), 1u);
    limiter.flush(1600);
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_NE(logs.lines[1].find("1 more complaints about 127.0.0.2"), std::string::npos) << logs.lines[1];
    limiter.flush(1700);
    ASSERT_EQ(logs.lines.size(), 3u);
    EXPECT_NE(logs.lines[2].find("1 complaints about further senders"), std::string::npos) << logs.lines[2];
}

TEST(PongLimiter, BoundsEachSourceAndAllTogetherPerInterval)
{
    PongLimiter limiter;
    unsigned first = 0;
    for (uint32_t t = 0; t < 100; ++t)
        first += limiter.admit(ip(1).binaryAddress, 1000 + t);
    EXPECT_EQ(first, PongLimiter::PER_SOURCE);
    // Forged sources without end share the total, and once their pings
    // flood, the few a flooded interval answers.
    unsigned others = 0;
    for (uint32_t i = 0; i < 5000; ++i)
        others += limiter.admit(0x0A000000u + i, 1500);
    EXPECT_EQ(first + others, PongLimiter::IN_TOTAL + PongLimiter::FLOODED_PONGS);
    // The next interval answers again, also across the clock's wrap.
    EXPECT_TRUE(limiter.admit(ip(1).binaryAddress, 1000 + PongLimiter::INTERVAL_MS));
    PongLimiter wrapping;
    for (unsigned i = 0; i < PongLimiter::PER_SOURCE; ++i)
        EXPECT_TRUE(wrapping.admit(7, 0xFFFFFF00u));
    EXPECT_FALSE(wrapping.admit(7, 0xFFFFFFFFu));
    EXPECT_TRUE(wrapping.admit(7, 0xFFFFFF00u + PongLimiter::INTERVAL_MS));
}

// Unanswered pings, refused by the bounds or malformed, make a flood from
// the FLOOD_REFUSALS-th of an interval on: then the interval answers only a
// few sources not answered yet, a browser's among them, each once; past
// FLOODED_READS more refusals its pings flood too; the next interval starts
// afresh.
TEST(PongLimiter, AnIntervalWithManyUnansweredPingsIsFloodedToItsEnd)
{
    for (const bool malformed : {false, true})
    {
        SCOPED_TRACE(malformed ? "malformed pings" : "pings over the bounds");
        PongLimiter limiter;
        const uint32_t start = 7000;
        unsigned answered = 0;
        for (unsigned i = 0; i < PongLimiter::PER_SOURCE + PongLimiter::FLOOD_REFUSALS - 1; ++i)
        {
            if (malformed && i >= PongLimiter::PER_SOURCE)
                limiter.refuse(start + 10);
            else
                answered += limiter.admit(1, start);
        }
        EXPECT_EQ(answered, PongLimiter::PER_SOURCE);
        EXPECT_FALSE(limiter.flooded(start + 10));
        EXPECT_TRUE(limiter.admit(2, start + 20)) << "one short of a flood, a new source is answered";
        if (malformed)
            limiter.refuse(start + 30);
        else
            EXPECT_FALSE(limiter.admit(1, start + 30));
        EXPECT_TRUE(limiter.flooded(start + 30));
        EXPECT_FALSE(limiter.admit(1, start + 40)) << "the flooding source";
        EXPECT_FALSE(limiter.admit(2, start + 40)) << "a source answered in the interval";
        unsigned fresh = 0;
        for (uint32_t source = 3; source < 100; ++source)
        {
            fresh += limiter.admit(source, start + 50);
            EXPECT_FALSE(limiter.admit(source, start + 50)) << "once per source";
        }
        EXPECT_EQ(fresh, PongLimiter::FLOODED_PONGS);
        EXPECT_FALSE(limiter.pingsFlooded(start + 60));
        for (unsigned i = 0; i < PongLimiter::FLOODED_READS; ++i)
            limiter.refuse(start + 60);
        EXPECT_TRUE(limiter.pingsFlooded(start + 60));
        EXPECT_TRUE(limiter.flooded(start + PongLimiter::INTERVAL_MS - 1));
        EXPECT_FALSE(limiter.flooded(start + PongLimiter::INTERVAL_MS));
        EXPECT_FALSE(limiter.pingsFlooded(start + PongLimiter::INTERVAL_MS));
        EXPECT_TRUE(limiter.admit(1, start + PongLimiter::INTERVAL_MS));
        EXPECT_FALSE(limiter.flooded(start + PongLimiter::INTERVAL_MS));
    }
}

// In a flooded interval, a source's first ping is answered unless the
// source flooded the interval just before: a flood whose sources come in
// turns cannot take the few answers a browser needs.
TEST(PongLimiter, AFloodedIntervalAnswersNoSourceThatFloodedTheOneBefore)
{
    PongLimiter limiter;
    const uint32_t start = 9000;
    const auto flood = [&](uint32_t t) {
        for (unsigned i = 0; i < PongLimiter::PER_SOURCE + PongLimiter::FLOOD_REFUSALS; ++i)
            limiter.admit(1, t);
        EXPECT_TRUE(limiter.flooded(t));
    };
    flood(start);
    EXPECT_TRUE(limiter.admit(2, start + 10)) << "a source not seen yet";
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(limiter.admit(2, start + 10)) << "once";
    // The next interval: source 2 flooded the one before.
    flood(start + PongLimiter::INTERVAL_MS);
    EXPECT_FALSE(limiter.admit(2, start + PongLimiter::INTERVAL_MS + 10));
    EXPECT_TRUE(limiter.admit(3, start + PongLimiter::INTERVAL_MS + 10)) << "a browser";
    // After a quiet interval, nothing is held against it.
    flood(start + 3 * PongLimiter::INTERVAL_MS);
    EXPECT_TRUE(limiter.admit(2, start + 3 * PongLimiter::INTERVAL_MS + 10));
}

// What the systems a server hears send is handed out up to a bound an
// interval, a bound for each kind; the rest counts towards the flood, and the
// next interval hands out again.
TEST(PongLimiter, TheSystemsHeardAreBoundedAndCountWithTheFlood)
{
    using Heard = PongLimiter::Heard;
    PongLimiter limiter;
    const uint32_t start = 3000;
    const uint64_t master = 0x7F00000107D0;
    unsigned heard = 0;
    for (unsigned i = 0; i < PongLimiter::HEARD_IN_TOTAL + PongLimiter::FLOOD_REFUSALS; ++i)
        heard += limiter.admitHeard(Heard::ADVERTISEMENT, master, start);
    EXPECT_EQ(heard, PongLimiter::HEARD_IN_TOTAL);
    EXPECT_TRUE(limiter.flooded(start));
    EXPECT_TRUE(limiter.admit(7, start)) << "a browser is still answered";
    // A flood of advertisements leaves punch-through requests their own.
    EXPECT_TRUE(limiter.heardExhausted(Heard::ADVERTISEMENT, start));
    EXPECT_FALSE(limiter.heardExhausted(Heard::PUNCH_REQUEST, start));
    heard = 0;
    for (unsigned i = 0; i < 2 * PongLimiter::HEARD_IN_TOTAL; ++i)
        heard += limiter.admitHeard(Heard::PUNCH_REQUEST, master, start);
    EXPECT_EQ(heard, PongLimiter::HEARD_IN_TOTAL);
    EXPECT_TRUE(limiter.heardExhausted(Heard::PUNCH_REQUEST, start));
    EXPECT_TRUE(limiter.admitHeard(Heard::ADVERTISEMENT, master, start + PongLimiter::INTERVAL_MS));
    EXPECT_FALSE(limiter.heardExhausted(Heard::ADVERTISEMENT, start + PongLimiter::INTERVAL_MS));
    EXPECT_FALSE(limiter.heardExhausted(Heard::PUNCH_REQUEST, start + PongLimiter::INTERVAL_MS));
    EXPECT_FALSE(limiter.flooded(start + PongLimiter::INTERVAL_MS));
}

// Answers a peer asked for come on top of the bound: as many advertisements
// as it asked of that system, within the wait, whatever the bound's state;
// asking again does not add up.
TEST(PongLimiter, AnswersAskedForComeOnTopOfTheBound)
{
    using Heard = PongLimiter::Heard;
    const uint32_t start = 3000;
    const uint64_t master = 0x7F00000107D0, other = 0x7F00000207D0;
    const auto spendBound = [&](PongLimiter& limiter, uint32_t t) {
        while (limiter.admitHeard(Heard::ADVERTISEMENT, other, t))
        {}
    };
    struct Case
    {
        const char* what;
        uint64_t from;
        Heard kind;
        uint32_t later; // ms after the question
        unsigned handedOut;
    };
    const unsigned asked = 1000;
    const Case cases[] = {
        {"the list asked for", master, Heard::ADVERTISEMENT, 0, asked},
        {"just within the wait", master, Heard::ADVERTISEMENT, PongLimiter::ANSWER_WAIT_MS - 1, asked},
        {"after the wait", master, Heard::ADVERTISEMENT, PongLimiter::ANSWER_WAIT_MS, 0},
        {"from a system not asked", other, Heard::ADVERTISEMENT, 0, 0},
        {"punch-through requests are no answers", master, Heard::PUNCH_REQUEST, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PongLimiter limiter;
        const uint32_t t = start + c.later;
        spendBound(limiter, t);
        while (limiter.admitHeard(Heard::PUNCH_REQUEST, other, t))
        {}
        limiter.expectAnswers(master, asked, start);
        EXPECT_EQ(limiter.heardExhausted(Heard::ADVERTISEMENT, t), c.later >= PongLimiter::ANSWER_WAIT_MS);
        unsigned handedOut = 0;
        for (unsigned i = 0; i < 2 * asked; ++i)
            handedOut += limiter.admitHeard(c.kind, c.from, t);
        EXPECT_EQ(handedOut, c.handedOut);
        if (c.handedOut > 0)
        {
            EXPECT_TRUE(limiter.heardExhausted(Heard::ADVERTISEMENT, t)) << "the answers are spent";
        }
    }

    // Asked again: the larger count, not the sum.
    PongLimiter limiter;
    limiter.expectAnswers(master, 4, start);
    limiter.expectAnswers(master, 1, start);
    spendBound(limiter, start);
    unsigned handedOut = 0;
    for (unsigned i = 0; i < 10; ++i)
        handedOut += limiter.admitHeard(Heard::ADVERTISEMENT, master, start);
    EXPECT_EQ(handedOut, 4u);
}

// Offline pings from forged sources, through the peer as the server runs
// it: one source flooding gets a few pongs an interval and a browser that
// pings once a second is answered every time; many sources together get
// the interval's total, no more.
TEST(PeerHostileTraffic, PingFloodsGetBoundedPongsAndABrowserIsStillAnswered)
{
    LogCapture logs;
    uint32_t tick = 5000;
    Peer server, browser;
    server.setClock([&] { return tick; });
    const uint16_t port = startServer(server, 4);
    ASSERT_NE(port, 0);
    const std::vector<uint8_t> response(60, 'r');
    server.setOfflinePingResponse(response.data(), response.size());
    ASSERT_TRUE(browser.startup(1, 0, "127.0.0.1"));
    std::vector<Received> serverInbox, browserInbox;
    Pump pump;
    pump.add(server, serverInbox);
    pump.add(browser, browserInbox);
    const std::vector<uint8_t> ping = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0};
    // Sends count pings from each of sockets, a round at a time, and waits
    // until the server has read each round (a kernel buffer holds a few
    // hundred); returns the pongs each socket got.
    const auto flood = [&](std::vector<std::unique_ptr<RawSocket>>& sockets, int count) {
        std::vector<unsigned> pongs(sockets.size(), 0);
        for (int round = 0; round < count; ++round)
        {
            Statistics before;
            EXPECT_TRUE(server.getStatistics(UNASSIGNED, before));
            for (auto& socket : sockets)
                socket->sendTo(port, ping);
            EXPECT_TRUE(pump.until([&] {
                Statistics now;
                server.getStatistics(UNASSIGNED, now);
                return now.datagramsReceived >= before.datagramsReceived + sockets.size();
            }));
        }
        for (size_t i = 0; i < sockets.size(); ++i)
            pongs[i] = sockets[i]->drain();
        return pongs;
    };

    std::vector<std::unique_ptr<RawSocket>> one;
    one.push_back(std::make_unique<RawSocket>(0x7F000102u));
    unsigned browserPongs = 0;
    for (int second = 0; second < 5; ++second)
    {
        SCOPED_TRACE(second);
        EXPECT_EQ(flood(one, 50)[0], PongLimiter::PER_SOURCE);
        ASSERT_TRUE(browser.ping("127.0.0.1", port, false));
        ASSERT_TRUE(pump.until([&] { return countId(browserInbox, ID_NOTICE_PONG) > browserPongs; }));
        browserPongs = unsigned(countId(browserInbox, ID_NOTICE_PONG));
        tick += PongLimiter::INTERVAL_MS;
    }
    EXPECT_EQ(browserPongs, 5u);

    std::vector<std::unique_ptr<RawSocket>> many;
    for (uint32_t i = 0; i < 100; ++i)
        many.push_back(std::make_unique<RawSocket>(0x7F000202u + (i << 8)));
    const std::vector<unsigned> pongs = flood(many, 5);
    unsigned total = 0;
    for (unsigned n : pongs)
    {
        EXPECT_LE(n, PongLimiter::PER_SOURCE);
        total += n;
    }
    EXPECT_EQ(total, PongLimiter::IN_TOTAL);
    EXPECT_TRUE(serverInbox.empty());
    EXPECT_TRUE(logs.lines.empty());
}

#ifdef __linux__
namespace
{
// Sends datagram count times from socket to port, a hundred at a time, and
// waits until the server has read each hundred (a kernel buffer holds a few
// hundred).
void sendReadByRounds(Pump& pump, const Peer& server, RawSocket& socket, uint16_t port,
                      const std::vector<uint8_t>& datagram, unsigned count)
{
    const auto read = [&] {
        Statistics s;
        server.getStatistics(UNASSIGNED, s);
        return s.datagramsReceived;
    };
    for (unsigned sent = 0; sent < count; sent += 100)
    {
        const uint64_t before = read();
        const unsigned round = std::min(100u, count - sent);
        for (unsigned i = 0; i < round; ++i)
            socket.sendTo(port, datagram);
        ASSERT_TRUE(pump.until([&] { return read() >= before + round; }));
    }
}
} // namespace

// A ping flood past the limiter's flood mark: the socket drops what comes
// after it but pings (unknown kinds here) before the server reads it, while
// a pong still comes in. Pings are still read: the flooding source gets no
// more pongs, a browser gets its own. Once the interval's pings flood too,
// the socket drops them as well, while a client's connect and its messages
// still come in; the next interval answers again.
TEST(PeerHostileTraffic, AFloodedIntervalsJunkIsDroppedUnreadAndItsPingsOnceTheyFloodToo)
{
    LogCapture logs;
    uint32_t tick = 5000;
    Peer server, client, browser, secondBrowser;
    server.setClock([&] { return tick; });
    const uint16_t port = startServer(server, 4);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(client.startup(1, 0, "127.0.0.1"));
    ASSERT_TRUE(browser.startup(1, 0, "127.0.0.1"));
    ASSERT_TRUE(secondBrowser.startup(1, 0, "127.0.0.2"));
    std::vector<Received> serverInbox, clientInbox, browserInbox, secondInbox;
    Pump pump;
    pump.add(server, serverInbox);
    pump.add(client, clientInbox);
    pump.add(browser, browserInbox);
    pump.add(secondBrowser, secondInbox);
    const auto read = [&] {
        Statistics s;
        server.getStatistics(UNASSIGNED, s);
        return s.datagramsReceived;
    };
    const std::vector<uint8_t> ping = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0};
    RawSocket flooder(0x7F000102u);
    // A system the server pings; its pong echoes the server's time.
    RawSocket pinged(0x7F000103u);
    ASSERT_TRUE(server.ping("127.0.1.3", pinged.port(), false));
    const std::vector<uint8_t> pong = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 0x88, 0x13, 0, 0};
    static_assert(0x1388 == 5000, "the pong echoes the server's clock");
    sendReadByRounds(pump, server, flooder, port, ping,
                     PongLimiter::PER_SOURCE + PongLimiter::FLOOD_REFUSALS);
    EXPECT_EQ(flooder.drain(), PongLimiter::PER_SOURCE);

    // Past the mark: unknown kinds, then the browser's ping and a pong,
    // which come in behind them.
    const std::vector<uint8_t> unknown = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3};
    uint64_t before = read();
    for (int i = 0; i < 300; ++i)
        flooder.sendTo(port, unknown);
    ASSERT_TRUE(browser.ping("127.0.0.1", port, false));
    pinged.sendTo(port, pong);
    ASSERT_TRUE(pump.until(
        [&] { return hasId(serverInbox, ID_NOTICE_PONG) && hasId(browserInbox, ID_NOTICE_PONG); }));
    EXPECT_EQ(read(), before + 2) << "only the ping and the pong were read";
    // The flood's own pings are read and refused.
    constexpr unsigned MORE_PINGS = 150;
    sendReadByRounds(pump, server, flooder, port, ping, MORE_PINGS);
    EXPECT_EQ(flooder.drain(), 0u);

    // Until the pings flood too: then neither they nor a browser's are read.
    sendReadByRounds(pump, server, flooder, port, ping, PongLimiter::FLOODED_READS - MORE_PINGS);
    EXPECT_EQ(flooder.drain(), 0u);
    before = read();
    for (int i = 0; i < 100; ++i)
        flooder.sendTo(port, ping);
    ASSERT_TRUE(secondBrowser.ping("127.0.0.1", port, false));
    pinged.sendTo(port, pong);
    ASSERT_TRUE(pump.until([&] { return countId(serverInbox, ID_NOTICE_PONG) == 2; }));
    EXPECT_EQ(read(), before + 1) << "only the pong was read";
    EXPECT_FALSE(hasId(secondInbox, ID_NOTICE_PONG));
    // A client still joins and is heard.
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED); }));
    constexpr uint8_t MESSAGE_ID = FIRST_APPLICATION_ID + 7;
    const uint8_t message[] = {MESSAGE_ID, 1};
    ASSERT_TRUE(client.send(message, sizeof message, Priority::IMMEDIATE, Reliability::RELIABLE, 0,
                            UNASSIGNED, true));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, MESSAGE_ID); }));

    // The next interval.
    tick += PongLimiter::INTERVAL_MS;
    pump.once();
    ASSERT_TRUE(secondBrowser.ping("127.0.0.1", port, false));
    EXPECT_TRUE(pump.until([&] { return hasId(secondInbox, ID_NOTICE_PONG); }));
    EXPECT_TRUE(logs.lines.empty());
}

// A server that hears only its master server, flooded past the mark by one
// kind of unconnected datagram after another, its master's address forged
// for some: a browser's ping is answered while each flood lasts, and the
// flood itself is no longer read. What the master's address may send is
// handed out within its bound, punch-throughs within theirs, and the rest
// counts towards the mark.
TEST(PeerHostileTraffic, ABrowserIsAnsweredWhileAFloodOfEachKindRunsPastTheMark)
{
    const std::vector<uint8_t> ping = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> token = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 1, 2, 3, 4};
    // The system punch-through requests name.
    RawSocket punched(0x7F000709u);
    const uint16_t punchedPort = punched.port();
    const std::vector<uint8_t> punchRequest = {
        0xFF, 0xFF, 'U', 'D', 'P', 'R', 5, 127, 0, 7, 9, uint8_t(punchedPort), uint8_t(punchedPort >> 8)};
    struct Kind
    {
        const char* what;
        std::vector<uint8_t> datagram;
        bool fromMaster;
        // Datagrams read before the mark.
        unsigned toMark;
        // Handed out to the application, and punches sent for them.
        unsigned handedOut;
        unsigned punches;
    };
    const unsigned refusals = PongLimiter::FLOOD_REFUSALS;
    const unsigned heard = PongLimiter::HEARD_IN_TOTAL;
    const Kind kinds[] = {
        {"an unknown kind", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3}, false, refusals, 0, 0},
        {"short pings", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0}, false, refusals, 0, 0},
        {"pings", ping, false, PongLimiter::PER_SOURCE + refusals, 0, 0},
        {"pongs nobody awaits", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 1, 2, 3, 4}, false, refusals, 0, 0},
        {"advertisements from a stranger", token, false, refusals, 0, 0},
        {"punch-throughs", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 4}, false, refusals, 0, 0},
        {"punch-through requests from a stranger", punchRequest, false, refusals, 0, 0},
        {"tokens from the master's address", token, true, heard + refusals, heard, 0},
        {"punch-through requests from the master's address", punchRequest, true, heard + refusals, 0,
         NatPunchthrough::PUNCHES_PER_TARGET},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        LogCapture logs;
        uint32_t tick = 5000;
        Peer server, browser;
        server.setClock([&] { return tick; });
        server.setUnconnectedOnlyFromAdvertised(true);
        const uint16_t port = startServer(server, 4);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(browser.startup(1, 0, "127.0.0.1"));
        std::vector<Received> serverInbox, browserInbox;
        Pump pump;
        pump.add(server, serverInbox);
        pump.add(browser, browserInbox);
        const auto read = [&] {
            Statistics s;
            server.getStatistics(UNASSIGNED, s);
            return s.datagramsReceived;
        };
        RawSocket master(0x7F000702u), stranger(0x7F000703u);
        NatPunchthrough punchthrough;
        punchthrough.setFacilitator(SystemAddress(htonl(0x7F000702u), master.port()));
        server.attachPlugin(&punchthrough);
        const uint8_t heartbeat[] = {90};
        ASSERT_TRUE(server.advertiseSystem("127.0.7.2", master.port(), heartbeat, sizeof heartbeat));
        RawSocket& flooder = kind.fromMaster ? master : stranger;
        sendReadByRounds(pump, server, flooder, port, kind.datagram, kind.toMark);

        const uint64_t before = read();
        for (int i = 0; i < 300; ++i)
            flooder.sendTo(port, kind.datagram);
        ASSERT_TRUE(browser.ping("127.0.0.1", port, false));
        ASSERT_TRUE(pump.until([&] { return hasId(browserInbox, ID_NOTICE_PONG); }));
        if (kind.datagram == ping)
        {
            // Read, and the flooding source is not answered again.
            ASSERT_TRUE(pump.until([&] { return read() >= before + 301; }));
            EXPECT_EQ(flooder.drain(), PongLimiter::PER_SOURCE);
        }
        else
        {
            EXPECT_EQ(read(), before + 1) << "only the browser's ping was read";
        }
        size_t handedOut = 0;
        for (const Received& r : serverInbox)
            handedOut += r.from.port == flooder.port();
        EXPECT_EQ(handedOut, kind.handedOut);
        EXPECT_EQ(punched.drain(), kind.punches);
        // The punches' own lines, and a few.
        EXPECT_LE(logs.lines.size(), kind.punches + 3u) << ::testing::PrintToString(logs.lines);
        server.detachPlugin(&punchthrough);
    }
}

// A peer that hears only the systems it advertised to (a game server), past
// the flood mark: the socket drops every stranger's unconnected datagram,
// pongs included while it awaits none, and passes its master server's
// advertisement (address and port). A ping it sends while flooded lets the
// pongs to it through.
TEST(PeerHostileTraffic, AFloodedSocketPassesOnlyTheSystemsAPeerAdvertisedTo)
{
    LogCapture logs;
    uint32_t tick = 5000;
    Peer server;
    server.setClock([&] { return tick; });
    server.setUnconnectedOnlyFromAdvertised(true);
    const uint16_t port = startServer(server, 4);
    ASSERT_NE(port, 0);
    std::vector<Received> inbox;
    Pump pump;
    pump.add(server, inbox);
    const auto read = [&] {
        Statistics s;
        server.getStatistics(UNASSIGNED, s);
        return s.datagramsReceived;
    };
    RawSocket master(0x7F000602u), stranger(0x7F000603u), browsed(0x7F000604u);
    const uint8_t heartbeat[] = {90};
    ASSERT_TRUE(server.advertiseSystem("127.0.6.2", master.port(), heartbeat, sizeof heartbeat));
    const std::vector<uint8_t> unknown = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3};
    for (unsigned sent = 0; sent < PongLimiter::FLOOD_REFUSALS; sent += 100)
    {
        const uint64_t before = read();
        for (unsigned i = 0; i < 100; ++i)
            stranger.sendTo(port, unknown);
        ASSERT_TRUE(pump.until([&] { return read() >= before + 100; }));
    }

    const std::vector<uint8_t> advertisement = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 1, 2, 3, 4};
    const std::vector<uint8_t> punchRequest = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 5, 127, 0, 0, 1, 0x10, 0x27};
    const std::vector<uint8_t> punch = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 4};
    const std::vector<uint8_t> pong = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 2, 0x88, 0x13, 0, 0};
    RawSocket masterOtherPort(0x7F000602u);
    const uint64_t before = read();
    for (int i = 0; i < 50; ++i)
        for (const auto* d : {&advertisement, &punchRequest, &punch, &pong})
            stranger.sendTo(port, *d);
    masterOtherPort.sendTo(port, advertisement);
    master.sendTo(port, advertisement);
    ASSERT_TRUE(pump.until([&] { return hasId(inbox, ID_NOTICE_ADVERTISE); }));
    EXPECT_EQ(read(), before + 1) << "only the master's advertisement was read";
    EXPECT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].from.port, master.port());

    ASSERT_TRUE(server.ping("127.0.6.4", browsed.port(), false));
    stranger.sendTo(port, pong);
    browsed.sendTo(port, pong);
    ASSERT_TRUE(pump.until([&] { return hasId(inbox, ID_NOTICE_PONG); }));
    EXPECT_EQ(countId(inbox, ID_NOTICE_PONG), 1u);
    EXPECT_EQ(inbox.back().from.port, browsed.port());
}
#endif

// Datagrams of every unconnected kind a stranger can send without a
// connection, many of each: the log grows by a bounded number of lines and a
// client that connects meanwhile is served.
TEST(PeerHostileTraffic, JunkDatagramFloodsLogBoundedAndLeaveRoomForClients)
{
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> kinds = {
        {"unknown unconnected kind", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3}},
        {"short offline ping", {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0}},
        {"oversized advertisement",
         [] {
             std::vector<uint8_t> d(TAG, TAG + 6);
             d.push_back(3);
             d.resize(d.size() + 500, 'x');
             return d;
         }()},
        {"not ENet either", {0x12, 0x34, 0x56}},
    };
    for (const auto& [what, datagram] : kinds)
    {
        SCOPED_TRACE(what);
        LogCapture logs;
        Peer server, client;
        const uint16_t port = startServer(server, 2);
        ASSERT_NE(port, 0);
        std::vector<Received> serverInbox, clientInbox;
        Pump pump;
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
        RawSocket attacker;
        ASSERT_TRUE(client.startup(1, 0, "127.0.0.1"));
        ASSERT_TRUE(client.connect("127.0.0.1", port));
        pump.extras.push_back([&] {
            for (int i = 0; i < 50; ++i)
                attacker.sendTo(port, datagram);
        });
        EXPECT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED); }));
        // Keep flooding for a bounded while after the join.
        for (int i = 0; i < 40; ++i)
            pump.once();
        EXPECT_LE(logs.lines.size(), 2u);
        EXPECT_FALSE(hasId(serverInbox, ID_NOTICE_ADVERTISE));
    }
}

// Forged datagrams from many addresses, queued between two frames faster
// than one ENet call reads them (256), with a joined client's message and a
// new client's connect behind the first few hundred. One frame reads the
// socket dry: the message arrives, the connect is answered, and the new
// client joins within a few frames. Counted, not timed: the pump's time
// budget is lifted so that a slow machine reads the same.
TEST(PeerHostileTraffic, AFloodQueuedBetweenTwoFramesIsReadInOneFrame)
{
    LogCapture logs;
    Peer server, joined, newcomer;
    server.setReceiveBudget(600000);
    const uint16_t port = startServer(server, 4);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(joined.startup(1, 0, "127.0.0.1"));
    ASSERT_TRUE(newcomer.startup(1, 0, "127.0.0.1"));
    std::vector<Received> serverInbox, joinedInbox, newcomerInbox;
    Pump pump;
    pump.add(server, serverInbox);
    pump.add(joined, joinedInbox);
    ASSERT_TRUE(joined.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return hasId(joinedInbox, ID_NOTICE_CONNECTION_ACCEPTED); }));
    pump.add(newcomer, newcomerInbox);
    serverInbox.clear();

    const std::vector<std::vector<uint8_t>> forged = {
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 99, 1, 2, 3},      // an unknown kind
        {0xFF, 0xFF, 'U', 'D', 'P', 'R', 1, 0, 0, 0, 0, 0}, // an offline ping
    };
    std::vector<std::unique_ptr<RawSocket>> attackers;
    for (uint32_t i = 0; i < 100; ++i)
        attackers.push_back(std::make_unique<RawSocket>(0x7F000002u + (i << 8)));
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i)
            attackers[size_t(i) % attackers.size()]->sendTo(port, forged[size_t(i) % forged.size()]);
    };
    Statistics before;
    ASSERT_TRUE(server.getStatistics(UNASSIGNED, before));
    // The kernel may keep fewer than all of the flood (its receive buffer
    // holds some hundreds of datagrams or more), never the first ones.
    flood(300);
    constexpr uint8_t MESSAGE_ID = FIRST_APPLICATION_ID + 100;
    const uint8_t message[] = {MESSAGE_ID, 42};
    ASSERT_TRUE(joined.send(message, sizeof message, Priority::IMMEDIATE, Reliability::RELIABLE, 0,
                            UNASSIGNED, true));
    ASSERT_TRUE(newcomer.connect("127.0.0.1", port));
    flood(2700);

    // One server frame.
    while (Packet* p = server.receive())
    {
        serverInbox.push_back(
            {p->systemAddress, std::vector<uint8_t>(p->data, p->data + p->length), p->local});
        server.deallocatePacket(p);
    }
    Statistics first;
    ASSERT_TRUE(server.getStatistics(UNASSIGNED, first));
    const uint64_t read = first.datagramsReceived - before.datagramsReceived;
    std::printf("forged 3000 datagrams; the server read %llu in one frame\n",
                static_cast<unsigned long long>(read));
    EXPECT_GT(read, 302u) << "more than one ENet call's share";
    EXPECT_TRUE(hasId(serverInbox, MESSAGE_ID)) << "the joined client's message behind the flood";
    // Nothing of it is left for the next frame.
    Packet* left = server.receive();
    EXPECT_EQ(left, nullptr);
    if (left)
        server.deallocatePacket(left);
    Statistics second;
    ASSERT_TRUE(server.getStatistics(UNASSIGNED, second));
    EXPECT_EQ(second.datagramsReceived, first.datagramsReceived);

    int frames = 0;
    EXPECT_TRUE(pump.until([&] {
        ++frames;
        return hasId(newcomerInbox, ID_NOTICE_CONNECTION_ACCEPTED);
    }));
    EXPECT_LE(frames, 6) << "the new client joins within a few frames";
    EXPECT_TRUE(joined.isConnected(server.getInternalAddress()));
    EXPECT_FALSE(hasId(joinedInbox, ID_NOTICE_CONNECTION_LOST));
    // One line for each of the first 32 senders of the interval.
    EXPECT_LE(logs.lines.size(), 32u) << "the flood's complaints stay bounded";
}

// Advertisements from a stranger reach a peer that takes them from anyone
// (as a master server does), and each one handled brings two more: a flood
// that outruns its handling. Taking packets until null still ends, with what
// the round's one pump read; what came meanwhile waits for the next round.
TEST(PeerHostileTraffic, AReceiveRoundEndsWhileAFloodOutrunsItsHandling)
{
    LogCapture logs;
    Peer master;
    const uint16_t port = startServer(master, 4);
    ASSERT_NE(port, 0);
    RawSocket stranger(0x7F000402u);
    const std::vector<uint8_t> advertisement = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 1, 2, 3, 4};
    constexpr size_t QUEUED = 100;
    for (size_t i = 0; i < QUEUED; ++i)
        stranger.sendTo(port, advertisement);
    size_t handled = 0;
    while (Packet* p = master.receive())
    {
        EXPECT_EQ(p->data[0], ID_NOTICE_ADVERTISE);
        master.deallocatePacket(p);
        ASSERT_LT(++handled, 20 * QUEUED) << "the round never ends";
        stranger.sendTo(port, advertisement);
        stranger.sendTo(port, advertisement);
    }
    EXPECT_EQ(handled, QUEUED);
    size_t next = 0;
    while (Packet* p = master.receive())
    {
        master.deallocatePacket(p);
        ASSERT_LT(++next, 20 * QUEUED);
    }
    EXPECT_EQ(next, 2 * QUEUED) << "the next round reads what came during the first";
}

// Pongs and advertisements carry source addresses nobody checks. A peer
// hands out a pong only as the answer to one of its pings (the time it
// echoes and the port pinged; any address, as a broadcast ping is answered
// by all), and, where it takes advertisements only as answers, an
// advertisement only from a system (address and port) it advertised to.
TEST(PeerHostileTraffic, StrayPongsAndUnaskedAdvertisementsAreDroppedAsTheyAreRead)
{
    uint32_t tick = 5000;
    Peer server;
    server.setClock([&] { return tick; });
    server.setUnconnectedOnlyFromAdvertised(true);
    const uint16_t port = startServer(server, 4);
    ASSERT_NE(port, 0);
    RawSocket asked(0x7F000502u), stranger(0x7F000503u);
    const uint16_t askedPort = asked.port();
    ASSERT_TRUE(server.ping("127.0.5.2", askedPort, false));
    const uint8_t body[] = {91, 7};
    ASSERT_TRUE(server.advertiseSystem("127.0.5.2", askedPort, body, sizeof body));
    // Another system answering at the port pinged, and the asked system's
    // address from another port.
    const auto boundTo = [](uint32_t ip, uint16_t port) {
        auto s = std::make_unique<RawSocket>();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(port);
        return bind(s->fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? std::move(s) : nullptr;
    };
    const std::unique_ptr<RawSocket> neighbour = boundTo(0x7F000504u, askedPort);
    const std::unique_ptr<RawSocket> otherPort = boundTo(0x7F000502u, 0);
    ASSERT_TRUE(neighbour && otherPort);

    const auto pong = [](uint32_t echoed) {
        return std::vector<uint8_t>{0xFF,
                                    0xFF,
                                    'U',
                                    'D',
                                    'P',
                                    'R',
                                    2,
                                    uint8_t(echoed),
                                    uint8_t(echoed >> 8),
                                    uint8_t(echoed >> 16),
                                    uint8_t(echoed >> 24)};
    };
    const std::vector<uint8_t> advertisement = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 9};
    struct Case
    {
        const char* what;
        RawSocket* from;
        std::vector<uint8_t> datagram;
        uint32_t ticksLater;
        bool handedOut;
    };
    const Case cases[] = {
        {"pong from the system pinged", &asked, pong(5000), 0, true},
        {"pong from another system at the port pinged", neighbour.get(), pong(5000), 0, true},
        {"pong from a port not pinged", &stranger, pong(5000), 0, false},
        {"pong echoing a time never sent", &asked, pong(4999), 0, false},
        {"advertisement from the system advertised to", &asked, advertisement, 0, true},
        {"advertisement from a stranger", &stranger, advertisement, 0, false},
        {"advertisement from another port of that address", otherPort.get(), advertisement, 0, false},
        // The 10 s a pong is awaited.
        {"pong later than the wait", &asked, pong(5000), 10000, false},
    };
    const std::vector<uint8_t> marker = {0xFF, 0xFF, 'U', 'D', 'P', 'R', 3, 91, 0xEE};
    const std::vector<uint8_t> markerNotice = {ID_NOTICE_ADVERTISE, 91, 0xEE};
    std::vector<Received> inbox;
    Pump pump;
    pump.add(server, inbox);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        tick += c.ticksLater;
        inbox.clear();
        c.from->sendTo(port, c.datagram);
        // The socket takes datagrams in the order they came: once the marker
        // sent after the case is in, the case was read.
        asked.sendTo(port, marker);
        ASSERT_TRUE(pump.until([&] { return !inbox.empty() && inbox.back().bytes == markerNotice; }));
        EXPECT_EQ(inbox.size(), c.handedOut ? 2u : 1u);
    }
}

namespace
{
// Starts the server on a free port and the client, each pumped by pump into
// its inbox, and joins the client to the server.
::testing::AssertionResult joinOnLoopback(Peer& server, Peer& client, Pump& pump,
                                          std::vector<Received>& serverInbox,
                                          std::vector<Received>& clientInbox, uint16_t& port)
{
    port = startServer(server, 4);
    if (port == 0)
        return ::testing::AssertionFailure() << "the server did not start";
    if (!client.startup(1, 0, "127.0.0.1"))
        return ::testing::AssertionFailure() << "the client did not start";
    pump.add(server, serverInbox);
    pump.add(client, clientInbox);
    if (!client.connect("127.0.0.1", port) ||
        !pump.until([&] { return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED); }))
        return ::testing::AssertionFailure() << "the client was not accepted";
    return ::testing::AssertionSuccess();
}
} // namespace

// Datagrams longer than ENet reads (4096 bytes) cannot be read whole, and no
// sender is known for them: the first of an interval is logged, the rest are
// counted in one line when it ends, and the datagrams behind them are read
// in the same frame, even when the log holds the thread up for longer than
// the pump's budget (as a log on a slow disk, or a loaded machine, does).
TEST(PeerHostileTraffic, OversizedDatagramsAreLoggedWithinABoundAndWhatFollowsIsRead)
{
    LogCapture logs;
    uint32_t tick = 5000;
    Peer server, client;
    server.setClock([&] { return tick; });
    std::vector<Received> serverInbox, clientInbox;
    Pump pump;
    uint16_t port = 0;
    ASSERT_TRUE(joinOnLoopback(server, client, pump, serverInbox, clientInbox, port));
    logs.lines.clear();
    setLogHook([&logs](LogLevel, const std::string& text) {
        logs.lines.push_back(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });

    // Few enough that a socket buffer of the system's default size keeps them.
    constexpr unsigned EACH_SIDE = 8;
    RawSocket attacker;
    const std::vector<uint8_t> oversized(5000, 0x5A);
    for (unsigned i = 0; i < EACH_SIDE; ++i)
        attacker.sendTo(port, oversized);
    constexpr uint8_t MESSAGE_ID = FIRST_APPLICATION_ID + 9;
    const uint8_t message[] = {MESSAGE_ID, 1};
    ASSERT_TRUE(client.send(message, sizeof message, Priority::IMMEDIATE, Reliability::RELIABLE, 0,
                            UNASSIGNED, true));
    for (unsigned i = 0; i < EACH_SIDE; ++i)
        attacker.sendTo(port, oversized);
    // One frame.
    while (Packet* p = server.receive())
    {
        serverInbox.push_back(
            {p->systemAddress, std::vector<uint8_t>(p->data, p->data + p->length), p->local});
        server.deallocatePacket(p);
    }
    EXPECT_TRUE(hasId(serverInbox, MESSAGE_ID))
        << "the message behind the first oversized datagrams; " << ::testing::PrintToString(logs.lines);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_TRUE(logs.contains("could not be read")) << logs.lines[0];

    // The rest within the interval, then its end.
    pump.once();
    EXPECT_EQ(logs.lines.size(), 1u);
    tick += 10000;
    pump.once();
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_TRUE(logs.contains(std::to_string(2 * EACH_SIDE - 1) +
                              " more datagrams could not be read in the last 10 s"))
        << logs.lines[1];
}

// A pump that ends at an unreadable datagram hands out the messages its last
// read took in, and the next pump reads the socket on. Each message is
// followed by an oversized datagram, so that every read ends in a failure
// and the pump's minimum of reads is reached at one of them, with a message
// read and not yet handed out.
TEST(PeerHostileTraffic, APumpCutAtAnUnreadableDatagramHandsOutWhatItReadAndTheNextReadsOn)
{
    LogCapture logs;
    Peer server, client;
    // No time at all: the pump ends as soon as it has read its minimum.
    server.setReceiveBudget(0);
    std::vector<Received> serverInbox, clientInbox;
    Pump pump;
    uint16_t port = 0;
    ASSERT_TRUE(joinOnLoopback(server, client, pump, serverInbox, clientInbox, port));
    serverInbox.clear();

    // Past the minimum of 1,024 reads by a few pairs; one more message last.
    constexpr unsigned PAIRS = 530;
    constexpr uint8_t MESSAGE_ID = FIRST_APPLICATION_ID + 10;
    constexpr uint8_t LAST_ID = FIRST_APPLICATION_ID + 11;
    RawSocket attacker;
    const std::vector<uint8_t> oversized(4097, 0x5A);
    for (unsigned i = 0; i < PAIRS; ++i)
    {
        const uint8_t message[] = {MESSAGE_ID, uint8_t(i), uint8_t(i >> 8)};
        ASSERT_TRUE(client.send(message, sizeof message, Priority::IMMEDIATE, Reliability::RELIABLE, 0,
                                UNASSIGNED, true));
        attacker.sendTo(port, oversized);
    }
    const uint8_t last[] = {LAST_ID};
    ASSERT_TRUE(
        client.send(last, sizeof last, Priority::IMMEDIATE, Reliability::RELIABLE, 0, UNASSIGNED, true));

    // The first frame reads half its minimum of messages (the client's
    // datagrams of the set-up ahead of them shift the cut by one) and hands
    // out each one it read; the second frame reads the rest.
    const auto frame = [&] {
        while (Packet* p = server.receive())
        {
            serverInbox.push_back(
                {p->systemAddress, std::vector<uint8_t>(p->data, p->data + p->length), p->local});
            server.deallocatePacket(p);
        }
    };
    frame();
    const size_t first = serverInbox.size();
    EXPECT_GE(first, 500u) << "the first frame's pump ended before its minimum of reads";
    EXPECT_LT(first, size_t(PAIRS)) << "the first frame read everything: no cut to test";
    frame();
    ASSERT_TRUE(hasId(serverInbox, LAST_ID))
        << serverInbox.size() << " handed out after two frames, " << first << " in the first";
    ASSERT_EQ(serverInbox.size(), PAIRS + 1u);
    for (unsigned i = 0; i < PAIRS; ++i)
    {
        const std::vector<uint8_t> expected = {MESSAGE_ID, uint8_t(i), uint8_t(i >> 8)};
        ASSERT_EQ(serverInbox[i].bytes, expected) << "message " << i;
    }
}

namespace
{
// Bytes the process has allocated and not freed.
size_t allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || OMBREL_HAS_ASAN_FEATURE
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}
} // namespace

// ENet hosts that connect but never send this layer's hello each send one
// long reliable message. The peer's bound on a message refuses it as its
// first piece arrives, so nothing near its length is held; a joined client's
// message of the bound's length still arrives.
TEST(PeerHostileTraffic, ASystemThatNeverSetsUpCannotMakeThePeerHoldALongMessage)
{
    LogCapture logs;
    constexpr size_t BOUND = 64 * 1024;
    constexpr size_t LONG_MESSAGE = 8u << 20;
    constexpr int SYSTEMS = 4;
    Peer server, client;
    server.setMaximumMessageSize(BOUND);
    server.setHandshakeTimeout(60000);
    const uint16_t port = startServer(server, 8);
    ASSERT_NE(port, 0);
    std::vector<Received> serverInbox, clientInbox;
    Pump pump;
    pump.add(server, serverInbox);
    struct Stranger
    {
        RawHost host{"127.0.0.1", 1};
        ENetPeer* peer = nullptr;
        bool connected = false;
    };
    std::vector<Stranger> strangers(SYSTEMS);
    for (Stranger& s : strangers)
    {
        ASSERT_TRUE(s.host);
        s.peer = s.host.connect(port, CONNECT_MAGIC);
        ASSERT_NE(s.peer, nullptr);
    }
    pump.extras.push_back([&] {
        for (Stranger& s : strangers)
            s.host.service([&](const ENetEvent& e) { s.connected |= e.type == ENET_EVENT_TYPE_CONNECT; });
    });
    ASSERT_TRUE(pump.until([&] {
        return std::all_of(strangers.begin(), strangers.end(), [](const Stranger& s) { return s.connected; });
    }));
    // One buffer that every stranger's message points into, so that what
    // the process holds beyond it is the server's (and the strangers' small
    // records of the pieces in flight).
    const std::vector<uint8_t> bytes(LONG_MESSAGE, FIRST_APPLICATION_ID);
    const size_t before = allocatedBytes();
    for (Stranger& s : strangers)
    {
        // Channel 2: the first of the application's reliable channels.
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(),
                                                ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
        ASSERT_EQ(enet_peer_send(s.peer, 2, packet), 0);
    }
    // Long enough for each stranger's first pieces to arrive and be resent.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    size_t most = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        pump.once();
        most = std::max(most, allocatedBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Held whole, the messages would take 32 MB; the pieces in flight take
    // a few hundred bytes each.
    EXPECT_LT(most - std::min(most, before), LONG_MESSAGE) << "bytes held while the strangers sent";
    EXPECT_TRUE(serverInbox.empty());
    for (Stranger& s : strangers)
        s.host.close();

    ASSERT_TRUE(client.startup(1, 0, "127.0.0.1"));
    pump.add(client, clientInbox);
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    ASSERT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED); }));
    std::vector<uint8_t> longest(BOUND, 7);
    longest[0] = FIRST_APPLICATION_ID + 3;
    ASSERT_TRUE(client.send(longest.data(), longest.size(), Priority::IMMEDIATE,
                            Reliability::RELIABLE_ORDERED, 0, UNASSIGNED, true));
    ASSERT_TRUE(pump.until([&] { return hasId(serverInbox, longest[0]); }));
    EXPECT_EQ(serverInbox.back().bytes, longest);
}

// A server that lets one address hold two connections, and a client that
// is to connect from another address, pumped together.
class OneAddressLimit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setMaximumConnectionsPerAddress(2);
        port = startServer(server, 4);
        ASSERT_NE(port, 0);
        pump.add(server, serverInbox);
        pump.add(client, clientInbox);
    }

    Peer server, client;
    uint16_t port = 0;
    std::vector<Received> serverInbox, clientInbox;
    Pump pump;
};

// Many sockets of one address that connect at the transport level, never
// send the hello and reconnect whenever they are dropped: the address holds
// at most its share of the slots, the ones beyond it are told that there is
// no room, and a client from another address joins within 2 s.
TEST_F(OneAddressLimit, OneAddressCannotHoldEverySlot)
{
    LogCapture logs;
    server.setHandshakeTimeout(500);

    struct Squatter
    {
        RawHost host{"127.0.0.1", 1};
        ENetPeer* peer = nullptr;
        unsigned refusedAsFull = 0;
    };
    std::vector<Squatter> squatters(40);
    for (const Squatter& s : squatters)
        ASSERT_TRUE(s.host);
    pump.extras.push_back([&] {
        for (Squatter& s : squatters)
        {
            if (!s.peer)
                s.peer = s.host.connect(port, CONNECT_MAGIC);
            s.host.service([&](const ENetEvent& e) {
                if (e.type == ENET_EVENT_TYPE_DISCONNECT)
                {
                    s.refusedAsFull += e.data == 2; // the library's "full" reason
                    s.peer = nullptr;
                }
            });
        }
    });
    // The squatters first take what they can: one of them told there is no
    // room shows the address is at its limit.
    ASSERT_TRUE(pump.until([&] {
        for (const Squatter& s : squatters)
            if (s.refusedAsFull > 0)
                return true;
        return false;
    }));
    ASSERT_TRUE(client.startup(1, 0, "127.0.0.2"));
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    EXPECT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED); }, 2000));
    unsigned told = 0;
    for (const Squatter& s : squatters)
        told += s.refusedAsFull > 0;
    EXPECT_GE(told, 30u) << "squatters beyond the address limit must be told that there is no room";
    EXPECT_LE(logs.lines.size(), 4u) << "set-up timeouts of one address are logged once per interval";
}

// One address sends 300 connects and never acknowledges the answers: ENet
// keeps a peer for each such half-open connect for its full timeout. The
// address holds only its share plus a bounded number of them, so a client
// from another address still finds room at once.
TEST_F(OneAddressLimit, HalfOpenConnectsFromOneAddressLeaveRoomForOthers)
{
    RawHost attacker("127.0.0.1", 300);
    ASSERT_TRUE(attacker);
    // In batches the server's socket buffer holds; the attacker is never
    // serviced, so it acknowledges nothing.
    for (int batch = 0; batch < 6; ++batch)
    {
        for (int i = 0; i < 50; ++i)
            ASSERT_NE(attacker.connect(port, CONNECT_MAGIC), nullptr);
        enet_host_flush(attacker.get());
        pump.once();
    }
    ASSERT_TRUE(client.startup(1, 0, "127.0.0.2"));
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    // Were every peer taken, the half-open ones would stay for half a minute.
    EXPECT_TRUE(pump.until([&] { return hasId(clientInbox, ID_NOTICE_CONNECTION_ACCEPTED); }));
    EXPECT_EQ(countId(serverInbox, ID_NOTICE_NEW_INCOMING_CONNECTION), 1u)
        << "half-open connects are never announced";
}

// More clients than the server has room for, all at once: every one of them
// learns its fate (accepted or no room), none is left without an answer.
TEST(PeerHostileTraffic, EveryClientBeyondTheLimitIsToldSo)
{
    Peer server;
    const uint16_t port = startServer(server, 3, 3);
    ASSERT_NE(port, 0);
    Pump pump;
    std::vector<Received> serverInbox;
    pump.add(server, serverInbox);
    constexpr size_t CLIENTS = 64;
    Clients clients(CLIENTS, pump, 4000, 4000);
    ASSERT_TRUE(clients.allStarted());
    for (auto& c : clients.peers)
        ASSERT_TRUE(c->connect("127.0.0.1", port));
    EXPECT_TRUE(pump.until([&] { return connectAnswers(clients.inboxes).unanswered == 0; }, 8000));
    const ConnectAnswers answers = connectAnswers(clients.inboxes);
    EXPECT_EQ(answers.accepted, 3u);
    EXPECT_EQ(answers.full, CLIENTS - 3u);
}

// One send to many: every target gets the same bytes, a target that is not
// connected is skipped, and the payload counters count each delivery.
TEST(PeerSend, OneMessageToManyTargets)
{
    Peer server;
    const uint16_t port = startServer(server, 4);
    ASSERT_NE(port, 0);
    Pump pump;
    std::vector<Received> serverInbox;
    pump.add(server, serverInbox);
    std::vector<std::unique_ptr<Peer>> clients;
    std::vector<std::vector<Received>> inboxes(3);
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(std::make_unique<Peer>());
        ASSERT_TRUE(clients.back()->startup(1, 0, "127.0.0.1"));
        pump.add(*clients.back(), inboxes[i]);
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", port));
    }
    ASSERT_TRUE(pump.until([&] { return server.numberOfConnections() == 3; }));
    std::vector<SystemAddress> targets = server.getConnectionList();
    targets.erase(targets.begin());                   // the first client gets nothing
    targets.push_back(SystemAddress(0x0100007Fu, 1)); // nobody
    const std::vector<uint8_t> message(3000, 0);      // larger than one datagram
    std::vector<uint8_t> bytes = message;
    bytes[0] = 200;
    for (size_t i = 1; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    for (Reliability r : {Reliability::RELIABLE_ORDERED, Reliability::UNRELIABLE_SEQUENCED})
        EXPECT_TRUE(server.send(bytes.data(), bytes.size(), Priority::HIGH, r, 1, targets));
    Statistics total;
    ASSERT_TRUE(server.getStatistics(UNASSIGNED, total));
    EXPECT_EQ(total.messagesSent, 4u);
    // A marker to every client on the same channel, sent after: once the first
    // client has it, anything sent to it before would have arrived too.
    const uint8_t marker = 201;
    EXPECT_TRUE(server.send(&marker, 1, Priority::HIGH, Reliability::RELIABLE_ORDERED, 1,
                            server.getConnectionList()));
    ASSERT_TRUE(pump.until([&] {
        return hasId(inboxes[0], marker) && countId(inboxes[1], 200) == 2 && countId(inboxes[2], 200) == 2;
    }));
    EXPECT_EQ(countId(inboxes[0], 200), 0u);
    for (int i = 1; i < 3; ++i)
        for (const Received& r : inboxes[i])
            if (r.id() == 200)
            {
                EXPECT_EQ(r.bytes, bytes);
            }
    EXPECT_FALSE(server.send(bytes.data(), bytes.size(), Priority::HIGH, Reliability::RELIABLE, 0,
                             std::vector<SystemAddress>{SystemAddress(0x0100007Fu, 1)}));
}
