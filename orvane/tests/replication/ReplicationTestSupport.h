#pragma once

// Shared fixtures of the replication tests: a byte builder for expected wire
// forms, packets made from bytes, recording replication managers, and a
// controllable and an object whose states are fixed bit patterns.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "objects/Controllable.h"
#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "players/Player.h"
#include "players/PlayerInput.h"
#include "network/BitstreamEncodings.h"
#include "network/ClientReplicationManager.h"
#include "network/ServerReplicationManager.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"

namespace replication_test
{

using Bytes = std::vector<std::uint8_t>;

// The physics settings both programs read, from the source tree.
inline void loadCommonConfig()
{
    // Without the variable the path falls back to "./config_common.xml", so the working directory
    // must then be the source root. A variable that is set but empty is not null and gives
    // "/config_common.xml" instead.
    const char* root = std::getenv("OMBREL_SOURCE_DIR");
    GlobalParameters::instance().loadParameters(std::string(root ? root : ".") + "/config_common.xml");
}

inline Bytes bytesOf(const udpeer::BitStream& stream)
{
    return Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

// Builds an expected wire form field by field.
class Wire
{
public:
    Wire& u8(std::uint8_t v) { return put(v); }
    Wire& u16(std::uint16_t v) { return put(v); }
    Wire& u32(std::uint32_t v) { return put(v); }
    Wire& str(const std::string& text)
    {
        network::writeCompressedString(stream_, text);
        return *this;
    }
    // Goes through a separate stream because the encoder takes a stream, not raw bytes. An empty
    // vector skips the write and nests an empty stream, so a test can also express an empty
    // payload.
    Wire& nested(const Bytes& bytes)
    {
        udpeer::BitStream inner;
        if (!bytes.empty())
            inner.writeBytes(bytes.data(), bytes.size());
        network::writeNestedBitStream(stream_, inner);
        return *this;
    }
    Wire& address(std::uint32_t binary, std::uint16_t port) { return u32(binary).u16(port); }
    Wire& input(const PlayerInput& in)
    {
        in.writeToBitstream(stream_);
        return *this;
    }
    Bytes bytes() const { return bytesOf(stream_); }

private:
    // T decides how wide the written field is, so callers go through u8, u16 and u32, whose
    // parameter types fix it. A bare literal passed here would deduce int and change the wire
    // form.
    template<class T>
    Wire& put(T v)
    {
        stream_.write(v);
        return *this;
    }
    udpeer::BitStream stream_;
};

// The packet's data buffer is sized from the bytes, so the copy fills it exactly. The caller owns
// the packet.
inline std::unique_ptr<udpeer::Packet> makePacket(const Bytes& bytes, const udpeer::SystemAddress& sender)
{
    auto packet = std::make_unique<udpeer::Packet>(std::uint32_t(bytes.size()));
    if (!bytes.empty())
        std::copy(bytes.begin(), bytes.end(), packet->data);
    packet->systemAddress = sender;
    return packet;
}

// The id a packet loop hands the factory: the byte after a timestamp.
inline std::uint8_t packetId(const Bytes& bytes)
{
    // Byte 0 is the 25 marker and bytes 1 to 4 are the time, so the id sits at index 5 and at
    // least six bytes are needed. {25, 1, 2, 3, 4, 40} gives 40, while the same bytes without the
    // 40 give 25. Empty input gives 0, the same as a leading zero byte.
    if (bytes.size() > 5 && bytes[0] == 25)
        return bytes[5];
    return bytes.empty() ? 0 : bytes[0];
}

// An object whose state of each type is a fixed pattern (none for an empty
// type), and which records what it read.
class PatternObject : public GameObject
{
public:
    explicit PatternObject(const std::string& name = "pattern") { setName(name); }
    std::string getType() const override { return "PatternObject"; }
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override
    {
        // The types are tested as bits, core first. With both set the state is 0xC0DE followed by
        // 0xE7, three bytes in all; with neither, nothing is written.
        if (type & OST_CORE)
            stream.write(std::uint16_t(0xC0DE));
        if (type & OST_EXTRA)
            stream.write(std::uint8_t(0xE7));
    }
    void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp) override
    {
        // Nothing is consumed from the stream; only its size is noted, and each read overwrites
        // the previous record.
        last_type = type;
        last_time = timestamp;
        last_bits = stream.getNumberOfBitsUsed();
    }
    unsigned last_type = 0;
    std::uint32_t last_time = 0;
    std::size_t last_bits = 0;
};

// A controllable without physics body: its prediction state is a pattern.
class PatternControllable : public Controllable
{
public:
    std::string getType() const override { return "PatternControllable"; }
    void writeStateToBitstream(udpeer::BitStream& stream, unsigned type) override
    {
        // The requested type leads the pattern, cut to its low byte, so the output shows which
        // state was asked for.
        stream.write(std::uint8_t(type));
        stream.write(std::uint32_t(0xA1B2C3D4));
    }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator*) override { return nullptr; }
};

// Records every call the server's commands make.
class RecordingClientManager : public network::ClientReplicationManager
{
public:
    void loadLevel(const std::string& level, const std::string& mode) override
    {
        calls.push_back("loadLevel " + level + " " + mode);
    }
    void addPlayer(const udpeer::SystemAddress& a) override { calls.push_back("addPlayer " + a.toString()); }
    void deletePlayer(const udpeer::SystemAddress& a) override
    {
        calls.push_back("deletePlayer " + a.toString());
    }
    void setControllable(const udpeer::SystemAddress& a, std::uint16_t id) override
    {
        calls.push_back("setControllable " + a.toString() + " " + std::to_string(id));
    }
    void serverCorrection(std::uint8_t sequence, udpeer::BitStream& state) override
    {
        // std::to_string widens the 8-bit sequence to int, so 7 is logged as "7" and not as a
        // control character. Of the state only the byte count is kept, not its content.
        calls.push_back("serverCorrection " + std::to_string(sequence) + " " +
                        std::to_string(state.getNumberOfBytesUsed()));
    }
    // Null until a test fills game_state; the manager keeps ownership.
    GameState* getGameState() override { return game_state.get(); }
    bool admitComplaint() const override { return true; }
    bool admitGameObject(std::uint16_t id, const std::string& class_name) override
    {
        // Goes to its own list, class name before id, so admission queries do not disturb
        // comparisons against calls.
        admissions.push_back(class_name + " " + std::to_string(id));
        return admits;
    }
    void addGameObject(std::unique_ptr<GameObject> object) override
    {
        // The line must be built before the move, which leaves object null. The object then lives
        // in added, where tests can inspect it.
        calls.push_back("addGameObject " + object->getType() + " " + std::to_string(object->getId()));
        added.push_back(std::move(object));
    }
    void deleteGameObject(std::uint16_t id) override
    {
        calls.push_back("deleteGameObject " + std::to_string(id));
    }
    void replaceGameObject(std::uint16_t old_id, std::uint16_t first_id, const std::string& appendix) override
    {
        calls.push_back("replaceGameObject " + std::to_string(old_id) + " " + std::to_string(first_id) + " " +
                        appendix);
    }
    Player* getLocalPlayer() override { return &local_player; }
    void handleStringMessage(unsigned type, const std::string& text, const udpeer::SystemAddress& a) override
    {
        calls.push_back("handleStringMessage " + std::to_string(type) + " " + text + " " + a.toString());
    }
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override
    {
        calls.push_back("executeCustomCommand " + std::to_string(type) + " " +
                        std::to_string(payload.getNumberOfBytesUsed()));
    }

    std::unique_ptr<GameState> game_state;
    Player local_player{udpeer::SystemAddress(0x0100007F, 4000)};
    std::vector<std::unique_ptr<GameObject>> added;
    std::vector<std::string> calls;
    // What admitGameObject was asked, and its answer.
    std::vector<std::string> admissions;
    bool admits = true;
};

class RecordingServerManager : public network::ServerReplicationManager
{
public:
    void handleChat(const udpeer::SystemAddress& s, const std::string& text) override
    {
        calls.push_back("handleChat " + s.toString() + " " + text);
    }
    void setPlayerName(const udpeer::SystemAddress& s, const std::string& name, std::uint32_t a1,
                       std::uint32_t a2) override
    {
        calls.push_back("setPlayerName " + s.toString() + " " + name + " " + std::to_string(a1) + " " +
                        std::to_string(a2));
    }
    void handleInput(const udpeer::SystemAddress& s, const PlayerInput& input, std::uint8_t sequence,
                     std::uint32_t time) override
    {
        // Of the input only accelerate_ shows up, as a trailing word: sequence 7 at time 1200 ends
        // in "7 1200 accelerate" or just "7 1200".
        calls.push_back("handleInput " + s.toString() + " " + std::to_string(sequence) + " " +
                        std::to_string(time) + (input.accelerate_ ? " accelerate" : ""));
    }
    void handleRcon(const udpeer::SystemAddress& s, const std::string& line) override
    {
        calls.push_back("handleRcon " + s.toString() + " " + line);
    }
    bool executeCustomCommand(const udpeer::SystemAddress& s, std::uint8_t type,
                              udpeer::BitStream& payload) override
    {
        calls.push_back("executeCustomCommand " + s.toString() + " " + std::to_string(type) + " " +
                        std::to_string(payload.getNumberOfBytesUsed()));
        // The call is logged whichever answer the test has chosen.
        return has_logic;
    }

    bool has_logic = true;
    std::vector<std::string> calls;
};

} // namespace replication_test
