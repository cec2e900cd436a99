#pragma once

// A game server (NetworkServer on 127.0.0.1, a port the kernel hands out)
// running a shipped level with the program's configuration and generated
// data, linked into a working folder of the test's own, and one hand-stepped
// clock for it and the game clients (end_to_end::Client) that join it.
// Needs the targets generated_data, game_test_support and
// orvane_test_support.
//
// A test registers its client classes in its SetUp after this SetUp, then
// calls startServer; its TearDown drops its clients before this TearDown.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "EndToEndTestSupport.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "physics/OdeModelLoader.h"
#include "LogCapture.h"
#include "NameOnlyClientLogic.h"
#include "ProgramDataSupport.h"
#include "network/VersionInfo.h"
#include "tanks/Tank.h"

// A client's game mode reduced to what a scripted client needs: the level's
// name and the server's collision categories on every body that arrives.
class ShippedLevelClientLogic : public NameOnlyClientLogic
{
public:
    void onGameObjectAdded(GameObject* object) override { program_data::prepareClientBody(object); }
};

class ShippedLevelServer : public InTemporaryFolder
{
protected:
    // The program's data and settings in the working folder, and the
    // settings of the clients that will join as player_name.
    void enterProgramData(const std::string& player_name)
    {
        InTemporaryFolder::SetUp();
        const char* source = std::getenv("OMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "run through ctest";
        source_ = source;
        end_to_end::linkProgramData(source_);
        ASSERT_TRUE(program_data::loadServerParameters(source_));
        GlobalParameters::instance().set<unsigned>("server.settings.listen_port", 0);
        end_to_end::setClientParameters(player_name);
        saved_version_ = own_version_;
        own_version_ = VERSION_CLIENT;
        version_changed_ = true;
    }

    // Starts the server and loads the level in the mode.
    void startServer(const std::string& level, const std::string& mode)
    {
        ASSERT_TRUE(std::filesystem::exists(source_ / "data/levels" / level / "terrain.hm"))
            << "build the target generated_data first";
        server_ = std::make_unique<NetworkServer>();
        server_->getInterface()->setClock(clock_.function());
        server_->start();
        pm().loadMap(level, mode);
    }

    void TearDown() override
    {
        if (server_)
            pm().clearLevel();
        server_.reset();
        Tank::setTerrainData(nullptr);
        // The shipped models are not those of the next test's folder.
        physics::OdeModelLoader::instance().forgetModels();
        if (version_changed_)
            own_version_ = saved_version_;
        InTemporaryFolder::TearDown();
    }

    // Milliseconds of the clock per scheduler update.
    static constexpr unsigned STEP_MS = 2;

    void run(unsigned ms)
    {
        for (unsigned i = 0; i < ms; i += STEP_MS)
        {
            clock_.advance(STEP_MS);
            Scheduler::instance().update(0.001f * STEP_MS);
        }
    }
    bool runUntil(const std::function<bool()>& done, unsigned limit_ms)
    {
        for (unsigned i = 0; i < limit_ms; i += STEP_MS)
        {
            if (done())
                return true;
            run(STEP_MS);
        }
        return done();
    }

    PuppetMasterServer& pm() { return *server_->getPuppetMaster(); }
    std::uint16_t port() const { return server_->getInterface()->getInternalAddress().port; }

    Tank* serverTank(end_to_end::Client& client)
    {
        ServerPlayer* player = pm().getPlayer(client.manager().getLocalPlayer()->getAddress());
        return player ? dynamic_cast<Tank*>(player->getControllable()) : nullptr;
    }

    LogCapture log_;
    end_to_end::SharedClock clock_;
    std::unique_ptr<NetworkServer> server_;

private:
    std::filesystem::path source_;
    VersionInfo saved_version_;
    bool version_changed_ = false;
};
