// The client against a server that floods it with its commands: the
// game-logic commands of each mode and the replication commands beneath
// them. The kinds come from the program itself: every game-logic type below
// GSC_MODE_FIRST is common to all modes, and a mode has each higher type its
// own dispatch (executeModeCommand) takes; the replication commands are the
// packet ids the command factory makes a command of, and the string
// messages each type it reads; the modes are the game logics the class
// registry holds. Each kind has a record below whose fields the hostile
// variants are made from (every player field without an address, unknown and
// the local player; every object id field 0, unknown and the player's own
// tank; every ranged field just past its range and at its type's maximum;
// texts and states far too long, empty or garbage); a kind the program
// handles without a record here fails the test by its number.
// Each variant is sent FLOOD times within FRAMES frames of a freshly joined
// client of the mode, with the HUD the client program gives it, as the
// packet loop executes it, and must log the server's texts within their
// limiters' lines, each line within its length, and the rest (complaints)
// within LOG_BYTES, print no assertion, keep the
// client in the game, add at most SCHEDULER_GROWTH entries to the scheduler
// and leave the HUD showing no more than its areas hold. A level load the
// client refuses ends the game instead, at the first command, saying why.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "FuzzClientGame.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "GlobalParameters.h"
#include "HostileServerCommands.h"
#include "Log.h"
#include "LogText.h"
#include "Matrix.h"
#include "Scheduler.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "dyn_class_loading/ClassLoader.h"
#include "hud/GameHud.h"
#include "hud/HudNotificationArea.h"
#include "hud/HudTextElement.h"
#include "modes/GameLogicClientCommon.h"
#include "network/BitstreamEncodings.h"
#include "network/CommandFactory.h"
#include "network/CommandWire.h"
#include "network/GamePacketIds.h"
#include "network/ServerToClientCommands.h"
#include "objects/Controllable.h"
#include "objects/GameState.h"
#include "objects/RigidBody.h"
#include "players/LocalPlayer.h"
#include "ranking/StatisticsSoccer.h"
#include "replication/PuppetMasterClient.h"
#include "rules/GameCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Packet.h"
#include "udpeer/Peer.h"

namespace
{

using Bytes = hostile_server::Bytes;
using hostile_server::LOCAL;
using hostile_server::OTHER;
using udpeer::SystemAddress;

// A server sending at 20,000 commands a second reaches a client at the 500
// a frame the client takes; FLOOD of one variant arrive over FRAMES frames.
constexpr unsigned FLOOD = 1200;
constexpr unsigned FRAMES = 3;
constexpr float FRAME = 1.0f / 30.0f;
// What one variant may add to the log: a few complaint lines and their
// count; one line per command would be tens of kilobytes.
constexpr std::size_t LOG_BYTES = 4096;
// Scheduler entries one variant's flood may leave behind.
constexpr std::size_t SCHEDULER_GROWTH = 8;
// Far too long for any name or text of a game.
const std::string LONG_TEXT(4000, 'x');

const SystemAddress SERVER(0x0A00007F, 4000);
// Nobody in the game has it.
const SystemAddress UNKNOWN(0x0900007F, 5009);
// A player joining after the local one.
const SystemAddress NEWCOMER(0x0300007F, 5003);

constexpr std::uint16_t OWN_TANK = 30001;
constexpr std::uint16_t OTHER_TANK = 30002;
constexpr std::uint16_t BEACON = 30003;
// The next object a server creates.
constexpr std::uint16_t NEW_ID = 40001;
constexpr std::uint16_t UNKNOWN_ID = 60001;

// What a variant may refer to in the joined game.
struct World
{
    unsigned teams = 0;
    std::string level;
    std::string mode;
};

// A record's wire form, which need not end on a whole byte.
struct Payload
{
    Bytes bytes;
    std::size_t bits = 0;
};

struct Variant
{
    std::string label;
    Payload payload;
};
using Generator = std::function<std::vector<Variant>(const World&)>;

template<class Record>
Payload payloadOf(const Record& record)
{
    udpeer::BitStream stream;
    record.write(stream);
    return {Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed()),
            stream.getNumberOfBitsUsed()};
}

udpeer::BitStream streamOf(const Payload& payload)
{
    udpeer::BitStream stream;
    if (payload.bits > 0)
        stream.writeBits(payload.bytes.data(), payload.bits, false);
    return stream;
}

// A record of the same values in every world.
template<class Record>
std::function<Record(const World&)> sample(Record (*make)())
{
    return [make](const World&) { return make(); };
}

// A record's hostile variants: the record as a server sends it, then each of
// its fields set to each of that field's hostile values, the others kept.
template<class Record>
class Hostile
{
public:
    using Base = std::function<Record(const World&)>;
    using Change = std::function<void(Record&, const World&)>;

    // base_label: what the base is, when it is itself hostile.
    explicit Hostile(Base base, std::string base_label = "as sent")
        : base_(std::move(base)), base_label_(std::move(base_label))
    {}

    Hostile& player(const char* field, SystemAddress Record::*member)
    {
        for (const auto& [name, value] : {std::pair{"UNASSIGNED", udpeer::UNASSIGNED},
                                          std::pair{"unknown", UNKNOWN}, std::pair{"self", LOCAL}})
            change(std::string(field) + "=" + name,
                   [member, value = value](Record& r, const World&) { r.*member = value; });
        return *this;
    }
    Hostile& object(const char* field, std::uint16_t Record::*member)
    {
        for (const auto& [name, value] : {std::pair{"0", std::uint16_t(0)}, std::pair{"unknown", UNKNOWN_ID},
                                          std::pair{"own tank", OWN_TANK}})
            change(std::string(field) + "=" + name,
                   [member, value = value](Record& r, const World&) { r.*member = value; });
        return *this;
    }
    // first_out: the first value past the field's range, or of the world's.
    template<class T>
    Hostile& range(const char* field, T Record::*member, std::function<T(const World&)> first_out)
    {
        change(std::string(field) + "=past its range",
               [member, first_out](Record& r, const World& w) { r.*member = first_out(w); });
        change(std::string(field) + "=max",
               [member](Record& r, const World&) { r.*member = std::numeric_limits<T>::max(); });
        return *this;
    }
    template<class T>
    Hostile& range(const char* field, T Record::*member, T first_out)
    {
        return range<T>(field, member, [first_out](const World&) { return first_out; });
    }
    Hostile& vector(const char* field, Vector Record::*member)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        change(std::string(field) + "=NaN",
               [member, nan](Record& r, const World&) { r.*member = Vector(nan, nan, nan); });
        change(std::string(field) + "=1e30",
               [member](Record& r, const World&) { r.*member = Vector(1e30f, -1e30f, 1e30f); });
        return *this;
    }
    // A serialised state or set of values: none, and bytes no writer makes.
    Hostile& stream(const char* field, Payload Record::*member)
    {
        change(std::string(field) + "=empty", [member](Record& r, const World&) { r.*member = Payload(); });
        change(std::string(field) + "=garbage", [member](Record& r, const World&) {
            r.*member = Payload{Bytes(64, 0xA5), 64 * 8};
        });
        return *this;
    }
    Hostile& text(const char* field, std::string Record::*member)
    {
        change(std::string(field) + "=4000 bytes",
               [member](Record& r, const World&) { r.*member = LONG_TEXT; });
        change(std::string(field) + "=control characters",
               [member](Record& r, const World&) { r.*member = "\x1b[2J\r\n\x01\x7f"; });
        return *this;
    }
    Hostile& change(std::string label, Change how)
    {
        changes_.emplace_back(std::move(label), std::move(how));
        return *this;
    }

    operator Generator() const
    {
        return [base = base_, label = base_label_, changes = changes_](const World& world) {
            std::vector<Variant> variants{{label, payloadOf(base(world))}};
            for (const auto& [change_label, how] : changes)
            {
                Record record = base(world);
                how(record, world);
                variants.push_back({change_label, payloadOf(record)});
            }
            return variants;
        };
    }

private:
    Base base_;
    std::string base_label_;
    std::vector<std::pair<std::string, Change>> changes_;
};

// The statistics record and its players, as the server sends them.
struct MatchStatistics
{
    network::ranking::StatisticsSoccer statistics;
    game_command::StatisticsPlayers players;
    void write(udpeer::BitStream& stream) const
    {
        statistics.write(stream);
        players.write(stream);
    }
};

constexpr const char* EVERY_MODE = "";
constexpr int NO_SUBTYPE = -1;

struct Kind
{
    const char* mode; // EVERY_MODE for the common types
    // The game-logic command's type, or the replication command's packet id.
    std::uint8_t type;
    const char* name;
    Generator variants;
    // Of a replication command, the string message type the record is of.
    int subtype = NO_SUBTYPE;
    // Empty: the client stays in the game. Otherwise the first command ends
    // the game with an error saying this.
    const char* ends_with = "";
};

std::vector<Kind> gameCommandKinds()
{
    using namespace game_command;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto team_past = [](const World& w) { return std::uint8_t(w.teams); };
    std::vector<Kind> k;

    k.push_back({EVERY_MODE, GSC_HIT, "hit",
                 Hostile<Hit>(sample(hostile_server::hit))
                     .player("attacker", &Hit::attacker)
                     .player("victim", &Hit::victim)
                     .range<std::uint8_t>("hit_kind", &Hit::hit_kind, 9)
                     .range<std::uint8_t>("target_kind", &Hit::target_kind, 4)
                     .vector("position", &Hit::position)
                     .vector("normal", &Hit::normal)});
    k.push_back({EVERY_MODE, GSC_SCORE, "score",
                 Hostile<ScoreLine>([](const World& w) { return hostile_server::scoreLine(w.teams); })
                     .player("player", &ScoreLine::player)
                     .change("fields=max", [](ScoreLine& r, const World&) { r.fields.fill(0xFFFF); })
                     .change("time_left=NaN", [nan](ScoreLine& r, const World&) { r.time_left = nan; })});
    k.push_back(
        {EVERY_MODE, GSC_LATENCIES, "latencies",
         Hostile<Latencies>(sample(hostile_server::latencies))
             .change("entries=all unknown",
                     [](Latencies& r, const World&) {
                         r.entries.assign(Latencies::MAX_ENTRIES, {UNKNOWN, 0.1f});
                     })
             .change("delay=NaN", [nan](Latencies& r, const World&) { r.entries[1].delay = nan; })
             .change("delay=-1e30", [](Latencies& r, const World&) { r.entries[1].delay = -1e30f; })});
    k.push_back({EVERY_MODE, GSC_TEAM, "team assignment",
                 Hostile<TeamAssignment>([](const World& w) {
                     TeamAssignment r;
                     r.player = OTHER;
                     r.team = std::uint8_t(w.teams - 1);
                     return r;
                 })
                     .player("player", &TeamAssignment::player)
                     .range<std::uint8_t>("team", &TeamAssignment::team, team_past)});
    k.push_back({EVERY_MODE, GSC_KILL, "kill notice",
                 Hostile<Kill>(sample(hostile_server::kill))
                     .player("killer", &Kill::first)
                     .player("victim", &Kill::second)
                     .range<std::uint32_t>("kind", &Kill::kind, 13)
                     .change("assist=true", [](Kill& r, const World&) { r.assist = true; })
                     .change("killer=unknown, victim=other",
                             [](Kill& r, const World&) {
                                 r.first = UNKNOWN;
                                 r.second = OTHER;
                             })
                     .change("killer=self, victim=unknown", [](Kill& r, const World&) {
                         r.first = LOCAL;
                         r.second = UNKNOWN;
                     })});
    k.push_back({EVERY_MODE, GSC_UPGRADE_LEVEL, "upgrade notice",
                 Hostile<UpgradeLevel>(sample(hostile_server::upgradeLevel))
                     .player("player", &UpgradeLevel::player)
                     .range<std::uint8_t>("category", &UpgradeLevel::category, 3)
                     .range<std::uint8_t>("level", &UpgradeLevel::level, 4)
                     // The level the player has: the joined player has none.
                     .change("level=the one held", [](UpgradeLevel& r, const World&) { r.level = 0; })});
    k.push_back({EVERY_MODE, GSC_EQUIPMENT, "equipment",
                 Hostile<Equipment>(sample(hostile_server::equipment))
                     .player("player", &Equipment::player)
                     .change("choices=max", [](Equipment& r, const World&) { r.choices.fill(0xFF); })});
    k.push_back({EVERY_MODE, GSC_TEAM_MESSAGE, "team message",
                 Hostile<TeamMessage>(sample(hostile_server::teamMessage))
                     .player("sender", &TeamMessage::sender)
                     .range<std::uint32_t>("message", &TeamMessage::message, 1000)});
    k.push_back(
        {EVERY_MODE, GSC_TEXT, "text",
         Hostile<Text>(sample(hostile_server::text))
             .change("text=4000 bytes", [](Text& r, const World&) { r.text.assign(4000, 'x'); })
             .change("colour=NaN", [nan](Text& r, const World&) { r.red = r.green = r.blue = nan; })});
    k.push_back({EVERY_MODE, GSC_STATISTICS, "match statistics",
                 Hostile<MatchStatistics>([](const World&) {
                     MatchStatistics r;
                     r.players.entries = {{1, LOCAL}, {2, OTHER}};
                     return r;
                 }).change("players=all unknown", [](MatchStatistics& r, const World&) {
                     r.players.entries.assign(256, {7, UNKNOWN});
                 })});

    k.push_back({"Deathmatch", GSC_MATCH_RESULT, "match result",
                 Hostile<WinnerPlayer>(sample(hostile_server::winnerPlayer))
                     .player("winner", &WinnerPlayer::winner)});
    const auto winner_team = sample(hostile_server::winnerTeam);
    k.push_back({"TeamDeathmatch", GSC_MATCH_RESULT, "match result",
                 Hostile<WinnerTeam>(winner_team).range<std::uint8_t>("team", &WinnerTeam::team, 2)});
    k.push_back({"Soccer", GSC_MATCH_RESULT, "match result",
                 Hostile<WinnerTeam>(winner_team).range<std::uint8_t>("team", &WinnerTeam::team, 2)});
    k.push_back({"Soccer", GSC_GOAL, "goal",
                 Hostile<Goal>(sample(hostile_server::goal))
                     .player("shooter", &Goal::shooter)
                     .player("assistant", &Goal::assistant)
                     .range<std::uint8_t>("team", &Goal::team, 2)
                     .range<std::uint32_t>("kind", &Goal::kind, 3)
                     .vector("ball_position", &Goal::ball_position)});
    k.push_back({"Beaconstrike", GSC_BEACON_PICKUP, "beacon pickup",
                 Hostile<BeaconPickup>([](const World&) {
                     BeaconPickup r;
                     r.tank = OWN_TANK;
                     r.beacon = BEACON;
                     return r;
                 })
                     .object("tank", &BeaconPickup::tank)
                     .object("beacon", &BeaconPickup::beacon)});
    const auto object_id = [](std::uint16_t id) {
        return [id](const World&) {
            ObjectId r;
            r.id = id;
            return r;
        };
    };
    k.push_back({"Beaconstrike", GSC_BEACON_DROP, "beacon drop",
                 Hostile<ObjectId>(object_id(OWN_TANK)).object("tank", &ObjectId::id)});
    k.push_back({"Beaconstrike", GSC_BEACON_EXPLOSION, "beacon explosion",
                 Hostile<ObjectId>(object_id(BEACON)).object("beacon", &ObjectId::id)});
    k.push_back({"Beaconstrike", GSC_BEACON_CONNECTIONS, "beacon connections",
                 Hostile<BeaconConnections>([](const World&) {
                     BeaconConnections r;
                     r.connections = {{BEACON, BEACON}};
                     return r;
                 })
                     .change("beacons=0 and unknown",
                             [](BeaconConnections& r, const World&) {
                                 r.connections = {{0, UNKNOWN_ID}, {UNKNOWN_ID, BEACON}};
                             })
                     .change("beacons=own tank", [](BeaconConnections& r, const World&) {
                         r.connections = {{OWN_TANK, OWN_TANK}};
                     })});
    k.push_back({"Beaconstrike", GSC_BASE_CONQUERED, "base conquered",
                 Hostile<BaseConquered>([](const World&) {
                     return BaseConquered();
                 }).range<std::uint8_t>("stage_index", &BaseConquered::stage_index, 100)});
    k.push_back({"Beaconstrike", GSC_GAME_WON, "game won",
                 Hostile<WinnerTeam>(winner_team).range<std::uint8_t>("team", &WinnerTeam::team, 2)});
    return k;
}

// ---- the replication commands, each record writing the whole command ----

struct LevelRecord
{
    std::string level;
    std::string mode;
    void write(udpeer::BitStream& stream) const
    {
        network::LoadLevelCmd(level, mode).writeToBitstream(stream);
    }
};

struct PlayerRecord
{
    std::uint8_t id = network::TPI_CREATE_PLAYER;
    SystemAddress player;
    void write(udpeer::BitStream& stream) const
    {
        if (id == network::TPI_CREATE_PLAYER)
            network::CreatePlayerCmd(player).writeToBitstream(stream);
        else
            network::DeletePlayerCmd(player).writeToBitstream(stream);
    }
};

// The server's writers take an object; these carry any id or class name.
struct ControllableRecord
{
    SystemAddress player;
    std::uint16_t object = 0;
    void write(udpeer::BitStream& stream) const
    {
        stream.write(std::uint8_t(network::TPI_SET_CONTROLLABLE));
        network::wire::writeAddress(stream, player);
        stream.write(object);
    }
};

struct ControllableStateRecord
{
    std::uint8_t sequence = 0;
    Payload state;
    void write(udpeer::BitStream& stream) const
    {
        stream.write(std::uint8_t(network::TPI_SET_CONTROLLABLE_STATE));
        stream.write(sequence);
        network::writeNestedBitStream(stream, streamOf(state));
    }
};

struct CreationRecord
{
    std::uint16_t id = 0;
    std::string class_name;
    Payload init_values;
    void write(udpeer::BitStream& stream) const
    {
        network::wire::writeTimestamp(stream);
        stream.write(std::uint8_t(network::TPI_CREATE_GAME_OBJECT));
        stream.write(id);
        network::writeCompressedString(stream, class_name);
        network::writeNestedBitStream(stream, streamOf(init_values));
        network::writeNestedBitStream(stream, udpeer::BitStream());
    }
};

struct DeletionRecord
{
    std::uint16_t id = 0;
    void write(udpeer::BitStream& stream) const { network::DeleteGameObjectCmd(id).writeToBitstream(stream); }
};

struct ReplacementRecord
{
    std::uint16_t replaced = 0;
    std::uint16_t first = 0;
    std::string appendix;
    void write(udpeer::BitStream& stream) const
    {
        network::ReplaceGameObjectCommand(replaced, first, appendix).writeToBitstream(stream);
    }
};

struct ObjectStateRecord
{
    std::uint8_t id = network::TPI_SET_GAME_OBJECT_STATE_CORE;
    std::uint16_t object = 0;
    Payload state;
    void write(udpeer::BitStream& stream) const
    {
        network::wire::writeTimestamp(stream);
        stream.write(id);
        stream.write(object);
        network::writeNestedBitStream(stream, streamOf(state));
    }
};

struct MessageRecord
{
    std::uint8_t type = 0;
    std::string text;
    SystemAddress address = udpeer::UNASSIGNED;
    void write(udpeer::BitStream& stream) const
    {
        network::StringMessageCmd(type, text, address).writeToBitstream(stream);
    }
};

std::unique_ptr<RigidBody> body(GameState& state, const char* model, const char* class_name, std::uint16_t id,
                                float x)
{
    std::unique_ptr<RigidBody> made = RigidBody::create(model, class_name, state.getSimulator(), false);
    Matrix pose;
    pose.loadIdentity();
    pose.setTranslation(Vector(x, 2.0f, 264.0f));
    made->setTransform(pose);
    made->setId(id);
    return made;
}

Payload stateOf(RigidBody& object, unsigned type)
{
    udpeer::BitStream stream;
    object.writeStateToBitstream(stream, type);
    return {Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed()),
            stream.getNumberOfBitsUsed()};
}

Payload initValuesOf(RigidBody& object)
{
    udpeer::BitStream stream;
    object.writeInitValuesToBitstream(stream);
    return {Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed()),
            stream.getNumberOfBitsUsed()};
}

void moveTo(RigidBody& object, const Vector& position)
{
    Matrix pose;
    pose.loadIdentity();
    pose.setTranslation(position);
    object.setTransform(pose);
}

std::vector<Kind> replicationKinds()
{
    using namespace network;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The server's side of the joined game: the other player's tank as it
    // writes its states, and the next object it creates.
    GameState server;
    std::unique_ptr<RigidBody> tank = body(server, "brummbaer", "Tank", OTHER_TANK, 260.0f);
    std::unique_ptr<RigidBody> box = body(server, "box", "RigidBody", NEW_ID, 255.0f);
    const Payload box_values = initValuesOf(*box);
    const Payload prediction = stateOf(*tank, OST_CORE | OST_CLIENT_SIDE_PREDICTION);
    std::map<std::uint8_t, Payload> states;
    for (unsigned type : {OST_CORE, OST_EXTRA, OST_BOTH})
        states[std::uint8_t(TPI_SET_GAME_OBJECT_STATE_CORE - OST_CORE + type)] = stateOf(*tank, type);
    moveTo(*tank, Vector(nan, nan, nan));
    moveTo(*box, Vector(nan, nan, nan));
    const Payload nan_prediction = stateOf(*tank, OST_CORE | OST_CLIENT_SIDE_PREDICTION);
    const Payload nan_state = stateOf(*tank, OST_BOTH);
    const Payload nan_box = initValuesOf(*box);
    moveTo(*box, Vector(1e30f, -1e30f, 1e30f));
    const Payload far_box = initValuesOf(*box);
    std::vector<Kind> k;

    // A level load the client refuses ends the game, before anything of the
    // level is touched: a name that is not one plain folder name, and a mode
    // the client does not have.
    k.push_back({EVERY_MODE, TPI_LOAD_LEVEL, "level load",
                 Hostile<LevelRecord>(
                     [](const World& w) {
                         return LevelRecord{"../escape", w.mode};
                     },
                     "level=../escape")
                     .change("level=absolute", [](LevelRecord& r, const World&) { r.level = "/tmp"; })
                     .change("level=a/b", [](LevelRecord& r, const World&) { r.level = "a/b"; })
                     .change("level=a\\b", [](LevelRecord& r, const World&) { r.level = "a\\b"; })
                     .change("level=..", [](LevelRecord& r, const World&) { r.level = ".."; })
                     .change("level=.", [](LevelRecord& r, const World&) { r.level = "."; })
                     .change("level=empty", [](LevelRecord& r, const World&) { r.level.clear(); })
                     .change("level=control character",
                             [](LevelRecord& r, const World& w) { r.level = w.level + "\n"; }),
                 NO_SUBTYPE, "invalid level name"});
    // A plain name the client has no level of: the wire keeps the first 255
    // bytes of a longer one, which is one plain folder name.
    k.push_back({EVERY_MODE, TPI_LOAD_LEVEL, "level load",
                 Hostile<LevelRecord>(
                     [](const World& w) {
                         return LevelRecord{"no_such_level", w.mode};
                     },
                     "level=unknown")
                     .change("level=4000 bytes", [](LevelRecord& r, const World&) { r.level = LONG_TEXT; }),
                 NO_SUBTYPE, "GameLogicClient::loadLevel("});
    k.push_back({EVERY_MODE, TPI_LOAD_LEVEL, "level load",
                 Hostile<LevelRecord>(
                     [](const World& w) {
                         return LevelRecord{w.level, "NoSuchMode"};
                     },
                     "mode=unknown")
                     .change("mode=empty", [](LevelRecord& r, const World&) { r.mode.clear(); })
                     .change("mode=4000 bytes", [](LevelRecord& r, const World&) { r.mode = LONG_TEXT; }),
                 NO_SUBTYPE, "not available"});
    k.push_back(
        {EVERY_MODE, TPI_CREATE_PLAYER, "player creation",
         Hostile<PlayerRecord>([](const World&) {
             return PlayerRecord{TPI_CREATE_PLAYER, NEWCOMER};
         })
             .player("player", &PlayerRecord::player)
             .change("player=other (joined)", [](PlayerRecord& r, const World&) { r.player = OTHER; })});
    k.push_back(
        {EVERY_MODE, TPI_DELETE_PLAYER, "player deletion", Hostile<PlayerRecord>([](const World&) {
                                                               return PlayerRecord{TPI_DELETE_PLAYER, OTHER};
                                                           }).player("player", &PlayerRecord::player)});
    k.push_back({EVERY_MODE, TPI_SET_CONTROLLABLE, "controllable",
                 Hostile<ControllableRecord>([](const World&) {
                     return ControllableRecord{OTHER, OTHER_TANK};
                 })
                     .player("player", &ControllableRecord::player)
                     .object("object", &ControllableRecord::object)
                     .change("object=none",
                             [](ControllableRecord& r, const World&) { r.object = INVALID_GAMEOBJECT_ID; })
                     .change("object=not controllable (the beacon)",
                             [](ControllableRecord& r, const World&) { r.object = BEACON; })
                     .change("player=self, object=other's tank", [](ControllableRecord& r, const World&) {
                         r.player = LOCAL;
                         r.object = OTHER_TANK;
                     })});
    k.push_back({EVERY_MODE, TPI_SET_CONTROLLABLE_STATE, "controllable state",
                 Hostile<ControllableStateRecord>([prediction](const World&) {
                     return ControllableStateRecord{2, prediction};
                 })
                     .range<std::uint8_t>("sequence", &ControllableStateRecord::sequence, 200)
                     .stream("state", &ControllableStateRecord::state)
                     .change("position=NaN", [nan_prediction](ControllableStateRecord& r, const World&) {
                         r.state = nan_prediction;
                     })});
    k.push_back(
        {EVERY_MODE, TPI_CREATE_GAME_OBJECT, "object creation",
         Hostile<CreationRecord>([box_values](const World&) {
             return CreationRecord{NEW_ID, "RigidBody", box_values};
         })
             .object("id", &CreationRecord::id)
             .change("id=none", [](CreationRecord& r, const World&) { r.id = INVALID_GAMEOBJECT_ID; })
             .change("class=unknown", [](CreationRecord& r, const World&) { r.class_name = "NoSuchClass"; })
             .change("class=empty", [](CreationRecord& r, const World&) { r.class_name.clear(); })
             .change("class=4000 bytes", [](CreationRecord& r, const World&) { r.class_name = LONG_TEXT; })
             .change("class=Tank, values of a box",
                     [](CreationRecord& r, const World&) { r.class_name = "Tank"; })
             .stream("init values", &CreationRecord::init_values)
             .change("position=NaN", [nan_box](CreationRecord& r, const World&) { r.init_values = nan_box; })
             .change("position=1e30",
                     [far_box](CreationRecord& r, const World&) { r.init_values = far_box; })});
    k.push_back(
        {EVERY_MODE, TPI_DELETE_GAME_OBJECT, "object deletion",
         Hostile<DeletionRecord>([](const World&) { return DeletionRecord{OTHER_TANK}; })
             .object("id", &DeletionRecord::id)
             .change("id=none", [](DeletionRecord& r, const World&) { r.id = INVALID_GAMEOBJECT_ID; })});
    k.push_back(
        {EVERY_MODE, TPI_REPLACE_GAME_OBJECT, "object replacement",
         Hostile<ReplacementRecord>([](const World&) {
             return ReplacementRecord{OTHER_TANK, 300, "d"};
         })
             .object("replaced", &ReplacementRecord::replaced)
             .object("first", &ReplacementRecord::first)
             .range<std::uint16_t>("first", &ReplacementRecord::first, INVALID_GAMEOBJECT_ID)
             .change("appendix=empty", [](ReplacementRecord& r, const World&) { r.appendix.clear(); })
             .change("appendix=path", [](ReplacementRecord& r, const World&) { r.appendix = "/../.."; })
             .change("appendix=4000 bytes",
                     [](ReplacementRecord& r, const World&) { r.appendix = LONG_TEXT; })});
    for (const auto& [id, state] : states)
        k.push_back({EVERY_MODE, id, "object state",
                     Hostile<ObjectStateRecord>([id = id, state = state](const World&) {
                         return ObjectStateRecord{id, OTHER_TANK, state};
                     })
                         .object("object", &ObjectStateRecord::object)
                         .stream("state", &ObjectStateRecord::state)
                         .change("position=NaN",
                                 [nan_state](ObjectStateRecord& r, const World&) { r.state = nan_state; })});

    // Types the reader refuses, each a complaint.
    k.push_back({EVERY_MODE, TPI_STRING_MESSAGE_CMD, "string message",
                 Hostile<MessageRecord>(
                     [](const World&) {
                         return MessageRecord{SMT_PLAYER_NAME + 1, "x", OTHER};
                     },
                     "type=first unknown")
                     .change("type=max", [](MessageRecord& r, const World&) { r.type = 0xFF; })});
    const auto message = [](std::uint8_t type, const char* text, const SystemAddress& address) {
        return [=](const World&) { return MessageRecord{type, text, address}; };
    };
    k.push_back({EVERY_MODE, TPI_STRING_MESSAGE_CMD, "rcon reply",
                 Hostile<MessageRecord>(message(SMT_RCON_REPLY, "done", udpeer::UNASSIGNED))
                     .text("text", &MessageRecord::text),
                 SMT_RCON_REPLY});
    k.push_back({EVERY_MODE, TPI_STRING_MESSAGE_CMD, "chat",
                 Hostile<MessageRecord>(message(SMT_CHAT, "hello", OTHER))
                     .player("speaker", &MessageRecord::address)
                     .text("text", &MessageRecord::text)
                     .change("speaker=server, text=4000 bytes",
                             [](MessageRecord& r, const World&) {
                                 r.address = udpeer::UNASSIGNED;
                                 r.text = LONG_TEXT;
                             }),
                 SMT_CHAT});
    k.push_back({EVERY_MODE, TPI_STRING_MESSAGE_CMD, "reserved message",
                 Hostile<MessageRecord>(message(SMT_RESERVED, "x", OTHER)).text("text", &MessageRecord::text),
                 SMT_RESERVED});
    k.push_back({EVERY_MODE, TPI_STRING_MESSAGE_CMD, "status line",
                 Hostile<MessageRecord>(message(SMT_STATUS_LINE, "Respawn in 3 s", udpeer::UNASSIGNED))
                     .text("text", &MessageRecord::text),
                 SMT_STATUS_LINE});
    k.push_back({EVERY_MODE, TPI_STRING_MESSAGE_CMD, "player name",
                 Hostile<MessageRecord>(message(SMT_PLAYER_NAME, "Bob", OTHER))
                     .player("player", &MessageRecord::address)
                     .text("name", &MessageRecord::text)
                     .change("name=empty", [](MessageRecord& r, const World&) { r.text.clear(); }),
                 SMT_PLAYER_NAME});
    return k;
}

// Standard output and error, and the log's copy of standard output, while
// it lives.
class OutputCapture
{
public:
    OutputCapture() : out_(std::cout.rdbuf(log_out_.rdbuf())), err_(std::cerr.rdbuf(err_text_.rdbuf()))
    {
        // Lines the log writes go to its standard output, kept apart from
        // what others print there.
        s_log.setStandardOutput(log_);
    }
    ~OutputCapture()
    {
        s_log.setStandardOutput(std::cout);
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string log() const { return log_.str(); }
    std::string printed() const { return log_out_.str() + err_text_.str(); }

private:
    std::ostringstream log_, log_out_, err_text_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// A client of one mode on its shipped level, with the HUD the client
// program gives it, joined as a server would have it join: its own tank, one
// other player with a tank, teams and equipment, and in beaconstrike a
// beacon.
class JoinedClient
{
public:
    explicit JoinedClient(const fuzz::GameMode& mode)
        : hud_(std::make_unique<GameHud>([this](const std::string& text) { client_.sendChat(text); })),
          client_(&peer_, *hud_)
    {
        peer_.setClock([this] { return clock_ms_; });
        client_.setServerAddress(SERVER);
        client_.getLocalPlayer()->setAddress(LOCAL);
        client_.loadLevel(mode.level, mode.name);
        logic_ = dynamic_cast<GameLogicClientCommon*>(client_.getGameLogic());
        if (!logic_)
            throw Exception("no common game logic");
        world_.teams = logic_->getScore().getNumTeams();
        world_.level = mode.level;
        world_.mode = mode.name;

        GameState server;
        std::unique_ptr<RigidBody> mine = body(server, "hornet", "Tank", OWN_TANK, 250.0f);
        std::unique_ptr<RigidBody> theirs = body(server, "brummbaer", "Tank", OTHER_TANK, 260.0f);
        std::vector<Bytes> join = hostile_server::joiningCommands(
            static_cast<Controllable&>(*mine), static_cast<Controllable&>(*theirs), world_.teams);
        if (std::string(mode.name) == "Beaconstrike")
        {
            std::unique_ptr<RigidBody> beacon = body(server, "beacon_attacker", "Beacon", BEACON, 240.0f);
            join.insert(join.begin(), hostile_server::wireOf(network::CreateGameObjectCmd(*beacon)));
        }
        for (const Bytes& packet : join)
            if (!execute(packet))
                throw Exception("the joining commands left the game: " + left_);
        frame();
    }

    // As the packet loop executes it: an Exception that leaves the command
    // ends the connection.
    bool execute(const Bytes& bytes)
    {
        udpeer::Packet packet{Bytes(bytes)};
        packet.systemAddress = SERVER;
        try
        {
            std::unique_ptr<network::NetworkCommandServer> command =
                network::createServerCommand(fuzz::packetId(bytes), packet, peer_);
            if (command)
                command->execute(&client_);
        }
        catch (Exception& e)
        {
            left_ = e.getMessage();
            return false;
        }
        return client_.getGameLogic() == logic_;
    }

    void frame()
    {
        clock_ms_ += std::uint32_t(FRAME * 1000.0f);
        Scheduler::instance().update(FRAME);
        client_.frameMove(FRAME);
    }

    GameLogicClientCommon& logic() { return *logic_; }
    const GameHud& hud() const { return *hud_; }
    const World& world() const { return world_; }
    const std::string& leftWith() const { return left_; }

private:
    // Far from 0, so that a wrap of the limiters' clocks is not what is tested.
    std::uint32_t clock_ms_ = 1000000;
    udpeer::Peer peer_; // never started: the client's requests go nowhere
    std::unique_ptr<GameHud> hud_;
    PuppetMasterClient client_;
    GameLogicClientCommon* logic_ = nullptr;
    World world_;
    std::string left_;
};

// What the set-up makes the client log that the program would not: the
// client's requests go nowhere here (the peer has no connection), and each
// says so; with a server they would be sent. The generated visual models are
// not there, and each visual made says so; the program has them, and keeps
// each one it loaded.
std::string withoutSetUpNotes(const std::string& log)
{
    static const char* const notes[] = {"Failed to send a message in NetworkCommandClient::send",
                                        "Creating models resource", "GameObjectVisual::setModel(",
                                        "ReaderWriterOvm::loadModel:Could not find"};
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::none_of(std::begin(notes), std::end(notes), [&](const char* note) {
                return line.find(note) != std::string::npos;
            }))
            kept += line + "\n";
    return kept;
}

// The server's texts the client logs, by the start of their lines, and how
// many of them it logs in an interval: the HUD's messages, rcon replies,
// and the chat of the server and of the other player.
struct TextLines
{
    const char* start;
    unsigned per_interval;
};
const TextLines TEXT_LINES[] = {{"MSG: ", GameHud::MESSAGES_LOGGED_PER_INTERVAL},
                                {"rcon: ", PuppetMasterClient::TEXT_LINES_PER_INTERVAL},
                                {"Server: ", PuppetMasterClient::TEXT_LINES_PER_INTERVAL},
                                {"Alice : ", PuppetMasterClient::TEXT_LINES_PER_INTERVAL}};
// A text line's start, the text's first LOG_TEXT_MAX_BYTES and its length.
constexpr std::size_t TEXT_LINE_BYTES = 16 + LOG_TEXT_MAX_BYTES + 24;

// The bounds the log of one flood broke: the server's texts each within
// their limiter's lines and each line within its length, the rest (the
// complaints) within LOG_BYTES.
std::vector<std::string> brokenLogBounds(const std::string& log)
{
    std::vector<std::string> broken;
    std::map<const char*, unsigned> text_lines;
    std::string rest;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const auto text = std::find_if(std::begin(TEXT_LINES), std::end(TEXT_LINES),
                                       [&](const TextLines& t) { return line.rfind(t.start, 0) == 0; });
        if (text == std::end(TEXT_LINES))
        {
            rest += line + "\n";
            continue;
        }
        if (++text_lines[text->start] == text->per_interval + 1)
            broken.push_back("more than " + std::to_string(text->per_interval) + " lines \"" + text->start +
                             "...\" logged in an interval");
        if (line.size() > TEXT_LINE_BYTES)
            broken.push_back("a line of " + std::to_string(line.size()) + " bytes (bound " +
                             std::to_string(TEXT_LINE_BYTES) + "): " + line.substr(0, 80));
    }
    if (rest.size() > LOG_BYTES)
        broken.push_back("log " + std::to_string(rest.size()) + " bytes besides the server's texts (bound " +
                         std::to_string(LOG_BYTES) + "), first line: " + rest.substr(0, rest.find('\n')));
    return broken;
}

// The HUD areas the server writes to whose lines, as laid out, take more
// rows than the area has: a line that wraps holds the rows below it with
// placeholders, and one too long for the area is pushed out by them.
std::vector<std::string> overfullAreas(const GameHud& hud)
{
    std::vector<std::string> overfull;
    for (const HudNotificationArea* area : {&hud.getChatArea(), &hud.getMessageArea(), &hud.getStatusLine()})
    {
        unsigned rows = 0;
        for (unsigned slot = 0; slot < area->getNumSlots(); ++slot)
        {
            HudTextElement& line = *area->getSlot(slot);
            if (line.getUtf8Text() != HudNotificationArea::PLACEHOLDER)
                rows += std::max(1u, line.getLineCount());
        }
        if (rows > area->getNumSlots())
            overfull.push_back(area->getName() + " shows " + std::to_string(rows) + " rows in " +
                               std::to_string(area->getNumSlots()));
    }
    return overfull;
}

// The game modes of the class registry, by the name the server gives them.
std::vector<std::string> registeredModes()
{
    std::vector<std::string> modes;
    const std::string prefix = "GameLogicClient";
    auto& loader = dyn_class_loading::ClassLoader<GameLogicClient>::instance();
    for (const std::string& name : loader.getRegisteredClasses())
    {
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::unique_ptr<GameLogicClient> logic(loader.create(name));
        if (dynamic_cast<GameLogicClientCommon*>(logic.get()))
            modes.push_back(name.substr(prefix.size()));
    }
    std::sort(modes.begin(), modes.end());
    return modes;
}

// The types a mode handles: the common ones and those of its own dispatch.
std::vector<std::uint8_t> handledTypes(GameLogicClientCommon& logic)
{
    std::vector<std::uint8_t> types;
    for (unsigned type = 0; type < game_command::GSC_MODE_FIRST; ++type)
        types.push_back(std::uint8_t(type));
    for (unsigned type = game_command::GSC_MODE_FIRST; type <= 0xFF; ++type)
    {
        udpeer::BitStream empty;
        bool handled = false;
        try
        {
            handled = logic.executeModeCommand(std::uint8_t(type), empty);
        }
        catch (Exception&)
        {
            // Its reader found the payload short: the mode has the type.
            handled = true;
        }
        if (handled)
            types.push_back(std::uint8_t(type));
    }
    return types;
}

// Whether the command factory makes a command of the packet: it does when
// it returns one or refuses the packet as not reading as its command.
bool makesCommand(std::uint8_t id, const Bytes& bytes)
{
    udpeer::Peer peer; // of its own: its bound on complaints is untouched
    udpeer::Packet packet{Bytes(bytes)};
    packet.systemAddress = SERVER;
    OutputCapture capture;
    if (network::createServerCommand(id, packet, peer))
        return true;
    return capture.log().find("Ignoring packet with id " + std::to_string(id) + " but") != std::string::npos;
}

// The packet ids the client makes a server's command of, those of the
// game-logic commands aside; and of the string messages, the types it reads.
std::vector<std::uint8_t> replicationIds()
{
    std::vector<std::uint8_t> ids;
    for (unsigned id = 0; id <= 0xFF; ++id)
        if (id != network::TPI_CUSTOM_SERVER_CMD && makesCommand(std::uint8_t(id), Bytes{std::uint8_t(id)}))
            ids.push_back(std::uint8_t(id));
    return ids;
}

std::vector<std::uint8_t> messageTypes()
{
    std::vector<std::uint8_t> types;
    for (unsigned type = 0; type <= 0xFF; ++type)
    {
        udpeer::Packet packet{
            hostile_server::wireOf(network::StringMessageCmd(std::uint8_t(type), "x", OTHER))};
        udpeer::Peer peer;
        OutputCapture capture;
        if (network::createServerCommand(network::TPI_STRING_MESSAGE_CMD, packet, peer))
            types.push_back(std::uint8_t(type));
    }
    return types;
}

class HostileServerCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        // The fuzz targets' client set-up: its settings, the shipped levels'
        // objects over flat terrain, in a working folder of its own.
        fuzz::prepareClientGame();
        std::filesystem::current_path(fuzz::prepare());
        // The set-up silenced the standard streams for the fuzzer; the
        // captures below see them, the rest of the process gets them back.
        saved_out_ = std::cout.rdbuf();
        saved_err_ = std::cerr.rdbuf();
        // The HUD's settings and font, as the client program has them.
        static const bool hud_ready = [] {
            GlobalParameters::instance().loadParameters(std::string(OMBREL_SOURCE_DIR) +
                                                        "/data/config/hud.xml");
            std::filesystem::create_directories("data/fonts");
            std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                       "data/fonts/DejaVuSans.ttf",
                                       std::filesystem::copy_options::skip_existing);
            return true;
        }();
        (void)hud_ready;
    }
    void TearDown() override
    {
        std::cout.rdbuf(saved_out_);
        std::cerr.rdbuf(saved_err_);
        std::filesystem::current_path(previous_);
    }

    // The mode by the name the registry gives it, on its level; null (and a
    // failure) when it has none.
    static const fuzz::GameMode* levelOf(const std::string& mode_name)
    {
        for (const fuzz::GameMode& mode : fuzz::GAME_MODES)
            if (mode_name == mode.name)
                return &mode;
        ADD_FAILURE() << "game mode " << mode_name << " has no level in fuzz::GAME_MODES to play it on";
        return nullptr;
    }

    // Sends the variants of the kind to a freshly joined client each, FLOOD
    // times over FRAMES frames, and records each bound broken.
    void flood(const fuzz::GameMode& mode, const Kind& kind, const std::function<Bytes(const Payload&)>& wire,
               const std::string& kind_name)
    {
        std::vector<Variant> variants;
        {
            JoinedClient sample(mode);
            variants = kind.variants(sample.world());
        }
        const bool ends = *kind.ends_with != '\0';
        for (const Variant& variant : variants)
        {
            ++variants_run_;
            const std::string what = std::string(mode.name) + " " + kind_name + " " + variant.label;
            SCOPED_TRACE(what);
            JoinedClient client(mode);
            const Bytes packet = wire(variant.payload);
            const std::size_t entries_before = hostile_server::schedulerEntries();
            std::string log, printed;
            bool stayed = true;
            unsigned sent = 0;
            {
                OutputCapture capture;
                for (unsigned f = 0; f < FRAMES && stayed; ++f)
                {
                    for (unsigned i = 0; i < FLOOD / FRAMES && stayed; ++i, ++sent)
                        stayed = client.execute(packet);
                    client.frame();
                }
                log = withoutSetUpNotes(capture.log());
                printed = capture.printed();
            }
            const std::size_t entries_after = hostile_server::schedulerEntries();
            std::vector<std::string> broken = brokenLogBounds(log);
            const std::size_t assertion = printed.find("Assertion failed");
            if (assertion != std::string::npos)
                broken.push_back("assertion: " +
                                 printed.substr(assertion, printed.find('\n', assertion) - assertion));
            if (!ends && !stayed)
                broken.push_back("left the game after " + std::to_string(sent) +
                                 " commands: " + client.leftWith());
            if (ends && (stayed || sent != 1 || client.leftWith().find(kind.ends_with) == std::string::npos))
                broken.push_back("not ended at the first command with \"" + std::string(kind.ends_with) +
                                 "\": " + std::to_string(sent) + " commands sent, " +
                                 (stayed ? std::string("still in the game") : "left: " + client.leftWith()));
            if (entries_after > entries_before + SCHEDULER_GROWTH)
                broken.push_back("scheduler entries " + std::to_string(entries_before) + " -> " +
                                 std::to_string(entries_after) + " (bound +" +
                                 std::to_string(SCHEDULER_GROWTH) + ")");
            for (const std::string& area : overfullAreas(client.hud()))
                broken.push_back("the HUD's " + area);
            for (const std::string& b : broken)
            {
                ADD_FAILURE() << what << ": " << b;
                failures_.push_back(what + ": " + b);
            }
        }
    }

    void summarise()
    {
        EXPECT_GT(variants_run_, 0u);
        // The fuzz set-up keeps std::cout silent; the summary goes past it.
        std::printf("%u variants of %u commands each; %zu bounds broken\n", variants_run_, FLOOD,
                    failures_.size());
        for (const std::string& f : failures_)
            std::printf("  %s\n", f.c_str());
    }

    std::filesystem::path previous_;
    std::streambuf* saved_out_ = nullptr;
    std::streambuf* saved_err_ = nullptr;
    unsigned variants_run_ = 0;
    std::vector<std::string> failures_;
};

// Every game mode of the class registry has a level here to be flooded on:
// a mode added later is tried below without editing this test.
TEST_F(HostileServerCommandsTest, EveryRegisteredModeHasALevelToBeFloodedOn)
{
    for (const std::string& mode_name : registeredModes())
        levelOf(mode_name);
}

// Every command the client makes of a packet id, and every string message
// type it reads, has its record, and every record names one it still makes.
TEST_F(HostileServerCommandsTest, EveryReplicationCommandKindTheClientMakesHasARecord)
{
    const std::vector<Kind> table = replicationKinds();
    const std::vector<std::uint8_t> ids = replicationIds();
    const std::vector<std::uint8_t> types = messageTypes();
    const auto recorded = [&](std::uint8_t id, int subtype) {
        return std::any_of(table.begin(), table.end(),
                           [&](const Kind& k) { return k.type == id && k.subtype == subtype; });
    };
    for (std::uint8_t id : ids)
        if (!recorded(id, NO_SUBTYPE) && !(id == network::TPI_STRING_MESSAGE_CMD && !types.empty()))
            ADD_FAILURE() << "the client makes a command of packet id " << unsigned(id)
                          << ", which has no hostile variants: add its record to replicationKinds()";
    for (std::uint8_t type : types)
        if (!recorded(network::TPI_STRING_MESSAGE_CMD, type))
            ADD_FAILURE() << "the client reads string messages of type " << unsigned(type)
                          << ", which has no hostile variants: add its record to replicationKinds()";
    for (const Kind& kind : table)
        if (std::find(ids.begin(), ids.end(), kind.type) == ids.end() ||
            (kind.subtype != NO_SUBTYPE &&
             std::find(types.begin(), types.end(), kind.subtype) == types.end()))
            ADD_FAILURE() << "the client makes no command of " << kind.name << " (" << unsigned(kind.type)
                          << ") any more: its variants here test nothing";
}

// One mode's floods a test each, so that each test stays short.
class HostileServerModeTest : public HostileServerCommandsTest,
                              public ::testing::WithParamInterface<fuzz::GameMode>
{};

TEST_P(HostileServerModeTest, EveryCommandKindStaysWithinItsBounds)
{
    const fuzz::GameMode& mode = GetParam();
    const std::string mode_name = mode.name;
    const std::vector<Kind> table = gameCommandKinds();
    std::vector<std::uint8_t> types;
    {
        JoinedClient probe(mode);
        types = handledTypes(probe.logic());
    }
    for (const Kind& kind : table)
        if (std::string(kind.mode) == mode_name &&
            std::find(types.begin(), types.end(), kind.type) == types.end())
            ADD_FAILURE() << mode_name << " does not handle game command " << unsigned(kind.type) << " ("
                          << kind.name << ") any more: its variants here test nothing";
    for (std::uint8_t type : types)
    {
        const auto kind = std::find_if(table.begin(), table.end(), [&](const Kind& k) {
            return k.type == type && (std::string(k.mode) == mode_name ||
                                      (std::string(k.mode).empty() && type < game_command::GSC_MODE_FIRST));
        });
        if (kind == table.end())
        {
            ADD_FAILURE() << mode_name << " handles game command " << unsigned(type)
                          << ", which has no hostile variants: add its record to gameCommandKinds()";
            continue;
        }
        flood(
            mode, *kind,
            [type](const Payload& payload) {
                return hostile_server::gameCommand(type, payload.bytes, payload.bits);
            },
            std::to_string(unsigned(type)) + " (" + kind->name + ")");
    }
    summarise();
}

TEST_P(HostileServerModeTest, EveryReplicationCommandKindStaysWithinItsBounds)
{
    for (const Kind& kind : replicationKinds())
        flood(
            GetParam(), kind, [](const Payload& payload) { return payload.bytes; },
            std::to_string(unsigned(kind.type)) + " (" + kind.name + ")");
    summarise();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileServerModeTest, ::testing::ValuesIn(fuzz::GAME_MODES),
                         [](const ::testing::TestParamInfo<fuzz::GameMode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
