/*
 * Drives LevelRotation through the events it reacts to and compares the levels recorded by
 * ShellTestLogic with the expected order. A logon result loads the first playable entry.
 * PMSE_MATCH_DONE starts a wait of game_won_delay, which Scheduler updates run down with simulated
 * seconds. The level list lives in GlobalParameters, so a test can swap it between two loads, and
 * LogCapture shows which entries were reported as unplayable and how often.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "rules/LevelRotation.h"
#include "LogCapture.h"
#include "server/NetworkServer.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"
#include "ThrownMessage.h"

using shell_test::ShellTestLogic;

namespace
{

using Levels = std::vector<std::vector<std::string>>;

// Hands each test a running server and a rotation that already observes its puppet master but has
// loaded nothing yet.
class LevelRotationTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        shell_test::loadServerConfiguration();
        shell_test::registerShellTestLogic();
        // The steps in playOut depend on this value: 4.9 stays below 5.0, and 4.9 + 0.2 = 5.1 goes
        // past it.
        GlobalParameters::instance().set<float>("server.logic.game_won_delay", 5.0f);
        server_ = std::make_unique<NetworkServer>();
        rotation_ = std::make_unique<LevelRotation>(&pm());
        rotation_->registerObservers();
    }
    void TearDown() override
    {
        // The rotation was given a pointer to the server's puppet master and takes its observers
        // off it when destroyed, so it has to go before the server.
        rotation_.reset();
        server_.reset();
        InTemporaryFolder::TearDown();
    }

    PuppetMasterServer& pm() { return *server_->getPuppetMaster(); }
    static void setLevels(const Levels& levels)
    {
        // A list set here takes effect at the next load, even for a rotation that already exists;
        // several tests change it in mid-run.
        GlobalParameters::instance().set<Levels>("server.settings.map_names", levels);
    }
    static const std::vector<std::string>& loaded() { return ShellTestLogic::loaded(); }

    void matchOver() { pm().fireEvent(PMSE_MATCH_DONE); }
    // A match ends and the whole delay passes; the load happens only at its end.
    void playOut()
    {
        matchOver();
        const std::size_t before = loaded().size();
        Scheduler::instance().update(4.9f);
        EXPECT_EQ(before, loaded().size()) << "loaded before the delay was over";
        Scheduler::instance().update(0.2f);
    }

    LogCapture log_;
    std::unique_ptr<NetworkServer> server_;
    std::unique_ptr<LevelRotation> rotation_;
};

} // namespace

TEST_F(LevelRotationTest, TheLogonLoadsTheFirstLevelAndEachMatchEndTheNextWrappingAround)
{
    setLevels({{"l0", "ShellTest"}, {"l1", "ShellTest"}, {"l2", "ShellTest"}});
    pm().fireLogonResult(0, 0);
    EXPECT_EQ(std::vector<std::string>({"l0"}), loaded());
    EXPECT_EQ("l0", pm().getLevelName());
    EXPECT_EQ("ShellTest", pm().getGameType());

    // The logon leaves the next index at 1. The four match ends then load entries 1, 2, 0 and 1,
    // which leaves it at 2.
    for (int i = 0; i < 4; ++i)
        playOut();
    EXPECT_EQ(std::vector<std::string>({"l0", "l1", "l2", "l0", "l1"}), loaded());
    EXPECT_EQ(2u, rotation_->getNextLevelIndex());
    EXPECT_FALSE(rotation_->isLevelChangePending());
}

// Whatever makes an entry unplayable, the rotation plays the others around
// it and says why once, however often it comes round again.
TEST_F(LevelRotationTest, AnEntryThatCannotBePlayedIsLoggedOnceAndSkippedWhereverItStands)
{
    struct Case
    {
        std::vector<std::string> entry;
        std::string reason;
    };
    // A playable entry has exactly two strings, level and game mode. One, three or no strings give
    // the same reason; the other cases have the right shape and fail on their content.
    const Case cases[] = {
        {{"broken", "ShellTest"}, "level broken is broken"},
        {{"alone"}, "Invalid level list"},
        {{"a", "ShellTest", "extra"}, "Invalid level list"},
        {{}, "Invalid level list"},
        // No such mode in this server.
        {{"arena", "Deathmatch"},
         "Game mode \"Deathmatch\" of level \"arena\" is not available in this server"},
        {{"../escape", "ShellTest"}, "invalid level name"},
    };
    for (const Case& c : cases)
        for (std::size_t position : {0u, 1u})
        {
            SCOPED_TRACE(c.reason + " at entry " + std::to_string(position));
            // Six cases at two positions make twelve runs on one fixture. The counts below are
            // meant per run, so the log has to start empty each time.
            log_.clear();
            shell_test::registerShellTestLogic();
            Levels levels = {{"l0", "ShellTest"}, {"l1", "ShellTest"}, {"l2", "ShellTest"}};
            levels[position] = c.entry;
            setLevels(levels);
            // A new rotation starts at index 0 and remembers no logged entries. The assignment
            // destroys the old one, and with it its observers, before the new one registers;
            // otherwise two rotations would answer each event.
            rotation_ = std::make_unique<LevelRotation>(&pm());
            rotation_->registerObservers();

            pm().fireLogonResult(0, 0);
            for (int i = 0; i < 3; ++i)
                playOut();
            // One load comes from the logon and three from match ends. With entry 0 bad the logon
            // already moves on to l1, and the wrap after l2 skips entry 0 again.
            const std::vector<std::string> expected = position == 0
                                                          ? std::vector<std::string>{"l1", "l2", "l1", "l2"}
                                                          : std::vector<std::string>{"l0", "l2", "l0", "l2"};
            EXPECT_EQ(expected, loaded());
            // The bad entry is passed twice in each run, so a count of one proves that the second
            // pass stays silent. At position 1, for example, the first and the third match end
            // both run into it.
            EXPECT_EQ(1u, log_.count("cannot be played and is skipped")) << log_.text();
            EXPECT_EQ(1u, log_.count(c.reason)) << log_.text();
            // The log counts entries from one: position 0 appears as "Level list entry 1 (".
            EXPECT_EQ(1u, log_.count("Level list entry " + std::to_string(position + 1) + " ("))
                << log_.text();
            EXPECT_FALSE(log_.contains("loadNextLevel ->")) << log_.text();
            ASSERT_NE(nullptr, pm().getGameLogic());
        }
}

TEST_F(LevelRotationTest, EachUnplayableEntryIsLoggedOnceHoweverOftenTheRotationPassesIt)
{
    // With only one playable entry, each match end passes the broken one and comes back to l0.
    setLevels({{"l0", "ShellTest"}, {"broken", "ShellTest"}});
    pm().fireLogonResult(0, 0);
    playOut();
    playOut();
    EXPECT_EQ(1u, log_.count("level broken is broken")) << log_.text();

    // Another entry is news to the operator; the first one is still known.
    setLevels({{"l0", "ShellTest"}, {"broken", "Deathmatch"}});
    // The position is the same as before but the mode differs, so this counts as a new entry: what
    // is remembered is the content of an entry, not its index.
    playOut();
    setLevels({{"l0", "ShellTest"}, {"broken", "ShellTest"}});
    playOut();
    EXPECT_EQ(1u, log_.count("level broken is broken")) << log_.text();
    EXPECT_EQ(1u, log_.count("(broken, Deathmatch) cannot be played")) << log_.text();
    EXPECT_EQ(std::vector<std::string>({"l0", "l0", "l0", "l0", "l0"}), loaded());
}

// The dedicated server stops on this rather than refuse every player for
// as long as it runs; without a handler (the client's integrated server)
// the error reaches whoever asked for the level, with the last reason.
TEST_F(LevelRotationTest, WhenNoEntryCanBePlayedTheHandlerIsToldAndNothingIsLoaded)
{
    // The empty list has a message of its own, because there is no entry whose reason could be
    // given.
    const Levels unplayable[] = {
        {},
        {{"broken", "ShellTest"}},
        {{"broken", "ShellTest"}, {"alone"}, {"arena", "Deathmatch"}},
    };
    for (const Levels& levels : unplayable)
    {
        SCOPED_TRACE(::testing::PrintToString(levels));
        log_.clear();
        setLevels(levels);
        rotation_ = std::make_unique<LevelRotation>(&pm());
        rotation_->registerObservers();
        // The fresh rotation has no handler yet, so the error comes out of the direct call. Its
        // text is kept to compare with what the handler is told later.
        const std::string last = thrownMessage([&] { rotation_->loadNextLevel(); });
        EXPECT_NE(std::string::npos, last.find(levels.empty() ? "Level list is empty"
                                                              : "No level of the rotation can be loaded"))
            << last;
        // A failed search leaves the position where it was.
        EXPECT_EQ(0u, rotation_->getNextLevelIndex());

        std::vector<std::string> told;
        rotation_->setNoLevelHandler([&told](const std::string& reason) { told.push_back(reason); });
        // This is the second attempt on the same list. The rotation already knows the entries, so
        // the three-entry list still gives three log lines, not six.
        pm().fireLogonResult(0, 0);
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ(last, told[0]);
        EXPECT_EQ(nullptr, pm().getGameLogic());
        EXPECT_TRUE(loaded().empty());
        // Every entry was logged, each once.
        EXPECT_EQ(levels.size(), log_.count("cannot be played and is skipped")) << log_.text();
        EXPECT_FALSE(log_.contains("ERROR : loadNextLevel")) << log_.text();
    }

    // A level that stops loading in the middle of the rotation: the match
    // end's event tells the handler too.
    setLevels({{"l0", "ShellTest"}});
    std::vector<std::string> told;
    // The handler set in the loop refers to a vector that has since gone out of scope, so it has
    // to be replaced before the next event fires.
    rotation_->setNoLevelHandler([&told](const std::string& reason) { told.push_back(reason); });
    pm().fireLogonResult(0, 0);
    setLevels({{"broken", "ShellTest"}});
    matchOver();
    Scheduler::instance().update(5.1f);
    ASSERT_EQ(1u, told.size());
    // This rotation logged the same entry in the last pass of the loop. The reason still reaches
    // the handler, although the log line is not repeated.
    EXPECT_NE(std::string::npos, told[0].find("level broken is broken")) << told[0];
}

TEST_F(LevelRotationTest, ALevelLoadedFromTheConsoleCancelsThePendingChange)
{
    // The level is not part of the rotation, so the console command needs its file in the
    // temporary folder.
    writeText("data/levels/elsewhere/objects.xml", "<level><Properties/></level>");
    setLevels({{"l0", "ShellTest"}, {"l1", "ShellTest"}});
    pm().fireLogonResult(0, 0);
    matchOver();
    EXPECT_TRUE(rotation_->isLevelChangePending());

    const std::string reply = Console::instance().executeCommand("loadLevel elsewhere ShellTest");
    EXPECT_EQ("Loaded level elsewhere", reply);
    EXPECT_FALSE(rotation_->isLevelChangePending());
    // Twice the delay passes; a change that was still pending would add l1 here.
    Scheduler::instance().update(10.0f);
    EXPECT_EQ(std::vector<std::string>({"l0", "elsewhere"}), loaded());

    // The rotation goes on where it was at the end of that match.
    playOut();
    // The console load did not move the position: it was 1 after l0, so the next match end loads
    // l1.
    EXPECT_EQ(std::vector<std::string>({"l0", "elsewhere", "l1"}), loaded());
}

TEST_F(LevelRotationTest, QuittingWhileAChangeIsPendingRemovesItAndTheObservers)
{
    setLevels({{"l0", "ShellTest"}, {"l1", "ShellTest"}});
    // Taken after SetUp, so the count includes the rotation's own four observers, which have to be
    // gone after the reset.
    const std::size_t observers_before = pm().getNumObservers();
    pm().fireLogonResult(0, 0);
    matchOver();
    EXPECT_TRUE(rotation_->isLevelChangePending());

    rotation_.reset();
    EXPECT_EQ(observers_before - 4, pm().getNumObservers());
    // Tries each way a load could still happen: first the pending delay, then a match end and a
    // logon result.
    Scheduler::instance().update(10.0f);
    matchOver();
    pm().fireLogonResult(0, 0);
    EXPECT_EQ(std::vector<std::string>({"l0"}), loaded());
}

TEST_F(LevelRotationTest, APositionPastAShortenedListStartsAgainAtTheFirstEntry)
{
    setLevels({{"l0", "ShellTest"}, {"l1", "ShellTest"}, {"l2", "ShellTest"}});
    pm().fireLogonResult(0, 0);
    playOut();
    // Index 2 is valid for three entries but lies just past the end of the two-entry list set
    // next.
    EXPECT_EQ(2u, rotation_->getNextLevelIndex());

    setLevels({{"m0", "ShellTest"}, {"m1", "ShellTest"}});
    playOut();
    EXPECT_EQ(std::vector<std::string>({"l0", "l1", "m0"}), loaded());
    // The restart loaded m0 at index 0, so the position moves on from there to 1.
    EXPECT_EQ(1u, rotation_->getNextLevelIndex());
}
