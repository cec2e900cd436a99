/*
 * Tests one request to the master server, a plug-in on the asking peer that sends its payload up
 * to ten times, half a second apart, until a message with the expected id comes from the master.
 * start() creates it and attaches observers, which record answers in answered_ and the times of
 * failures in failed_at_. Stepped time drives the three peers, so the spacing can be compared
 * exactly. The tests never delete a request; it ends with its answer, its failure or the shutdown
 * of its peer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Exception.h"
#include "LobbyTestSupport.h"
#include "LogCapture.h"
#include "lobby/MasterServerProtocol.h"
#include "lobby/MasterServerRequest.h"
#include "RegisteredFpGroup.h"
#include "ThrownMessage.h"

using namespace lobby_test;
using network::master::MasterServerRequest;

namespace
{

// The id is the whole payload. On the wire the advertise byte comes before it.
const Bytes TOKEN_REQUEST = {network::master::MPI_REQUEST_AUTH_TOKEN};

class MasterServerRequestTest : public ::testing::Test
{
protected:
    MasterServerRequestTest() { setMasterServer("127.0.0.1", master_.port()); }

    // Creates the request and watches its events.
    MasterServerRequest* start(const Bytes& payload, std::uint8_t expected)
    {
        // create() throws when the master's host is unknown, in which case no observer is
        // attached. The pointer is good for adding observers right away; the request ends itself
        // later.
        MasterServerRequest* request =
            MasterServerRequest::create(&asker_.peer, payload.data(), payload.size(), expected);
        request->addObserver(Observable::CallbackUserData([this](Observable*, void* data, std::uint32_t) {
                                 auto* answer = static_cast<udpeer::BitStream*>(data);
                                 // The read offset counts bits, so dividing by 8 gives the byte
                                 // where the answer begins, which is its id. The bytes are copied
                                 // out so that tests can look at them after the event.
                                 answered_.emplace_back(answer->getData() + answer->getReadOffset() / 8,
                                                        answer->getData() + answer->getNumberOfBytesUsed());
                             }),
                             network::master::MSRE_ANSWERED, observers_);
        // Simulated time, on the same clock as the send times that the tests record.
        request->addObserver(Observable::Callback0([this] { failed_at_.push_back(time_.now()); }),
                             network::master::MSRE_FAILED, observers_);
        return request;
    }
    void pump()
    {
        asker_.pump();
        master_.pump();
        stranger_.pump();
    }

    LogCapture log_;
    RecordingPeer master_;
    RecordingPeer asker_;
    RecordingPeer stranger_;
    RegisteredFpGroup observers_;
    std::vector<Bytes> answered_;
    std::vector<double> failed_at_;
    SteppedTime time_{[this] { pump(); }};
};

} // namespace

TEST_F(MasterServerRequestTest, UnansweredRequestSendsTenTimesHalfASecondApartThenFails)
{
    std::vector<double> sent_at;
    master_.onPacket = [&](const udpeer::Packet& p) {
        EXPECT_EQ(Bytes(p.data, p.data + p.length), (Bytes{udpeer::ID_NOTICE_ADVERTISE, 90}));
        EXPECT_EQ(p.systemAddress, asker_.address());
        sent_at.push_back(time_.now());
    };
    start(TOKEN_REQUEST, network::master::MPI_AUTH_TOKEN);
    // Ten sends take 9 * 0.5 = 4.5 s and the failure follows at 5 s. The remaining time would show
    // an eleventh send or a second failure.
    time_.run(8.0f, 0.25f);

    ASSERT_EQ(sent_at.size(), 10u);
    // Multiples of a quarter second are exact in binary, so the differences can be compared
    // without a tolerance.
    for (std::size_t i = 1; i < sent_at.size(); ++i)
        EXPECT_DOUBLE_EQ(sent_at[i] - sent_at[i - 1], 0.5);
    ASSERT_EQ(failed_at_.size(), 1u);
    EXPECT_DOUBLE_EQ(failed_at_[0] - sent_at.back(), 0.5);
    EXPECT_TRUE(answered_.empty());
}

TEST_F(MasterServerRequestTest, AnswerFromTheMasterFiresEventZeroOnItsIdAndEndsTheRequest)
{
    master_.onPacket = [&](const udpeer::Packet& p) {
        master_.advertise(p.systemAddress,
                          Wire().u8(network::master::MPI_AUTH_TOKEN).u32(0xA1B2C3D4).bytes());
    };
    start(TOKEN_REQUEST, network::master::MPI_AUTH_TOKEN);
    // Time enough for all ten sends, so a single packet at the master proves that the answer
    // stopped the repeats.
    time_.run(8.0f, 0.25f);

    ASSERT_EQ(answered_.size(), 1u);
    EXPECT_EQ(answered_[0], Wire().u8(91).u32(0xA1B2C3D4).bytes());
    EXPECT_TRUE(failed_at_.empty());
    // The master heard the request once; the absorbed answer never reached the asker's application.
    EXPECT_EQ(master_.packets.size(), 1u);
    EXPECT_TRUE(asker_.packets.empty());
}

TEST_F(MasterServerRequestTest, PacketsThatAreNotTheAnswerPassUntouched)
{
    start(TOKEN_REQUEST, network::master::MPI_AUTH_TOKEN);
    time_.step(0.25f);
    const udpeer::SystemAddress asker = asker_.address();
    stranger_.advertise(asker, Wire().u8(91).u32(5).bytes()); // right id, wrong sender
    master_.advertise(asker, Wire().u8(97).u32(5).bytes());   // wrong id
    master_.advertise(asker, Bytes{});                        // id byte alone
    master_.advertise(asker, Wire().u32(5).u8(91).bytes());   // token first: not the answer's form
    time_.step(0.25f);

    // As the application sees them: 27 is the advertise byte, and they come in the order they were
    // sent. Comparing the whole list also shows that nothing else came through.
    const std::vector<Bytes> expected = {
        Wire().u8(27).u8(91).u32(5).bytes(),
        Wire().u8(27).u8(97).u32(5).bytes(),
        Wire().u8(27).bytes(),
        Wire().u8(27).u32(5).u8(91).bytes(),
    };
    EXPECT_EQ(asker_.packets, expected);
    EXPECT_TRUE(answered_.empty());
    EXPECT_TRUE(failed_at_.empty());

    // Still waiting for the real answer.
    master_.advertise(asker, Wire().u8(91).u32(6).bytes());
    time_.step(0.25f);
    EXPECT_EQ(answered_.size(), 1u);
}

TEST_F(MasterServerRequestTest, RequestExpectingTheEndIdRepeatsItselfAndFails)
{
    const Bytes punch =
        Wire().u32(7).u8(network::master::MPI_REQUEST_PUNCHTHROUGH).u32(0x0100007F).u16(2006).bytes();
    master_.onPacket = [&](const udpeer::Packet& p) {
        // Skips the advertise byte, which is not part of the payload.
        EXPECT_EQ(Bytes(p.data + 1, p.data + p.length), punch);
        // Whatever the master answers, nothing ends this request early.
        for (std::uint8_t id = 90; id < 98; ++id)
            master_.advertise(p.systemAddress, Bytes{id});
    };
    // None of the ids 90 to 97 sent above matches the expected one, so the request runs through
    // all its repeats. This suits a punch-through request, whose success shows as an incoming
    // connection and not as a message.
    start(punch, network::master::MPI_LAST);
    time_.run(8.0f, 0.25f);
    EXPECT_EQ(master_.packets.size(), 10u);
    EXPECT_EQ(failed_at_.size(), 1u);
}

TEST_F(MasterServerRequestTest, ThrowingFailureObserverStillEndsTheRequest)
{
    MasterServerRequest* request = start(TOKEN_REQUEST, network::master::MPI_AUTH_TOKEN);
    // A second observer beside the one from start(). Its exception must not keep the request from
    // ending.
    request->addObserver(Observable::Callback0([] { throw Exception("browser gone"); }),
                         network::master::MSRE_FAILED, observers_);
    // The failure comes about 5 s in. A request that survived the exception would send or fail
    // again in the seven seconds left.
    time_.run(12.0f, 0.25f);
    EXPECT_EQ(master_.packets.size(), 10u);
    EXPECT_EQ(failed_at_.size(), 1u);
    EXPECT_EQ(log_.count("browser gone"), 1u);
}

TEST_F(MasterServerRequestTest, UnknownMasterHostThrowsAndLeavesNothingBehind)
{
    setMasterServer("", master_.port());
    EXPECT_EQ(thrownMessage([&] { start(TOKEN_REQUEST, network::master::MPI_AUTH_TOKEN); }),
              "Unknown host for master server: ");
    // Longer than a full run of sends and its failure, so a request left attached to the peer
    // would be noticed.
    time_.run(6.0f, 0.25f);
    EXPECT_TRUE(master_.packets.empty());
    EXPECT_TRUE(failed_at_.empty());
}

TEST_F(MasterServerRequestTest, ShutdownOfThePeerEndsTheRequest)
{
    start(TOKEN_REQUEST, network::master::MPI_AUTH_TOKEN);
    time_.step(0.25f);
    // The first send has gone out by now. The shutdown ends the request quietly: no further sends,
    // and no failure event for the observer.
    asker_.peer.shutdown(0);
    time_.run(8.0f, 0.25f);
    EXPECT_EQ(master_.packets.size(), 1u);
    EXPECT_TRUE(failed_at_.empty());
}
