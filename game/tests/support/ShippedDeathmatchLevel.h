#pragma once

// Fixture of tests on the shipped level "training_ground" with its generated
// terrain, loaded by the server's replication manager with the deathmatch
// rules, in the source tree where the programs run, with the settings files
// the dedicated server loads. No network: the tests step the scheduler and
// the physics by hand.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "objects/GameState.h"
#include "LogCapture.h"
#include "ProgramDataSupport.h"
#include "SavedGlobalParameters.h"
#include "replication/PuppetMasterServer.h"
#include "Scheduler.h"
#include "rules/GameLogicServerCommon.h"
#include "tanks/Tank.h"
#include "terrain/TerrainData.h"
#include "udpeer/Peer.h"

class ShippedDeathmatchLevel : public ::testing::Test
{
protected:
    static constexpr float DT = 1.0f / 60.0f;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            program_data::enterSourceTree(previous_, "data/levels/training_ground/terrain.hm"));
        ASSERT_NO_FATAL_FAILURE(program_data::useServerProgramSettings());

        ASSERT_TRUE(peer_.startup(8, 0, "127.0.0.1"));
        pm_ = std::make_unique<PuppetMasterServer>(&peer_);
        pm_->loadMap("training_ground", "Deathmatch");
        logic_ = dynamic_cast<GameLogicServerCommon*>(pm_->getGameLogic());
        ASSERT_NE(logic_, nullptr);
        terrain_ = pm_->getGameState()->getTerrainData();
        ASSERT_NE(terrain_, nullptr);
    }

    void TearDown() override
    {
        if (pm_)
            pm_->clearLevel();
        pm_.reset();
        Tank::setTerrainData(nullptr);
        std::filesystem::current_path(previous_);
    }

    // Steps of DT of the scheduler and the server.
    void step(unsigned count = 1)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            Scheduler::instance().update(DT);
            pm_->frameMove(DT);
        }
    }

    // First, so that the program's settings loaded in SetUp go last.
    const SavedGlobalParameters saved_parameters_;
    std::filesystem::path previous_;
    LogCapture log_;
    udpeer::Peer peer_;
    std::unique_ptr<PuppetMasterServer> pm_;
    GameLogicServerCommon* logic_ = nullptr;
    const terrain::TerrainData* terrain_ = nullptr;
};
