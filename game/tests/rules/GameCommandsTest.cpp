/*
 * Pins the wire format of the game commands bit by bit and checks that malformed payloads are
 * refused. cases() builds one filled record per payload and pairs it with the expected bits, which
 * Bits spells out by hand as a string of 0 and 1. Two tests run over that list: one writes,
 * compares, reads back and writes again, the other cuts off the last bit and expects an Exception.
 * The score line is tested apart, because its reader has to be told the number of teams. The
 * remaining tests feed in values that a complete stream can carry but a reader must not accept,
 * such as unknown kinds, numbers that are not finite and oversized counts.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "network/BitstreamEncodings.h"
#include "network/CommandWire.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"

using namespace game_command;

namespace
{

// The expected wire form as a string of bits: each field's bytes in
// little-endian order, each byte most significant bit first, no padding.
class Bits
{
public:
    // The writers return the object itself, so a layout reads as one chain in wire order.
    Bits& u8(std::uint8_t v) { return put(v, 1); }
    Bits& u16(std::uint16_t v) { return put(v, 2); }
    Bits& u32(std::uint32_t v) { return put(v, 4); }
    // The conversion to unsigned keeps the two's complement pattern, so -1 becomes 32 one bits.
    Bits& i32(std::int32_t v) { return put(std::uint32_t(v), 4); }
    Bits& f32(float v)
    {
        // Copies the bit pattern of the float; a plain conversion would turn 1.5 into the integer
        // 1.
        std::uint32_t b = 0;
        std::memcpy(&b, &v, 4);
        return put(b, 4);
    }
    // A flag takes a single bit, so the fields after it no longer start on a byte boundary.
    Bits& bit(bool v)
    {
        text_ += v ? '1' : '0';
        return *this;
    }
    // An address takes 48 bits, host first and then port.
    Bits& address(std::uint32_t host, std::uint16_t port) { return u32(host).u16(port); }
    // Appends bits that are already in text form, for a part whose encoding is produced elsewhere.
    Bits& raw(const std::string& bits)
    {
        text_ += bits;
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    // Takes the lowest byte first and, within it, the highest bit first. 513 is 0x0201, so as two
    // bytes it gives 00000001 and then 00000010.
    Bits& put(std::uint64_t v, unsigned bytes)
    {
        for (unsigned i = 0; i < bytes; ++i)
            for (int b = 7; b >= 0; --b)
                text_ += ((v >> (8 * i + unsigned(b))) & 1) ? '1' : '0';
        return *this;
    }
    std::string text_;
};

// Bit i sits in byte i / 8, counted from the top: bit 10 is in byte 1, shifted down by 7 - 2 = 5.
// The loop ends at the bits used, so unused bits of the last byte do not show up.
std::string bitsOf(const udpeer::BitStream& stream)
{
    std::string text;
    for (std::size_t i = 0; i < stream.getNumberOfBitsUsed(); ++i)
        text += (stream.getData()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return text;
}

// The two addresses differ in host and port, so a record that swaps its players produces different
// bits.
const udpeer::SystemAddress A(0x0100007Fu, 2006);
const udpeer::SystemAddress B(0x0A00A8C0u, 50123);

// Hides the record's type behind functions, so that payloads of different types fit into one list.
struct Case
{
    const char* name;
    std::function<void(udpeer::BitStream&)> write;
    std::string expected;
    // Reads the stream back and writes what it read into a second stream.
    std::function<void(udpeer::BitStream&, udpeer::BitStream&)> reread;
};

template<class Record>
Case makeCase(const char* name, const Record& record, const Bits& expected)
{
    // The record is captured by value, because the locals of cases() are gone by the time the
    // tests call the function.
    return {name, [record](udpeer::BitStream& s) { record.write(s); }, expected.text(),
            [](udpeer::BitStream& in, udpeer::BitStream& out) {
                // Reads into a new record, so what is written out again comes from the stream or
                // from defaults and not from the original. If read() throws, nothing reaches the
                // second stream, which the test of shortened payloads relies on.
                Record read;
                read.read(in);
                read.write(out);
            }};
}

// The enumerators are set by name but expected as plain numbers, so renumbering one of them fails
// here instead of silently changing the wire format.
std::vector<Case> cases()
{
    std::vector<Case> list;

    // Both kinds travel as one byte each, behind the two addresses and six floats.
    Hit hit;
    hit.attacker = A;
    hit.victim = B;
    hit.position = Vector(1.5f, -2.0f, 3.25f);
    hit.normal = Vector(0, 1, 0);
    hit.hit_kind = HK_SPLASH;
    hit.target_kind = TK_TANK;
    list.push_back(makeCase("0 hit", hit,
                            Bits()
                                .address(A.binaryAddress, A.port)
                                .address(B.binaryAddress, B.port)
                                .f32(1.5f)
                                .f32(-2.0f)
                                .f32(3.25f)
                                .f32(0)
                                .f32(1)
                                .f32(0)
                                .u8(2)
                                .u8(1)));

    TeamAssignment team;
    team.player = A;
    team.team = 255;
    list.push_back(makeCase("3 team", team, Bits().address(A.binaryAddress, A.port).u8(255)));

    // Two addresses, a 32-bit kind and one flag make 48 + 48 + 32 + 1 = 129 bits, so this payload
    // ends in the middle of a byte.
    Kill kill;
    kill.first = udpeer::UNASSIGNED;
    kill.second = B;
    kill.kind = KK_RAMMING;
    kill.assist = true;
    list.push_back(
        makeCase("4 kill", kill,
                 Bits().address(0xFFFFFFFFu, 0xFFFF).address(B.binaryAddress, B.port).u32(11).bit(true)));

    UpgradeLevel upgrade;
    upgrade.player = B;
    // 513 has two different bytes, 1 and 2, so a wrong byte order would show.
    upgrade.upgrade_points = 513;
    upgrade.category = 2;
    upgrade.level = 3;
    list.push_back(
        makeCase("5 upgrade level", upgrade, Bits().address(B.binaryAddress, B.port).u16(513).u8(2).u8(3)));

    // The flag comes before the four choices, which therefore lie across byte boundaries.
    Equipment equipment;
    equipment.player = A;
    equipment.initial = true;
    equipment.choices = {2, 0, 1, 2};
    list.push_back(makeCase("6 equipment", equipment,
                            Bits().address(A.binaryAddress, A.port).bit(true).u8(2).u8(0).u8(1).u8(2)));

    TeamMessage message;
    message.sender = B;
    message.message = 1;
    list.push_back(makeCase("7 team message", message, Bits().address(B.binaryAddress, B.port).u32(1)));

    Text text;
    text.text = "Game commencing...";
    text.red = 1.0f;
    text.green = 0.5f;
    text.blue = 0.0f;
    // The expected string bits come from the same encoder that the game uses. This case checks
    // that the string is followed by three floats, not how the string is compressed.
    udpeer::BitStream string_form;
    network::writeCompressedString(string_form, text.text);
    list.push_back(makeCase("8 text", text, Bits().raw(bitsOf(string_form)).f32(1.0f).f32(0.5f).f32(0.0f)));

    // The count goes first, then the number of each entry before its address; the latencies below
    // put the address first.
    StatisticsPlayers statistics;
    statistics.entries = {{77, A}, {0, B}};
    list.push_back(makeCase(
        "9 statistics tail", statistics,
        Bits().u32(2).u32(77).address(A.binaryAddress, A.port).u32(0).address(B.binaryAddress, B.port)));

    Latencies latencies;
    latencies.entries = {{A, 0.25f}, {B, 0.0f}};
    list.push_back(makeCase("2 latencies", latencies,
                            Bits()
                                .u32(2)
                                .address(A.binaryAddress, A.port)
                                .f32(0.25f)
                                .address(B.binaryAddress, B.port)
                                .f32(0.0f)));

    // A draw is sent as the unassigned address, 48 one bits, and not as a shorter payload.
    WinnerPlayer winner;
    winner.winner = udpeer::UNASSIGNED;
    list.push_back(makeCase("10 deathmatch result (draw)", winner, Bits().address(0xFFFFFFFFu, 0xFFFF)));

    WinnerTeam winner_team;
    winner_team.team = 1;
    list.push_back(makeCase("10 team deathmatch result", winner_team, Bits().u8(1)));

    // The ball straight up 8 m: length 8, then the direction (0, 1, 0)
    // compressed as (v + 1) * 32767.5.
    Goal goal;
    // For the components 0, 1 and 0 the formula gives 32767.5, 65535 and 32767.5, and the fraction
    // is cut off: 32767, 65535, 32767.
    goal.team = 1;
    goal.shooter = A;
    // A missing assistant still takes its 48 bits, so the fields behind it stay in place.
    goal.assistant = udpeer::UNASSIGNED;
    goal.kind = Goal::GK_CREDITED_TO_PREVIOUS;
    goal.ball_position = Vector(0, 8, 0);
    goal.team0_score = 2;
    // A team score can be negative, so it has to survive as a signed number.
    goal.team1_score = -1;
    list.push_back(makeCase("11 soccer goal", goal,
                            Bits()
                                .u8(1)
                                .address(A.binaryAddress, A.port)
                                .address(0xFFFFFFFFu, 0xFFFF)
                                .u32(2)
                                .f32(8.0f)
                                .u16(32767)
                                .u16(65535)
                                .u16(32767)
                                .i32(2)
                                .i32(-1)));

    TeamChangeRequest team_change;
    team_change.player = A;
    team_change.team = 1;
    list.push_back(
        makeCase("client 0 team change", team_change, Bits().address(A.binaryAddress, A.port).u8(1)));

    UpgradeRequest upgrade_request;
    upgrade_request.player = A;
    upgrade_request.category = 1;
    list.push_back(
        makeCase("client 1 upgrade", upgrade_request, Bits().address(A.binaryAddress, A.port).u8(1)));

    RespawnRequest respawn;
    respawn.player = B;
    respawn.stage = 7;
    list.push_back(makeCase("client 2 respawn", respawn, Bits().address(B.binaryAddress, B.port).u8(7)));

    TeamMessageRequest team_message;
    team_message.player = B;
    team_message.message = 0;
    list.push_back(
        makeCase("client 3 team message", team_message, Bits().address(B.binaryAddress, B.port).u32(0)));

    // Unlike the equipment command above, the request carries no flag between the address and the
    // choices.
    EquipmentRequest equipment_request;
    equipment_request.player = A;
    equipment_request.choices = {1, 2, 0, 1};
    list.push_back(makeCase("client 4 equipment", equipment_request,
                            Bits().address(A.binaryAddress, A.port).u8(1).u8(2).u8(0).u8(1)));
    return list;
}

// The score line in both of its forms, with two team scores.
ScoreLine scoreOfPlayer()
{
    // The fields are unsigned 16-bit values, so a negative first one is stored by its bit pattern:
    // -3 becomes 0xFFFD.
    ScoreLine line;
    line.player = A;
    line.fields = {std::uint16_t(std::int16_t(-3)), 4, 5, 6, 7, 8, 9, 10};
    line.team_scores = {-1, 3};
    line.time_left = 299.5f;
    return line;
}

} // namespace

TEST(GameCommands, EveryPayloadHasItsExactBitLayoutAndReadsBackToTheSameBits)
{
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        udpeer::BitStream written;
        c.write(written);
        EXPECT_EQ(c.expected, bitsOf(written));

        // The second pass compares bits instead of fields, so the records need no comparison of
        // their own.
        udpeer::BitStream rewritten;
        c.reread(written, rewritten);
        // Nothing may be left over: a reader that stops early would misplace whatever is read next
        // from the same stream.
        EXPECT_EQ(0u, written.getNumberOfUnreadBits());
        EXPECT_EQ(c.expected, bitsOf(rewritten));
    }
}

TEST(GameCommands, EveryPayloadCutShortIsRefusedWithItsNameAndLeavesTheRecordAlone)
{
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        udpeer::BitStream written;
        c.write(written);
        // One bit missing anywhere in the last field is enough to refuse.
        udpeer::BitStream shortened;
        // For the kill this leaves 128 of 129 bits, so just the flag at the end is missing and the
        // reader must still refuse.
        shortened.writeBits(written.getData(), written.getNumberOfBitsUsed() - 1, false);
        udpeer::BitStream out;
        EXPECT_THROW(c.reread(shortened, out), Exception);
        // Still empty, so the exception came from the read and not from the write after it.
        EXPECT_EQ(0u, out.getNumberOfBitsUsed());
    }
}

TEST(GameCommands, TheScoreCarriesItsPlayerBlockOnlyForAPlayer)
{
    const ScoreLine line = scoreOfPlayer();
    udpeer::BitStream written;
    line.write(written);
    EXPECT_EQ(Bits()
                  .address(A.binaryAddress, A.port)
                  .u16(0xFFFD)
                  .u16(4)
                  .u16(5)
                  .u16(6)
                  .u16(7)
                  .u16(8)
                  .u16(9)
                  .u16(10)
                  .i32(-1)
                  .i32(3)
                  .f32(299.5f)
                  .text(),
              bitsOf(written));
    ScoreLine read;
    // The number of teams is not part of the payload; the reader has to be given the same 2 that
    // the writer had.
    read.read(written, 2);
    EXPECT_EQ(line.fields, read.fields);
    EXPECT_EQ(line.team_scores, read.team_scores);
    EXPECT_EQ(299.5f, read.time_left);

    // The player is left at its default, which is written as the unassigned address. The eight
    // fields are then left out, and with one team the payload is 48 + 32 + 32 = 112 bits long.
    ScoreLine nobody;
    nobody.team_scores = {0};
    nobody.time_left = 12.0f;
    udpeer::BitStream short_form;
    nobody.write(short_form);
    EXPECT_EQ(Bits().address(0xFFFFFFFFu, 0xFFFF).i32(0).f32(12.0f).text(), bitsOf(short_form));
    ScoreLine nobody_read;
    nobody_read.read(short_form, 1);
    // The reader sees from the address alone that no fields follow; otherwise it would take the
    // team score and time for them.
    EXPECT_FALSE(nobody_read.hasPlayerBlock());
    EXPECT_EQ(12.0f, nobody_read.time_left);
}

TEST(GameCommands, AGoalOfAnUnknownKindOrWithoutItsBallPositionIsRefused)
{
    // The kinds run from 0 to 2, so 3 is the first unknown one, and the largest value shows that
    // the upper end is checked as well.
    for (std::uint32_t kind : {3u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(kind);
        udpeer::BitStream stream;
        // Built by hand in the field order of a goal. Apart from the kind the values are
        // acceptable, so the kind is what gets refused.
        stream.write(std::uint8_t(0));
        network::wire::writeAddress(stream, A);
        network::wire::writeAddress(stream, B);
        stream.write(kind);
        stream.writeVector(1, 2, 3);
        stream.write(std::int32_t(0));
        stream.write(std::int32_t(0));
        Goal goal;
        // Set beforehand so that the check below can tell whether the refused kind was stored in
        // the record.
        goal.kind = 0;
        EXPECT_THROW(goal.read(stream), Exception);
        EXPECT_EQ(std::uint32_t(Goal::GK_ORDINARY), goal.kind);
    }
    // A length that is not finite.
    udpeer::BitStream stream;
    stream.write(std::uint8_t(0));
    network::wire::writeAddress(stream, A);
    network::wire::writeAddress(stream, B);
    stream.write(std::uint32_t(0));
    stream.write(std::numeric_limits<float>::infinity());
    // After the length a goal still needs 48 bits of direction and 64 bits of scores, 112 in
    // total. These 128 zero bits cover that, so the refusal is due to the infinite length and not
    // to a short stream.
    stream.write(std::uint64_t(0));
    stream.write(std::uint64_t(0));
    EXPECT_THROW(Goal().read(stream), Exception);
}

TEST(GameCommands, AHitWhosePositionOrNormalIsNotFiniteIsRefusedAndLeavesTheRecordAlone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Hides the Case of the enclosing namespace inside this test.
    struct Case
    {
        Vector position;
        Vector normal;
    };
    // Each row spoils one component of one vector, in different places, so checking just the first
    // component or just the position would not be enough.
    for (const Case& c : {Case{Vector(nan, 0, 0), Vector(0, 1, 0)}, Case{Vector(0, 0, -inf), Vector(0, 1, 0)},
                          Case{Vector(1, 2, 3), Vector(0, nan, 0)}, Case{Vector(1, 2, 3), Vector(inf, 0, 0)}})
    {
        SCOPED_TRACE(::testing::Message() << c.position << " " << c.normal);
        Hit sent;
        sent.attacker = A;
        sent.victim = B;
        sent.position = c.position;
        sent.normal = c.normal;
        udpeer::BitStream stream;
        // Writing does not refuse such values; the check belongs to the reader.
        sent.write(stream);
        Hit read;
        // A recognisable value that must survive. The attacker comes earlier in the stream and is
        // valid, yet it has to stay unassigned too, so the record may be filled only after the
        // whole payload has been checked.
        read.position = Vector(7, 8, 9);
        EXPECT_THROW(read.read(stream), Exception);
        EXPECT_EQ(Vector(7, 8, 9), read.position);
        EXPECT_EQ(udpeer::UNASSIGNED, read.attacker);
    }
}

TEST(GameCommands, CountsThatTheCommandCannotHoldAreRefusedBeforeAnythingIsAllocated)
{
    struct CountCase
    {
        const char* name;
        std::function<void(udpeer::BitStream&)> read;
    };
    // The million teams are passed as an argument, because that count does not come from the
    // stream.
    const CountCase cases[] = {
        {"latencies", [](udpeer::BitStream& s) { Latencies().read(s); }},
        {"statistics", [](udpeer::BitStream& s) { StatisticsPlayers().read(s); }},
        {"score with more teams than bits", [](udpeer::BitStream& s) { ScoreLine().read(s, 1000000); }},
    };
    for (const CountCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        udpeer::BitStream stream;
        // The stream holds 80 bits. Read as a list, the first 32 are a count of 4294967295, and
        // the 48 left are too few for even one entry of 80 bits. Read as a score, the first 48 are
        // the unassigned address, and the 32 left hold one team score, not a million.
        stream.write(std::uint32_t(0xFFFFFFFFu));
        stream.write(std::uint16_t(0xFFFF));
        stream.write(std::uint32_t(7));
        // The type matters: a count that was believed would more likely end in a failed allocation
        // than in an Exception.
        EXPECT_THROW(c.read(stream), Exception);
    }
}
