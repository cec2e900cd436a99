// A whole deathmatch on 127.0.0.1: the dedicated server's entry point with
// the program's own configuration and data and settings given as --key=value
// pieces, as the README starts it, and two scripted game clients built the
// way the client program builds them. Everything runs on real time in the
// server's main loop: the clients' packet and physics tasks and the script
// below are tasks of the same scheduler.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "UnusedPort.h"
#include "EndToEndTestSupport.h"
#include "ShellTestSupport.h"
#include "Console.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ProgramDataSupport.h"
#include "QuitSignals.h"
#include "ServerMain.h"
#include "network/ClientToServerCommands.h"
#include "rules/GameCommands.h"
#include "rules/GameLogicServerCommon.h"
#include "rules/SpawnPos.h"
#include "terrain/TerrainData.h"
#include "tanks/Tank.h"
#include "udpeer/Clock.h"
#include "weapons/WeaponSystem.h"

using namespace game_command;

namespace
{

// The lines logged after the offset but the debug lines (the test's debug
// classes tell of every message by design) and the answers to rcon, which
// the flooding client writes into the shared log.
std::string serverLinesSince(const std::string& text, std::size_t offset)
{
    auto debug_line = [](const std::string& line) {
        return line.size() > 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ' ' &&
               std::isdigit(static_cast<unsigned char>(line[2]));
    };
    std::string kept;
    std::istringstream lines(text.substr(std::min(offset, text.size())));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("rcon: ", 0) != 0 && !debug_line(line))
            kept += line + "\n";
    return kept;
}

// What one client's game logic was told by the server.
struct ClientRecord
{
    std::vector<std::string> levels; // "level (mode)"
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> commands;

    std::vector<udpeer::BitStream> payloads(std::uint8_t type) const
    {
        std::vector<udpeer::BitStream> list;
        for (const auto& command : commands)
            if (command.first == type)
            {
                list.emplace_back();
                list.back().writeBits(command.second.data(), command.second.size() * 8, false);
            }
        return list;
    }
    std::size_t count(std::uint8_t type) const { return payloads(type).size(); }
};

std::map<const PuppetMasterClient*, ClientRecord>& records()
{
    static std::map<const PuppetMasterClient*, ClientRecord> map;
    return map;
}

// The client's rules of the two modes, reduced to recording what arrives and
// to the collision categories the server uses.
class RecordingClientLogic : public GameLogicClient
{
public:
    explicit RecordingClientLogic(const std::string& mode) : mode_(mode) {}
    bool handleInput(PlayerInput*) override { return false; }
    Matrix getCameraTransform() override { return Matrix(); }
    void loadLevel(const std::string& level_name) override
    {
        // As the client program: a level it does not have ends its game.
        if (!std::filesystem::exists("data/levels/" + level_name))
            throw Exception("The map \"" + level_name + "\" is not installed.");
        GameLogicClient::loadLevel(level_name);
        level_ = level_name;
        records()[puppet_master_].levels.push_back(level_name + " (" + mode_ + ")");
    }
    const std::string& getLevelName() const override { return level_; }
    void onGameObjectAdded(GameObject* object) override { program_data::prepareClientBody(object); }
    void executeCustomCommand(std::uint8_t type, udpeer::BitStream& payload) override
    {
        std::vector<std::uint8_t> bytes(payload.getData(),
                                        payload.getData() + payload.getNumberOfBytesUsed());
        records()[puppet_master_].commands.emplace_back(type, std::move(bytes));
    }

private:
    std::string mode_;
    std::string level_;
};

void registerClientClasses()
{
    static const bool done = [] {
        auto& logic = dyn_class_loading::ClassLoader<GameLogicClient>::instance();
        for (const char* mode : {"Deathmatch", "TeamDeathmatch", "Beaconstrike"})
            if (!logic.isRegistered(std::string("GameLogicClient") + mode))
                logic.registerClass(std::string("GameLogicClient") + mode,
                                    [mode] { return new RecordingClientLogic(mode); });
        // The client halves only show what the server's weapons do; they
        // must not fire shots of their own into the world.
        program_data::registerClientWeaponStandIns();
        return true;
    }();
    (void)done;
}

// The clients' clock, which is also the network time of every game
// object in the process, the server's among them. The server stamps its
// states with that time, but its peer, which hands the clients the offset
// of its clock, keeps udpeer's own: the two must read the same, or a
// client brings every state forward by their difference (to the cap of a
// second) and draws a moving tank metres from where it is.
struct ServerClock : end_to_end::SharedClock
{
    ServerClock() : SharedClock(udpeer::getTime()) {}
    void follow() { advance(udpeer::getTime() - now()); }
};

class MatchEndToEndTest : public shell_test::ServerWithGameDataTest
{
protected:
    void SetUp() override
    {
        ServerWithGameDataTest::SetUp();
        end_to_end::setClientParameters("Tester");
        registerClientClasses();
        records().clear();
    }

    // Runs the server on real time with the script as its frame task; the
    // clients' clock follows.
    static int runScript(const std::vector<std::string>& args, ServerClock& clock, shell_test::Script& script)
    {
        auto frame = [&] {
            clock.follow();
            return script.run();
        };
        return shell_test::runServerOnRealTime(args, frame, "MatchEndToEndTest::script");
    }

    LogCapture log_;
};

} // namespace

TEST_F(MatchEndToEndTest, TwoClientsPlayADeathmatchToItsTimeLimitAndTheRotationGoesOn)
{
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const std::vector<std::string> args = {
        "ombreld",
        "--server.settings.listen_port=" + std::to_string(port),
        "--server.settings.map_names=[[training_ground;Deathmatch];[training_ground;TeamDeathmatch]]",
        "--server.settings.time_limit=30",
        "--server.logic.game_won_delay=1",
        "--server.logic.spawn_delay=1",
        "--server.logic_deathmatch.allow_spawn_stage_selection=1",
    };
    ServerClock clock;
    std::unique_ptr<end_to_end::Client> shooter;
    std::unique_ptr<end_to_end::Client> victim;
    auto record = [](end_to_end::Client& c) -> ClientRecord& { return records()[&c.manager()]; };
    auto hasTank = [](end_to_end::Client& c) { return dynamic_cast<Tank*>(c.vehicle()) != nullptr; };

    Vector shooter_start;
    std::uint16_t victim_tank = 0;
    std::uint32_t resting_since = 0;
    shell_test::Script script;
    // Made once the server has loaded the settings both programs share.
    script.add("both connect", 5, [&] {
        // One process holds one own version record: from here on the
        // handshakes run as the clients', which the server expects of them.
        own_version_ = VERSION_CLIENT;
        shooter = std::make_unique<end_to_end::Client>(clock);
        victim = std::make_unique<end_to_end::Client>(clock);
        return shooter->connect(std::uint16_t(port)) && victim->connect(std::uint16_t(port));
    });
    script.add("both join and load the level", 20,
               [&] { return shooter->isLevelLoaded() && victim->isLevelLoaded(); });
    script.add("both spawn", 20, [&] {
        static bool asked = false;
        if (!asked)
        {
            asked = true;
            // Deathmatch has one team; the stages pick opposite start positions.
            for (auto* c : {shooter.get(), victim.get()})
            {
                TeamChangeRequest team;
                team.team = 0;
                end_to_end::sendGameLogicRequest(*c, GCC_TEAM_CHANGE, team);
                RespawnRequest respawn;
                respawn.stage = c == shooter.get() ? 0 : 3;
                end_to_end::sendGameLogicRequest(*c, GCC_RESPAWN, respawn);
            }
        }
        if (!hasTank(*shooter) || !hasTank(*victim))
            return false;
        victim_tank = victim->vehicle()->getId();
        resting_since = clock.now();
        return true;
    });
    // A tank set down at its start drops and bounces, and a shot's recoil
    // rocks it: the turret holds whatever elevation the barrel had when the
    // rocking after the first shot ends. So each move starts from rest, and
    // the shooter fires only once it stands still, however long the machine
    // took between two steps.
    auto shooterRests = [&] {
        const Controllable* tank = shooter->vehicle();
        if (tank->getLinearVel().length() > 0.05f || tank->getAngularVel().length() > 0.05f)
            resting_since = clock.now();
        return clock.now() - resting_since >= 1000;
    };
    script.add("the shooter's tank comes to rest", 15, [&] {
        if (!shooterRests())
            return false;
        shooter_start = shooter->vehicle()->getPosition();
        return true;
    });
    script.add("the shooter drives forward", 15, [&] {
        shooter->keys().set("Accelerate", true);
        // Seen by the other client too, along the ground.
        auto* mirror = dynamic_cast<RigidBody*>(
            victim->manager().getGameState()->getGameObject(shooter->vehicle()->getId()));
        if (!mirror)
            return false;
        Vector moved = mirror->getPosition() - shooter_start;
        moved.y_ = 0.0f;
        if (moved.length() <= 2.0f)
            return false;
        shooter->keys().set("Accelerate", false);
        resting_since = clock.now();
        return true;
    });
    script.add("the shooter stops", 15, shooterRests);
    script.add("the shooter destroys the victim with its cannon", 25, [&] {
        shooter->keys().set("Fire Cannon", true);
        return record(*victim).count(GSC_KILL) > 0 && record(*shooter).count(GSC_KILL) > 0;
    });
    script.add("the victim respawns", 15, [&] {
        shooter->keys().set("Fire Cannon", false);
        static bool asked = false;
        if (!asked)
        {
            asked = true;
            RespawnRequest respawn;
            respawn.stage = 3;
            end_to_end::sendGameLogicRequest(*victim, GCC_RESPAWN, respawn);
        }
        return hasTank(*victim) && victim->vehicle()->getId() != victim_tank;
    });
    script.add("the match ends at its time limit", 40,
               [&] { return record(*shooter).count(GSC_MATCH_RESULT) > 0; });
    script.add("the rotation loads the next level", 10,
               [&] { return record(*shooter).levels.size() >= 2 && record(*victim).levels.size() >= 2; });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, runScript(args, clock, script));
    const float match_seconds =
        std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();

    EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
    ASSERT_TRUE(shooter && victim);

    for (end_to_end::Client* c : {shooter.get(), victim.get()})
    {
        SCOPED_TRACE(c == shooter.get() ? "shooter" : "victim");
        const ClientRecord& r = record(*c);
        // The kill by the splash cannon, the shooter named.
        ASSERT_FALSE(r.payloads(GSC_KILL).empty());
        Kill kill;
        kill.read(r.payloads(GSC_KILL).front());
        EXPECT_EQ(shooter->manager().getLocalPlayer()->getAddress(), kill.first);
        EXPECT_EQ(victim->manager().getLocalPlayer()->getAddress(), kill.second);
        EXPECT_EQ(std::uint32_t(KK_SPLASH_CANNON), kill.kind);
        // The shooter's score line with the kill.
        bool scored = false;
        for (udpeer::BitStream& payload : r.payloads(GSC_SCORE))
        {
            ScoreLine line;
            line.read(payload, 1);
            scored = scored ||
                     (line.player == kill.first && std::int16_t(line.fields[0]) == 2 && line.fields[1] == 1);
        }
        EXPECT_TRUE(scored);
        // One result: nobody has more points than the shooter.
        ASSERT_EQ(1u, r.count(GSC_MATCH_RESULT));
        WinnerPlayer result;
        result.read(r.payloads(GSC_MATCH_RESULT).front());
        EXPECT_EQ(kill.first, result.winner);
        ASSERT_GE(r.levels.size(), 2u);
        EXPECT_EQ("training_ground (Deathmatch)", r.levels[0]);
        EXPECT_EQ("training_ground (TeamDeathmatch)", r.levels[1]);
    }
    EXPECT_EQ(1u, log_.count("has won the match.\n")) << log_.text();
    EXPECT_TRUE(log_.contains("matches are played unranked")) << log_.text();
    // The match lasted its 30 seconds, not a 300-second step more.
    EXPECT_LT(match_seconds, 30.0f + 25.0f);
    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}

TEST_F(MatchEndToEndTest, EveryLevelOfTheDefaultRotationLoadsWithStartPositionsOnItsGround)
{
    GlobalParameters& params = GlobalParameters::instance();
    for (const char* file :
         {"config_server.xml", "config_common.xml", "data/config/teams.xml", "data/config/weapon_systems.xml",
          "data/config/tanks.xml", "data/config/upgrade_system.xml"})
        params.loadParameters(file);
    params.set<unsigned>("server.settings.listen_port", 0);
    const auto& rotation = *params.get<std::vector<std::vector<std::string>>>("server.settings.map_names");
    std::set<std::string> levels;
    std::set<std::string> modes;
    udpeer::Peer peer;
    peer.startup(4, 0);
    PuppetMasterServer server(&peer);
    for (const std::vector<std::string>& entry : rotation)
    {
        ASSERT_EQ(2u, entry.size());
        SCOPED_TRACE(entry[0] + " " + entry[1]);
        levels.insert(entry[0]);
        modes.insert(entry[1]);
        ASSERT_NO_THROW(server.loadMap(entry[0], entry[1]));
        auto* logic = dynamic_cast<GameLogicServerCommon*>(server.getGameLogic());
        ASSERT_NE(nullptr, logic);
        const std::vector<SpawnPos*> positions = logic->getSpawnPositions();
        EXPECT_GE(positions.size(), 4u);
        const terrain::TerrainData* terrain = server.getGameState()->getTerrainData();
        for (SpawnPos* position : positions)
        {
            const Vector at = position->getTransform().getTranslation();
            float height = 0.0f;
            Vector normal;
            terrain->getHeightAndNormal(at.x_, at.z_, height, normal);
            EXPECT_NEAR(height, at.y_, 1e-3f);
            EXPECT_FALSE(position->isOccupied());
        }
    }
    server.clearLevel();
    // Every mode with a level of its own in the rotation.
    EXPECT_GE(levels.size(), 4u);
    EXPECT_EQ(std::set<std::string>({"Deathmatch", "TeamDeathmatch", "Soccer", "Beaconstrike"}), modes);
    EXPECT_FALSE(log_.contains("ERROR")) << log_.text();
}

// A joined player sends, as fast as it can, game-mode commands of a type no
// mode knows, team changes naming another player and wrong remote-console
// passwords. Every complaint about it shares the bound on complaints per
// sender: the log grows by a few lines, not one per message, and the server
// goes on serving the other player, who joins a team and gets a tank.
TEST_F(MatchEndToEndTest, AJoinedPlayersJunkAndWrongRconPasswordsLeaveTheLogBoundedAndOthersServed)
{
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const std::vector<std::string> args = {
        "ombreld",
        "--server.settings.listen_port=" + std::to_string(port),
        "--server.settings.map_names=[[training_ground;TeamDeathmatch]]",
        "--server.puppet_master.rcon_passwd=flood-test",
    };
    ServerClock clock;
    std::unique_ptr<end_to_end::Client> flooder;
    std::unique_ptr<end_to_end::Client> player;
    std::size_t log_before = 0;
    unsigned sent = 0;
    auto flood = [&] {
        const udpeer::SystemAddress other = player->manager().getLocalPlayer()->getAddress();
        for (int i = 0; i < 40; ++i)
        {
            udpeer::BitStream junk;
            junk.write(std::uint32_t(0xDEADBEEF));
            network::CustomClientCmd(77, junk).send(&flooder->peer());

            TeamChangeRequest team;
            team.player = other;
            team.team = 1;
            udpeer::BitStream payload;
            team.write(payload);
            network::CustomClientCmd(GCC_TEAM_CHANGE, payload).send(&flooder->peer());

            network::RconCmd("passwd wrong").send(&flooder->peer());
            sent += 3;
        }
    };

    shell_test::Script script;
    script.add("both connect", 5, [&] {
        own_version_ = VERSION_CLIENT;
        flooder = std::make_unique<end_to_end::Client>(clock);
        player = std::make_unique<end_to_end::Client>(clock);
        return flooder->connect(std::uint16_t(port)) && player->connect(std::uint16_t(port));
    });
    script.add("both join and load the level", 20, [&] {
        const bool loaded = flooder->isLevelLoaded() && player->isLevelLoaded();
        if (loaded)
            log_before = log_.text().size();
        return loaded;
    });
    bool asked = false;
    script.add("the flood goes on while the other player joins a team and gets a tank", 25, [&] {
        flood();
        if (!asked)
        {
            asked = true;
            TeamChangeRequest team;
            team.team = 0;
            end_to_end::sendGameLogicRequest(*player, GCC_TEAM_CHANGE, team);
            RespawnRequest respawn;
            end_to_end::sendGameLogicRequest(*player, GCC_RESPAWN, respawn);
        }
        return dynamic_cast<Tank*>(player->vehicle()) != nullptr && sent >= 6000;
    });

    EXPECT_EQ(0, runScript(args, clock, script));
    EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
    const std::string during = serverLinesSince(log_.text(), log_before);
    // Thousands of messages, a handful of lines: within one interval of the
    // bound only the first complaint about the sender's address is written.
    EXPECT_GE(sent, 6000u);
    auto count = [&during](const std::string& piece) {
        std::size_t n = 0;
        for (std::size_t at = during.find(piece); at != std::string::npos; at = during.find(piece, at + 1))
            ++n;
        return n;
    };
    EXPECT_LE(count("Unknown game logic command type") + count("Dropping game logic command") +
                  count("rcon authorization failed") + count("too many failed attempts"),
              3u)
        << during;
    EXPECT_LT(during.size(), 4000u) << during;
}

// A joined player in beaconstrike sends, as fast as it can, respawns at a
// stage that does not exist, team changes back and forth and equipment
// changes. The server's log and standard output grow by a few lines, and a
// bystander hears of a handful of team and equipment changes, not thousands.
TEST_F(MatchEndToEndTest, RespawnTeamAndEquipmentFloodsLeaveTheLogAndABystanderBounded)
{
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const std::vector<std::string> args = {
        "ombreld",
        "--server.settings.listen_port=" + std::to_string(port),
        "--server.settings.map_names=[[relay_ridge;Beaconstrike]]",
    };
    ServerClock clock;
    std::unique_ptr<end_to_end::Client> flooder;
    std::unique_ptr<end_to_end::Client> bystander;
    auto record = [](end_to_end::Client& c) -> ClientRecord& { return records()[&c.manager()]; };
    std::size_t log_before = 0;
    std::size_t commands_before = 0;
    unsigned sent = 0;
    std::uint8_t team = 0;
    auto flood = [&] {
        for (int i = 0; i < 40; ++i)
        {
            RespawnRequest respawn;
            respawn.stage = 200;
            end_to_end::sendGameLogicRequest(*flooder, GCC_RESPAWN, respawn);
            team = std::uint8_t(1 - team);
            TeamChangeRequest change;
            change.team = team;
            end_to_end::sendGameLogicRequest(*flooder, GCC_TEAM_CHANGE, change);
            EquipmentRequest equipment;
            equipment.choices = {std::uint8_t(sent % 3), 0, 0, 0};
            end_to_end::sendGameLogicRequest(*flooder, GCC_EQUIPMENT, equipment);
            sent += 3;
        }
    };

    shell_test::Script script;
    script.add("both connect", 5, [&] {
        own_version_ = VERSION_CLIENT;
        flooder = std::make_unique<end_to_end::Client>(clock);
        bystander = std::make_unique<end_to_end::Client>(clock);
        return flooder->connect(std::uint16_t(port)) && bystander->connect(std::uint16_t(port));
    });
    script.add("both join and load the level", 30,
               [&] { return flooder->isLevelLoaded() && bystander->isLevelLoaded(); });
    bool joined = false;
    script.add("the flooder joins a team", 10, [&] {
        if (!joined)
        {
            joined = true;
            TeamChangeRequest change;
            change.team = team;
            end_to_end::sendGameLogicRequest(*flooder, GCC_TEAM_CHANGE, change);
        }
        if (record(*bystander).count(GSC_TEAM) == 0)
            return false;
        log_before = log_.text().size();
        commands_before = record(*bystander).commands.size();
        return true;
    });
    script.add("the flood", 30, [&] {
        flood();
        return sent >= 6000;
    });
    // The requests and what they caused are in order on one channel: once
    // the flooder has the answer to a last request, the server has handled
    // the flood; what it sent the bystander then has come once a command
    // the server sends every second has come twice more.
    std::size_t latencies = 0;
    bool marked = false;
    script.add("the server has handled the flood", 30, [&] {
        if (!marked)
        {
            marked = true;
            network::RconCmd("passwd marker").send(&flooder->peer());
        }
        latencies = record(*bystander).count(GSC_LATENCIES);
        return log_.contains("rcon: wrong password, authorization failed.");
    });
    script.add("what it sent the bystander has come", 10,
               [&] { return record(*bystander).count(GSC_LATENCIES) >= latencies + 2; });

    EXPECT_EQ(0, runScript(args, clock, script));
    EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
    ASSERT_TRUE(flooder && bystander);

    const std::string during = serverLinesSince(log_.text(), log_before);
    EXPECT_GE(sent, 6000u);
    EXPECT_LE(log_.count("Aborting spawn"), 3u) << during;
    EXPECT_LT(during.size(), 4000u) << during;

    // What the bystander got of the flood.
    std::map<std::uint8_t, std::size_t> counts;
    std::size_t bytes = 0;
    const auto& commands = record(*bystander).commands;
    for (std::size_t i = commands_before; i < commands.size(); ++i)
        if (commands[i].first == GSC_TEAM || commands[i].first == GSC_EQUIPMENT ||
            commands[i].first == GSC_KILL)
        {
            ++counts[commands[i].first];
            bytes += commands[i].second.size();
        }
    EXPECT_LE(counts[GSC_TEAM], 10u);
    EXPECT_LE(counts[GSC_EQUIPMENT], 10u);
    EXPECT_LT(bytes, 1000u);
}

namespace
{

// A copy of the shipped training ground under another name with one of its
// files broken: cut to a few bytes, empty, garbage or missing, or no folder.
enum class Breakage
{
    CUT,
    EMPTY,
    GARBAGE,
    MISSING_FILE,
    MISSING_FOLDER
};

void makeBrokenLevel(const std::string& name, const std::string& broken_file, Breakage breakage)
{
    const std::filesystem::path own = "data/levels/" + name;
    if (breakage == Breakage::MISSING_FOLDER)
        return;
    std::filesystem::create_directories(own);
    for (const auto& file : std::filesystem::directory_iterator("data/levels/training_ground"))
    {
        const std::string file_name = file.path().filename().string();
        if (file_name == broken_file && breakage == Breakage::MISSING_FILE)
            continue;
        if (file_name != broken_file)
        {
            std::filesystem::copy(file.path(), own / file_name, std::filesystem::copy_options::copy_symlinks);
            continue;
        }
        std::ifstream in(file.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (breakage == Breakage::CUT)
            bytes.resize(std::min<std::size_t>(bytes.size(), 100));
        else if (breakage == Breakage::EMPTY)
            bytes.clear();
        else
            bytes = "\x01\x02 this is not a level file \xff\xfe";
        std::ofstream(own / file_name, std::ios::binary) << bytes;
    }
}

// Before each case of a table: a fresh log and records, the case's broken
// level, and a free port (0 when there is none).
unsigned startCase(LogCapture& log, const char* level, const char* file, Breakage breakage)
{
    log.clear();
    records().clear();
    makeBrokenLevel(level, file, breakage);
    return unusedUdpPort();
}

// A player who joins the first level and stays, and a newcomer who joins
// whatever is played once the steps added between them are done.
struct StayingPlayer
{
    explicit StayingPlayer(unsigned server_port) : port(server_port) {}

    void addJoin(shell_test::Script& script)
    {
        script.add("connects", 5, [this] {
            own_version_ = VERSION_CLIENT;
            player = std::make_unique<end_to_end::Client>(clock);
            return player->connect(std::uint16_t(port));
        });
        script.add("joins the first level", 20, [this] { return player->isLevelLoaded(); });
    }
    void addNewcomer(shell_test::Script& script)
    {
        script.add("a newcomer joins", 20, [this] {
            if (!newcomer)
            {
                newcomer = std::make_unique<end_to_end::Client>(clock);
                if (!newcomer->connect(std::uint16_t(port)))
                    return false;
            }
            return newcomer->isLevelLoaded();
        });
    }
    static std::vector<std::string>& levels(end_to_end::Client& client)
    {
        return records()[&client.manager()].levels;
    }
    // The player is on level, as loaded.
    bool plays(const std::string& level) const
    {
        return !levels(*player).empty() && levels(*player).back() == level && player->isLevelLoaded();
    }

    unsigned port;
    ServerClock clock;
    std::unique_ptr<end_to_end::Client> player;
    std::unique_ptr<end_to_end::Client> newcomer;
};

} // namespace

// The first level of the rotation cannot be read: it is named once with the
// file and skipped, and a player joins the next one at once.
TEST_F(MatchEndToEndTest, ABrokenFirstLevelIsSkippedAndAPlayerJoinsTheNextOne)
{
    makeBrokenLevel("cut_hm", "terrain.hm", Breakage::CUT);
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const std::vector<std::string> args = {
        "ombreld",
        "--server.settings.listen_port=" + std::to_string(port),
        "--server.settings.map_names=[[cut_hm;Deathmatch];[training_ground;Deathmatch]]",
    };
    ServerClock clock;
    std::unique_ptr<end_to_end::Client> player;
    shell_test::Script script;
    script.add("connects", 5, [&] {
        own_version_ = VERSION_CLIENT;
        player = std::make_unique<end_to_end::Client>(clock);
        return player->connect(std::uint16_t(port));
    });
    script.add("joins and loads the next level", 20, [&] { return player->isLevelLoaded(); });

    EXPECT_EQ(0, runScript(args, clock, script));
    EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
    ASSERT_TRUE(player);
    EXPECT_EQ(std::vector<std::string>({"training_ground (Deathmatch)"}),
              records()[&player->manager()].levels);
    EXPECT_EQ(1u, log_.count("(cut_hm, Deathmatch) cannot be played and is skipped: ")) << log_.text();
    EXPECT_TRUE(log_.contains("cut_hm/terrain.hm")) << log_.text();
    EXPECT_FALSE(log_.contains("Rejecting player because no level is loaded")) << log_.text();
}

// A broken level later in the rotation, installed or not: the match before
// it ends, the rotation passes over it to the level after it without a word
// of it to the players, and the player who was in the game plays on there
// while a newcomer joins.
TEST_F(MatchEndToEndTest, ABrokenLaterLevelIsSkippedAndTheRotationGoesOnToTheNext)
{
    struct Case
    {
        const char* level;
        const char* file;
        Breakage breakage;
        const char* named; // what the reason names
    };
    const Case cases[] = {
        {"empty_objects", "objects.xml", Breakage::EMPTY, "empty_objects/objects.xml"},
        {"gone", "", Breakage::MISSING_FOLDER, "gone"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        const unsigned port = startCase(log_, c.level, c.file, c.breakage);
        ASSERT_NE(port, 0u);
        const std::vector<std::string> args = {
            "ombreld",
            "--server.settings.listen_port=" + std::to_string(port),
            std::string("--server.settings.map_names=[[training_ground;Deathmatch];[") + c.level +
                ";Deathmatch];[training_ground;TeamDeathmatch]]",
            "--server.settings.time_limit=2",
            "--server.logic.game_won_delay=1",
        };
        StayingPlayer p(port);
        shell_test::Script script;
        p.addJoin(script);
        script.add("the match ends and the rotation reaches the third level", 30,
                   [&] { return p.plays("training_ground (TeamDeathmatch)"); });
        p.addNewcomer(script);

        EXPECT_EQ(0, runScript(args, p.clock, script));
        EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
        ASSERT_TRUE(p.player && p.newcomer);
        EXPECT_EQ(
            std::vector<std::string>({"training_ground (Deathmatch)", "training_ground (TeamDeathmatch)"}),
            p.levels(*p.player));
        EXPECT_TRUE(p.player->endings.empty()) << p.player->endings.front();
        EXPECT_EQ(std::vector<std::string>({"training_ground (TeamDeathmatch)"}), p.levels(*p.newcomer));
        EXPECT_EQ(1u,
                  log_.count(std::string("(") + c.level + ", Deathmatch) cannot be played and is skipped: "))
            << log_.text();
        EXPECT_TRUE(log_.contains(c.named)) << log_.text();
        EXPECT_FALSE(log_.contains("Rejecting player because no level is loaded")) << log_.text();
    }
}

// An operator loads a level that cannot be played while a player plays:
// one whose file does not read is refused and the match goes on; one that
// fails only in its load leaves the rotation to go on at once. Either way
// the player stays, and a newcomer joins.
TEST_F(MatchEndToEndTest, LoadLevelOfABrokenLevelLeavesThePlayersServed)
{
    struct Case
    {
        const char* level;
        const char* file;
        Breakage breakage;
        const char* reply;        // how the console's answer starts
        const char* goes_on;      // what the answer says of the game
        const char* played_after; // the level the player is on after the command
    };
    const Case cases[] = {
        {"cut_hm", "terrain.hm", Breakage::CUT,
         "Level cut_hm cannot be loaded: ", "The current level goes on.", "training_ground (Deathmatch)"},
        {"no_hm", "terrain.hm", Breakage::MISSING_FILE,
         "Loading level no_hm failed: ", "The rotation goes on with crater.", "crater (TeamDeathmatch)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        const unsigned port = startCase(log_, c.level, c.file, c.breakage);
        ASSERT_NE(port, 0u);
        const std::vector<std::string> args = {
            "ombreld",
            "--server.settings.listen_port=" + std::to_string(port),
            "--server.settings.map_names=[[training_ground;Deathmatch];[crater;TeamDeathmatch]]",
        };
        StayingPlayer p(port);
        std::string reply;
        shell_test::Script script;
        p.addJoin(script);
        script.add("the operator loads the broken level", 1, [&] {
            reply = Console::instance().executeCommand(std::string("loadLevel ") + c.level + " Deathmatch");
            return true;
        });
        script.add("the player plays on", 20, [&] { return p.plays(c.played_after); });
        p.addNewcomer(script);

        EXPECT_EQ(0, runScript(args, p.clock, script));
        EXPECT_TRUE(script.finished()) << "failed at: " << script.failedStep() << "\n" << log_.text();
        ASSERT_TRUE(p.player && p.newcomer);
        EXPECT_EQ(0u, reply.rfind(c.reply, 0)) << reply;
        EXPECT_NE(std::string::npos, reply.find(c.goes_on)) << reply;
        EXPECT_NE(std::string::npos, reply.find("data/levels/" + std::string(c.level) + "/")) << reply;
        EXPECT_TRUE(p.player->endings.empty()) << p.player->endings.front();
        for (const std::string& level : p.levels(*p.player))
            EXPECT_EQ(std::string::npos, level.find(c.level)) << "the player was never told of it";
        EXPECT_EQ(std::vector<std::string>({c.played_after}), p.levels(*p.newcomer));
        EXPECT_FALSE(log_.contains("Rejecting player because no level is loaded")) << log_.text();
    }
}

// None of the levels can be read: ombreld names each with its file and
// reason and stops with an error status instead of refusing every player.
TEST_F(MatchEndToEndTest, ARotationOfBrokenLevelsStopsTheServerWithAnErrorStatus)
{
    struct Case
    {
        const char* level;
        const char* file;
        Breakage breakage;
        const char* named; // what the reason names
    };
    const Case cases[] = {
        {"cut_hm", "terrain.hm", Breakage::CUT, "cut_hm/terrain.hm"},
        {"empty_hm", "terrain.hm", Breakage::EMPTY, "empty_hm/terrain.hm"},
        {"garbage_objects", "objects.xml", Breakage::GARBAGE, "garbage_objects/objects.xml"},
        {"gone", "", Breakage::MISSING_FOLDER, "gone"},
    };
    std::string map_names;
    for (const Case& c : cases)
    {
        makeBrokenLevel(c.level, c.file, c.breakage);
        map_names += std::string(map_names.empty() ? "" : ";") + "[" + c.level + ";Deathmatch]";
    }
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);
    const std::vector<std::string> args = {
        "ombreld",
        "--server.settings.listen_port=" + std::to_string(port),
        "--server.settings.map_names=[" + map_names + "]",
    };
    // The server must stop by itself; the script only bounds the wait.
    const auto started = std::chrono::steady_clock::now();
    auto frame = [&] { return std::chrono::steady_clock::now() - started < std::chrono::seconds(60); };
    EXPECT_EQ(1, shell_test::runServerOnRealTime(args, frame, "MatchEndToEndTest::wait"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        const std::string line =
            std::string("(") + c.level + ", Deathmatch) cannot be played and is skipped: ";
        EXPECT_EQ(1u, log_.count(line)) << log_.text();
        const std::size_t at = log_.text().find(line);
        ASSERT_NE(std::string::npos, at);
        // The reason's context lines are indented with tabs.
        std::size_t end = log_.text().find('\n', at);
        while (end != std::string::npos && end + 1 < log_.text().size() && log_.text()[end + 1] == '\t')
            end = log_.text().find('\n', end + 1);
        const std::string reason = log_.text().substr(at, end == std::string::npos ? end : end - at);
        EXPECT_NE(std::string::npos, reason.find(c.named)) << reason;
    }
    EXPECT_EQ(1u, log_.count("No level of the rotation can be loaded; the server stops.")) << log_.text();
}
