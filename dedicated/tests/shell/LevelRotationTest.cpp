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

class LevelRotationTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        InTemporaryFolder::SetUp();
        shell_test::loadServerConfiguration();
        shell_test::registerShellTestLogic();
        GlobalParameters::instance().set<float>("server.logic.game_won_delay", 5.0f);
        server_ = std::make_unique<NetworkServer>();
        rotation_ = std::make_unique<LevelRotation>(&pm());
        rotation_->registerObservers();
    }
    void TearDown() override
    {
        rotation_.reset();
        server_.reset();
        InTemporaryFolder::TearDown();
    }

    PuppetMasterServer& pm() { return *server_->getPuppetMaster(); }
    static void setLevels(const Levels& levels)
    {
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

    for (int i = 0; i < 4; ++i)
        playOut();
    EXPECT_EQ(std::vector<std::string>({"l0", "l1", "l2", "l0", "l1"}), loaded());
    EXPECT_EQ(2u, rotation_->getNextLevelIndex());
    EXPECT_FALSE(rotation_->isLevelChangePending());
}

TEST_F(LevelRotationTest, AnEntryThatIsNotAPairIsNeverLoadedAndTheRotationWaitsOnIt)
{
    for (const std::vector<std::string>& bad : Levels{{"alone"}, {"a", "ShellTest", "extra"}, {}})
    {
        SCOPED_TRACE(::testing::PrintToString(bad));
        log_.clear();
        shell_test::registerShellTestLogic();
        setLevels({{"first", "ShellTest"}, bad, {"third", "ShellTest"}});
        rotation_ = std::make_unique<LevelRotation>(&pm());
        rotation_->registerObservers();

        rotation_->loadNextLevel();
        playOut();
        playOut();
        // The scheduler logged the failure with the event's name; the level stays.
        EXPECT_EQ(2u, log_.count("ERROR : loadNextLevel ->")) << log_.text();
        EXPECT_EQ(2u, log_.count("Invalid level list")) << log_.text();
        EXPECT_EQ("first", pm().getLevelName());
        EXPECT_EQ(1u, rotation_->getNextLevelIndex());

        // Once the list is mended the rotation goes on from there.
        setLevels({{"first", "ShellTest"}, {"second", "ShellTest"}, {"third", "ShellTest"}});
        playOut();
        EXPECT_EQ(std::vector<std::string>({"first", "second"}), loaded());
    }
}

TEST_F(LevelRotationTest, LevelsThatCannotBeLoadedKeepThePositionAndSayWhy)
{
    struct Case
    {
        Levels levels;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Level list is empty"},
        // No such mode in this server: the level played so far stays.
        {{{"arena", "Deathmatch"}},
         "Game mode \"Deathmatch\" of level \"arena\" is not available in this server"},
        {{{"broken", "ShellTest"}}, "level broken is broken"},
        {{{"../escape", "ShellTest"}}, "invalid level name"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        setLevels(c.levels);
        const std::string message = thrownMessage([&] { pm().fireLogonResult(0, 0); });
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
        EXPECT_EQ(0u, rotation_->getNextLevelIndex());
    }

    setLevels({{"kept", "ShellTest"}, {"arena", "Deathmatch"}});
    rotation_->loadNextLevel();
    EXPECT_NE(std::string::npos, thrownMessage([&] { rotation_->loadNextLevel(); }).find("not available"));
    EXPECT_EQ("kept", pm().getLevelName());
    ASSERT_NE(nullptr, pm().getGameLogic());
    EXPECT_EQ(1u, rotation_->getNextLevelIndex());
}

TEST_F(LevelRotationTest, ALevelLoadedFromTheConsoleCancelsThePendingChange)
{
    writeText("data/levels/elsewhere/objects.xml", "<level/>");
    setLevels({{"l0", "ShellTest"}, {"l1", "ShellTest"}});
    pm().fireLogonResult(0, 0);
    matchOver();
    EXPECT_TRUE(rotation_->isLevelChangePending());

    const std::string reply = Console::instance().executeCommand("loadLevel elsewhere ShellTest");
    EXPECT_EQ("Loaded level elsewhere", reply);
    EXPECT_FALSE(rotation_->isLevelChangePending());
    Scheduler::instance().update(10.0f);
    EXPECT_EQ(std::vector<std::string>({"l0", "elsewhere"}), loaded());

    // The rotation goes on where it was at the end of that match.
    playOut();
    EXPECT_EQ(std::vector<std::string>({"l0", "elsewhere", "l1"}), loaded());
}

TEST_F(LevelRotationTest, QuittingWhileAChangeIsPendingRemovesItAndTheObservers)
{
    setLevels({{"l0", "ShellTest"}, {"l1", "ShellTest"}});
    const std::size_t observers_before = pm().getNumObservers();
    pm().fireLogonResult(0, 0);
    matchOver();
    EXPECT_TRUE(rotation_->isLevelChangePending());

    rotation_.reset();
    EXPECT_EQ(observers_before - 3, pm().getNumObservers());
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
    EXPECT_EQ(2u, rotation_->getNextLevelIndex());

    setLevels({{"m0", "ShellTest"}, {"m1", "ShellTest"}});
    playOut();
    EXPECT_EQ(std::vector<std::string>({"l0", "l1", "m0"}), loaded());
    EXPECT_EQ(1u, rotation_->getNextLevelIndex());
}
