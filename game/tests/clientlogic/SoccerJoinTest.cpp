// A game client joins a soccer match on the shipped pitch that bots are
// already playing: the game server (a ShippedLevelServer) and the client with
// its own soccer rules and client weapons in one process, on one
// hand-stepped clock. The client's weapons see the soccer tank's model
// through a stand-in that has the tracer of the tractor beam only, as the
// model has.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EndToEndTestSupport.h"
#include "KeepRegisteredClass.h"
#include "ShippedLevelServer.h"
#include "modes/GameLogicClientCommon.h"
#include "modes/GameLogicClientSoccer.h"
#include "players/RemotePlayer.h"
#include "players/ServerPlayer.h"
#include "rules/GameLogicServerSoccer.h"
#include "rules/PlayerScore.h"
#include "rules/SoccerBall.h"
#include "tanks/Tank.h"
#include "visuals/WeaponEffects.h"
#include "weapons/BoostClient.h"
#include "weapons/BoostServer.h"
#include "weapons/InstantHitWeaponClient.h"
#include "weapons/InstantHitWeaponServer.h"
#include "weapons/MissileLauncherClient.h"
#include "weapons/ShieldClient.h"
#include "weapons/ShieldServer.h"
#include "weapons/TankCannonClient.h"
#include "weapons/TankCannonServer.h"
#include "weapons/TankMineDispenserClient.h"
#include "weapons/WeaponSystem.h"
#include "weapons/WeaponSystemClient.h"
#include "weapons/WeaponSystemServer.h"

namespace
{

// The soccer tank's model as the client's weapons see it: it has the
// tracer of the tractor beam and none of the machine gun, flamethrower or
// laser. As in the client program, a tank has its visual once it is in the
// client's game state: the weapons it is made with look for their tracers
// after that.
class SoccerTankEffects : public WeaponEffects
{
public:
    explicit SoccerTankEffects(std::function<bool(const Tank&)> shown) : shown_(std::move(shown)) {}

    class Emitter : public TracerEmitter
    {
    public:
        float getMeanSpeed() const override { return 40.0f; }
        void setParticleLifetime(float) override {}
    };

    bool hasVisual(const Tank& tank) const override { return shown_(tank); }
    bool isOwnView(const Tank&) const override { return false; }
    void playFireEffect(Tank&, const std::string&) override {}
    void playSound(Tank&, const std::string&) override {}
    void setFiringEffects(Tank&, const std::string&, bool) override {}
    void setBoostEffect(Tank&, bool) override {}
    std::unique_ptr<LoopingSound> startLoopingSound(Tank&, const std::string&, float) override
    {
        return std::make_unique<LoopingSound>();
    }
    std::vector<TracerEmitter*> findTracerEmitters(Tank&, const std::string& node_name) override
    {
        if (node_name == "tractor_tracer")
            return {&tractor_};
        return {};
    }
    void revealTank(Tank&) override {}
    void showHit(udpeer::BitStream&) override {}

private:
    std::function<bool(const Tank&)> shown_;
    Emitter tractor_;
};

class SoccerJoinTest : public ShippedLevelServer
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enterProgramData("Joiner"));
        keepClasses();
        GlobalParameters::instance().set<unsigned>("server.settings.bot_limit", BOTS);
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        GameLogicClientCommon::services().show_equipment = [this](RigidBody* tank, const std::string&,
                                                                  const std::string& section) {
            if (tank)
                fitted_[tank->getOwner()].push_back(section);
            return true;
        };
        setWeaponEffects(&effects_);
        ASSERT_NO_FATAL_FAILURE(startServer("soccer_pitch", "Soccer"));
    }

    void TearDown() override
    {
        client_.reset();
        setWeaponEffects(nullptr);
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        ShippedLevelServer::TearDown();
    }

    static void keepClasses()
    {
        using program_data::keepRegisteredClass;
        // Referring to the classes keeps their registrars in the test program.
        keepRegisteredClass<GameLogicServerSoccer>();
        keepRegisteredClass<GameLogicClientSoccer>();
        keepRegisteredClass<SoccerBall>();
        keepRegisteredClass<TankCannonServer>();
        keepRegisteredClass<InstantHitWeaponServer>();
        keepRegisteredClass<BoostServer>();
        keepRegisteredClass<ShieldServer>();
        keepRegisteredClass<WeaponSystemServer>();
        keepRegisteredClass<TankCannonClient>();
        keepRegisteredClass<InstantHitWeaponClient>();
        keepRegisteredClass<BoostClient>();
        keepRegisteredClass<ShieldClient>();
        keepRegisteredClass<MissileLauncherClient>();
        keepRegisteredClass<TankMineDispenserClient>();
        keepRegisteredClass<WeaponSystemClient>();
    }

    // The bots on the server that drive a tank.
    std::vector<udpeer::SystemAddress> botsWithTanks()
    {
        std::vector<udpeer::SystemAddress> bots;
        for (ServerPlayer& player : pm().getPlayers())
            if (player.getAiPlayer() && player.getControllable())
                bots.push_back(player.getAddress());
        return bots;
    }

    static constexpr unsigned BOTS = 2;
    std::unique_ptr<end_to_end::Client> client_;
    SoccerTankEffects effects_{[this](const Tank& tank) {
        return client_ && client_->manager().getGameState()->getGameObject(tank.getId()) == &tank;
    }};
    // Per player, the equipment sections fitted on its tanks on the client.
    std::map<udpeer::SystemAddress, std::vector<std::string>> fitted_;
};

} // namespace

// Every tank the joining client is handed carries the soccer equipment from
// the start: none is fitted with a weapon its model has no place for, which
// would be logged as a missing tracer.
TEST_F(SoccerJoinTest, TheBotsTanksAreFittedWithTheSoccerEquipmentFromTheStart)
{
    ASSERT_TRUE(runUntil([&] { return botsWithTanks().size() == BOTS; }, 30000)) << log_.text();

    client_ = std::make_unique<end_to_end::Client>(clock_);
    ASSERT_TRUE(client_->connect(port()));
    PuppetMasterClient& client = client_->manager();
    auto botsSeen = [&] {
        if (!client_->isLevelLoaded())
            return false;
        for (const udpeer::SystemAddress& bot : botsWithTanks())
        {
            RemotePlayer* player = client.getRemotePlayer(bot);
            if (!player || !player->getControllable())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(runUntil(botsSeen, 10000)) << log_.text();
    ASSERT_NE(dynamic_cast<GameLogicClientSoccer*>(client.getGameLogic()), nullptr);
    // Time for the server's equipment commands to follow.
    run(500);

    EXPECT_FALSE(log_.contains("No tracer effect found")) << log_.text();
    // The server's equipment commands name soccer's own choices, which the
    // client takes as its equipment file has them.
    EXPECT_FALSE(log_.contains("Ignoring equipment")) << log_.text();
    const std::vector<std::string> soccer_equipment{"primary_weapon3", "secondary_weapon3", "first_skill1",
                                                    "second_skill2"};
    for (const udpeer::SystemAddress& bot : botsWithTanks())
    {
        SCOPED_TRACE(bot.toString());
        const std::vector<std::string>& fitted = fitted_[bot];
        ASSERT_GE(fitted.size(), soccer_equipment.size());
        EXPECT_EQ(std::vector<std::string>(fitted.begin(), fitted.begin() + 4), soccer_equipment);
        for (const std::string& section : fitted)
            EXPECT_TRUE(std::find(soccer_equipment.begin(), soccer_equipment.end(), section) !=
                        soccer_equipment.end())
                << "fitted " << section;
        auto* tank = dynamic_cast<Tank*>(client.getRemotePlayer(bot)->getControllable());
        ASSERT_NE(tank, nullptr);
        const WeaponSystem* beam = tank->getWeaponSystems()[ES_SECONDARY_WEAPON];
        ASSERT_NE(beam, nullptr);
        EXPECT_EQ(beam->getSection(), "tractor_beam");
    }
    EXPECT_TRUE(client_->endings.empty());
}
