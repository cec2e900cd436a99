// The client against a server that floods it with its game-logic commands.
// The kinds come from the program itself: every type below GSC_MODE_FIRST
// is common to all modes, and a mode has each higher type its own dispatch
// (executeModeCommand) takes; the modes are the game logics the class
// registry holds. Each kind has a record below whose fields the hostile
// variants are made from (every player field without an address, unknown and
// the local player; every object id field 0, unknown and the player's own
// tank; every ranged field just past its range and at its type's maximum);
// a kind a mode handles without a record here fails the test by its number.
// Each variant is sent FLOOD times within FRAMES frames of a freshly joined
// client of the mode, as the packet loop executes it, and must leave the log
// within LOG_BYTES, print no assertion, keep the client in the game and add
// at most SCHEDULER_GROWTH entries to the scheduler.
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
#include "Log.h"
#include "Matrix.h"
#include "Scheduler.h"
#include "beaconstrike/BeaconstrikeCommands.h"
#include "dyn_class_loading/ClassLoader.h"
#include "modes/GameLogicClientCommon.h"
#include "network/CommandFactory.h"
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

using Bytes = std::vector<std::uint8_t>;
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

const SystemAddress SERVER(0x0A00007F, 4000);
const SystemAddress LOCAL(0x0100007F, 5000);
const SystemAddress OTHER(0x0200007F, 5001);
// Nobody in the game has it.
const SystemAddress UNKNOWN(0x0900007F, 5009);

constexpr std::uint16_t OWN_TANK = 30001;
constexpr std::uint16_t OTHER_TANK = 30002;
constexpr std::uint16_t BEACON = 30003;
constexpr std::uint16_t UNKNOWN_ID = 60001;

// What a variant may refer to in the joined game.
struct World
{
    unsigned teams = 0;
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

// A record's hostile variants: the record as a server sends it, then each of
// its fields set to each of that field's hostile values, the others kept.
template<class Record>
class Hostile
{
public:
    using Base = std::function<Record(const World&)>;
    using Change = std::function<void(Record&, const World&)>;

    explicit Hostile(Base base) : base_(std::move(base)) {}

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
    Hostile& change(std::string label, Change how)
    {
        changes_.emplace_back(std::move(label), std::move(how));
        return *this;
    }

    operator Generator() const
    {
        return [base = base_, changes = changes_](const World& world) {
            std::vector<Variant> variants{{"as sent", payloadOf(base(world))}};
            for (const auto& [label, how] : changes)
            {
                Record record = base(world);
                how(record, world);
                variants.push_back({label, payloadOf(record)});
            }
            return variants;
        };
    }

private:
    Base base_;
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

struct Kind
{
    const char* mode; // EVERY_MODE for the common types
    std::uint8_t type;
    const char* name;
    Generator variants;
};

std::vector<Kind> kinds()
{
    using namespace game_command;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto team_past = [](const World& w) { return std::uint8_t(w.teams); };
    std::vector<Kind> k;

    k.push_back({EVERY_MODE, GSC_HIT, "hit",
                 Hostile<Hit>([](const World&) {
                     Hit r;
                     r.attacker = OTHER;
                     r.victim = LOCAL;
                     r.position = Vector(250, 1, 264);
                     r.normal = Vector(0, 1, 0);
                     r.target_kind = TK_TANK;
                     return r;
                 })
                     .player("attacker", &Hit::attacker)
                     .player("victim", &Hit::victim)
                     .range<std::uint8_t>("hit_kind", &Hit::hit_kind, 9)
                     .range<std::uint8_t>("target_kind", &Hit::target_kind, 4)
                     .vector("position", &Hit::position)
                     .vector("normal", &Hit::normal)});
    k.push_back({EVERY_MODE, GSC_SCORE, "score",
                 Hostile<ScoreLine>([](const World& w) {
                     ScoreLine r;
                     r.player = LOCAL;
                     r.fields = {3, 1, 0, 2, 0, 0, 0, 4};
                     r.team_scores.assign(w.teams, 2);
                     r.time_left = 120.0f;
                     return r;
                 })
                     .player("player", &ScoreLine::player)
                     .change("fields=max", [](ScoreLine& r, const World&) { r.fields.fill(0xFFFF); })
                     .change("time_left=NaN", [nan](ScoreLine& r, const World&) { r.time_left = nan; })});
    k.push_back(
        {EVERY_MODE, GSC_LATENCIES, "latencies",
         Hostile<Latencies>([](const World&) {
             Latencies r;
             r.entries = {{LOCAL, 0.05f}, {OTHER, 0.2f}};
             return r;
         })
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
                 Hostile<Kill>([](const World&) {
                     // The local player killed by the other: "killed by".
                     Kill r;
                     r.first = OTHER;
                     r.second = LOCAL;
                     r.kind = KK_MISSILE;
                     return r;
                 })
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
                 Hostile<UpgradeLevel>([](const World&) {
                     UpgradeLevel r;
                     r.player = LOCAL;
                     r.upgrade_points = 5;
                     r.category = 1;
                     r.level = 1;
                     return r;
                 })
                     .player("player", &UpgradeLevel::player)
                     .range<std::uint8_t>("category", &UpgradeLevel::category, 3)
                     .range<std::uint8_t>("level", &UpgradeLevel::level, 4)
                     // The level the player has: the joined player has none.
                     .change("level=the one held", [](UpgradeLevel& r, const World&) { r.level = 0; })});
    k.push_back({EVERY_MODE, GSC_EQUIPMENT, "equipment",
                 Hostile<Equipment>([](const World&) {
                     Equipment r;
                     r.player = LOCAL;
                     r.initial = true;
                     r.choices = {1, 2, 0, 1};
                     return r;
                 })
                     .player("player", &Equipment::player)
                     .change("choices=max", [](Equipment& r, const World&) { r.choices.fill(0xFF); })});
    k.push_back({EVERY_MODE, GSC_TEAM_MESSAGE, "team message",
                 Hostile<TeamMessage>([](const World&) {
                     TeamMessage r;
                     r.sender = OTHER;
                     r.message = 2;
                     return r;
                 })
                     .player("sender", &TeamMessage::sender)
                     .range<std::uint32_t>("message", &TeamMessage::message, 1000)});
    k.push_back(
        {EVERY_MODE, GSC_TEXT, "text",
         Hostile<Text>([](const World&) {
             Text r;
             r.text = "Overtime";
             return r;
         }).change("text=4000 bytes", [](Text& r, const World&) {
               r.text.assign(4000, 'x');
           }).change("colour=NaN", [nan](Text& r, const World&) { r.red = r.green = r.blue = nan; })});
    k.push_back({EVERY_MODE, GSC_STATISTICS, "match statistics",
                 Hostile<MatchStatistics>([](const World&) {
                     MatchStatistics r;
                     r.players.entries = {{1, LOCAL}, {2, OTHER}};
                     return r;
                 }).change("players=all unknown", [](MatchStatistics& r, const World&) {
                     r.players.entries.assign(256, {7, UNKNOWN});
                 })});

    k.push_back({"Deathmatch", GSC_MATCH_RESULT, "match result", Hostile<WinnerPlayer>([](const World&) {
                                                                     WinnerPlayer r;
                                                                     r.winner = OTHER;
                                                                     return r;
                                                                 }).player("winner", &WinnerPlayer::winner)});
    const auto winner_team = [](const World&) {
        WinnerTeam r;
        r.team = 1;
        return r;
    };
    k.push_back({"TeamDeathmatch", GSC_MATCH_RESULT, "match result",
                 Hostile<WinnerTeam>(winner_team).range<std::uint8_t>("team", &WinnerTeam::team, 2)});
    k.push_back({"Soccer", GSC_MATCH_RESULT, "match result",
                 Hostile<WinnerTeam>(winner_team).range<std::uint8_t>("team", &WinnerTeam::team, 2)});
    k.push_back({"Soccer", GSC_GOAL, "goal",
                 Hostile<Goal>([](const World&) {
                     Goal r;
                     r.team = 1;
                     r.shooter = OTHER;
                     r.ball_position = Vector(256, 1, 300);
                     r.team1_score = 1;
                     return r;
                 })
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

Bytes packetOf(network::NetworkCommandServer&& command)
{
    udpeer::BitStream stream;
    command.writeToBitstream(stream);
    return Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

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

// A client of one mode on its shipped level, joined as a server would have
// it join: its own tank, one other player with a tank, teams, equipment and
// a score, and in beaconstrike a beacon.
class JoinedClient
{
public:
    explicit JoinedClient(const fuzz::GameMode& mode) : client_(&peer_, hud_)
    {
        peer_.setClock([this] { return clock_ms_; });
        client_.setServerAddress(SERVER);
        client_.getLocalPlayer()->setAddress(LOCAL);
        client_.loadLevel(mode.level, mode.name);
        logic_ = dynamic_cast<GameLogicClientCommon*>(client_.getGameLogic());
        if (!logic_)
            throw Exception("no common game logic");

        GameState server;
        std::unique_ptr<RigidBody> mine = body(server, "hornet", "Tank", OWN_TANK, 250.0f);
        std::unique_ptr<RigidBody> theirs = body(server, "brummbaer", "Tank", OTHER_TANK, 260.0f);
        std::vector<Bytes> join = {
            packetOf(network::CreateGameObjectCmd(*mine)), packetOf(network::CreateGameObjectCmd(*theirs)),
            packetOf(network::CreatePlayerCmd(OTHER)),
            packetOf(network::StringMessageCmd(network::SMT_PLAYER_NAME, "Alice", OTHER))};
        if (std::string(mode.name) == "Beaconstrike")
        {
            std::unique_ptr<RigidBody> beacon = body(server, "beacon_attacker", "Beacon", BEACON, 240.0f);
            join.push_back(packetOf(network::CreateGameObjectCmd(*beacon)));
        }
        world_.teams = logic_->getScore().getNumTeams();
        game_command::TeamAssignment mine_team{LOCAL, 0};
        game_command::TeamAssignment their_team{OTHER, std::uint8_t(world_.teams - 1)};
        join.push_back(game(game_command::GSC_TEAM, payloadOf(mine_team)));
        join.push_back(game(game_command::GSC_TEAM, payloadOf(their_team)));
        game_command::Equipment equipment;
        equipment.player = LOCAL;
        equipment.initial = true;
        join.push_back(game(game_command::GSC_EQUIPMENT, payloadOf(equipment)));
        // The tanks after the teams, as a server gives them on spawning.
        join.push_back(
            packetOf(network::SetControllableCmd(OTHER, static_cast<Controllable*>(theirs.get()))));
        join.push_back(packetOf(network::SetControllableCmd(LOCAL, static_cast<Controllable*>(mine.get()))));
        for (const Bytes& packet : join)
            if (!execute(packet))
                throw Exception("the joining commands left the game: " + left_);
        frame();
    }

    static Bytes game(std::uint8_t type, const Payload& payload)
    {
        udpeer::BitStream stream;
        if (payload.bits > 0)
            stream.writeBits(payload.bytes.data(), payload.bits, false);
        return packetOf(network::CustomServerCmd(type, stream));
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
    const World& world() const { return world_; }
    const std::string& leftWith() const { return left_; }

private:
    // Far from 0, so that a wrap of the limiters' clocks is not what is tested.
    std::uint32_t clock_ms_ = 1000000;
    udpeer::Peer peer_; // never started: the client's requests go nowhere
    fuzz::NullHud hud_;
    PuppetMasterClient client_;
    GameLogicClientCommon* logic_ = nullptr;
    World world_;
    std::string left_;
};

// The client's requests go nowhere here (the peer has no connection), and
// each says so in the log; with a server they would be sent.
std::string withoutUnsentRequests(const std::string& log)
{
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find("Failed to send a message in NetworkCommandClient::send") == std::string::npos)
            kept += line + "\n";
    return kept;
}

std::size_t schedulerEntries()
{
    std::istringstream tasks(Scheduler::instance().listTasks({}));
    std::size_t count = 0;
    for (std::string line; std::getline(tasks, line);)
        if (line.rfind("<defunct>", 0) != 0)
            ++count;
    return count;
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
    }
    void TearDown() override
    {
        std::cout.rdbuf(saved_out_);
        std::cerr.rdbuf(saved_err_);
        std::filesystem::current_path(previous_);
    }

    std::filesystem::path previous_;
    std::streambuf* saved_out_ = nullptr;
    std::streambuf* saved_err_ = nullptr;
};

TEST_F(HostileServerCommandsTest, EveryCommandKindOfEveryModeStaysWithinItsBounds)
{
    const std::vector<Kind> table = kinds();
    std::map<std::string, const fuzz::GameMode*> levels;
    for (const fuzz::GameMode& mode : fuzz::GAME_MODES)
        levels[mode.name] = &mode;

    std::vector<std::string> failures;
    unsigned variants_run = 0;
    for (const std::string& mode_name : registeredModes())
    {
        const auto level = levels.find(mode_name);
        if (level == levels.end())
        {
            ADD_FAILURE() << "game mode " << mode_name << " has no level in fuzz::GAME_MODES to play it on";
            continue;
        }
        const fuzz::GameMode& mode = *level->second;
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
                return k.type == type &&
                       (std::string(k.mode) == mode_name ||
                        (std::string(k.mode).empty() && type < game_command::GSC_MODE_FIRST));
            });
            if (kind == table.end())
            {
                ADD_FAILURE() << mode_name << " handles game command " << unsigned(type)
                              << ", which has no hostile variants: add its record to kinds()";
                continue;
            }
            std::vector<Variant> variants;
            {
                JoinedClient sample(mode);
                variants = kind->variants(sample.world());
            }
            for (const Variant& variant : variants)
            {
                ++variants_run;
                const std::string what = mode_name + " " + std::to_string(unsigned(type)) + " (" +
                                         kind->name + ") " + variant.label;
                SCOPED_TRACE(what);
                JoinedClient client(mode);
                const Bytes packet = JoinedClient::game(type, variant.payload);
                const std::size_t entries_before = schedulerEntries();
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
                    log = withoutUnsentRequests(capture.log());
                    printed = capture.printed();
                }
                const std::size_t entries_after = schedulerEntries();
                std::vector<std::string> broken;
                if (log.size() > LOG_BYTES)
                    broken.push_back("log " + std::to_string(log.size()) + " bytes (bound " +
                                     std::to_string(LOG_BYTES) +
                                     "), first line: " + log.substr(0, log.find('\n')));
                const std::size_t assertion = printed.find("Assertion failed");
                if (assertion != std::string::npos)
                    broken.push_back("assertion: " +
                                     printed.substr(assertion, printed.find('\n', assertion) - assertion));
                if (!stayed)
                    broken.push_back("left the game after " + std::to_string(sent) +
                                     " commands: " + client.leftWith());
                if (entries_after > entries_before + SCHEDULER_GROWTH)
                    broken.push_back("scheduler entries " + std::to_string(entries_before) + " -> " +
                                     std::to_string(entries_after) + " (bound +" +
                                     std::to_string(SCHEDULER_GROWTH) + ")");
                for (const std::string& b : broken)
                {
                    ADD_FAILURE() << what << ": " << b;
                    failures.push_back(what + ": " + b);
                }
            }
        }
    }
    EXPECT_GT(variants_run, 0u);
    // The fuzz set-up keeps std::cout silent; the summary goes past it.
    std::printf("%u variants of %u commands each; %zu bounds broken\n", variants_run, FLOOD, failures.size());
    for (const std::string& f : failures)
        std::printf("  %s\n", f.c_str());
}

} // namespace
