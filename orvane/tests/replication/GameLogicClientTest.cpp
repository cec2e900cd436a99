#include <gtest/gtest.h>

#include <memory>

#include "Exception.h"
#include "logic/GameLogicClient.h"
#include "players/Player.h"
#include "players/PlayerInput.h"
#include "Scheduler.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"
#include "udpeer/SystemAddress.h"

namespace
{

// A mode that implements only what it must, and runs one periodic task from
// the level load on, as real modes do.
class TaskMode : public GameLogicClient
{
public:
    bool handleInput(PlayerInput*) override { return false; }
    Matrix getCameraTransform() override { return Matrix(); }
    const std::string& getLevelName() const override { return level_; }

    void loadLevel(const std::string& level_name) override
    {
        level_ = level_name;
        scheduler->addTask([this](float) { ++*runs; }, 0.1f, "TaskMode::count", tasks_);
    }

    PuppetMasterClient* getPuppetMaster() const { return puppet_master_; }

    static Scheduler* scheduler;
    static int* runs;

private:
    std::string level_;
};

Scheduler* TaskMode::scheduler = nullptr;
int* TaskMode::runs = nullptr;

const dyn_class_loading::ClassRegistrar<GameLogicClient, TaskMode> registrar("GameLogicClientTaskMode");

class GameLogicClientTest : public ::testing::Test
{
protected:
    GameLogicClientTest()
    {
        TaskMode::scheduler = &scheduler;
        TaskMode::runs = &runs;
    }
    ~GameLogicClientTest() override
    {
        TaskMode::scheduler = nullptr;
        TaskMode::runs = nullptr;
    }
    std::unique_ptr<GameLogicClient> create(const std::string& mode)
    {
        return std::unique_ptr<GameLogicClient>(
            dyn_class_loading::ClassLoader<GameLogicClient>::instance().create("GameLogicClient" + mode));
    }

    Scheduler scheduler;
    int runs = 0;
};

// A mode that leaves the optional operations alone gets the empty base
// behaviour; the pointer handed over first is the one it keeps.
TEST_F(GameLogicClientTest, BaseOperationsDoNothing)
{
    auto logic = create("TaskMode");
    auto* const fake_manager = reinterpret_cast<PuppetMasterClient*>(0x1000);
    EXPECT_EQ(static_cast<TaskMode*>(logic.get())->getPuppetMaster(), nullptr);
    logic->setPuppetMaster(fake_manager);

    Player player(udpeer::SystemAddress(0x0100007F, 4000));
    udpeer::BitStream payload;
    payload.write(std::uint32_t(7));
    logic->addPlayer(&player);
    logic->onPlayerNameChanged(&player);
    logic->onControllableChanged(&player, nullptr);
    logic->onGameObjectReplaced(nullptr, {});
    logic->onGameObjectAdded(nullptr);
    logic->onRequestReady();
    logic->executeCustomCommand(3, payload);
    logic->removePlayer(player.getAddress());

    EXPECT_EQ(static_cast<TaskMode*>(logic.get())->getPuppetMaster(), fake_manager);
    EXPECT_EQ(payload.getReadOffset(), 0u);
    EXPECT_TRUE(logic->getLevelName().empty());
}

// The tasks of a level end with its game logic, also when the logic is
// replaced because the next level arrived.
TEST_F(GameLogicClientTest, TasksEndWithTheGameLogic)
{
    auto logic = create("TaskMode");
    logic->loadLevel("arena");
    scheduler.update(0.1f);
    EXPECT_EQ(runs, 1);

    logic = create("TaskMode"); // the next level load replaces it
    scheduler.update(0.1f);
    EXPECT_EQ(runs, 1);

    logic->loadLevel("canyon");
    scheduler.update(0.1f);
    EXPECT_EQ(runs, 2);

    logic.reset(); // a reset deletes it
    scheduler.update(0.1f);
    EXPECT_EQ(runs, 2);
}

TEST_F(GameLogicClientTest, UnknownModeIsNotCreated) { EXPECT_THROW(create("NoSuchMode"), Exception); }

} // namespace
