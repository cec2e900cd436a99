#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>

#include "ClientProgramTestSupport.h"
#include "objects/Controllable.h"
#include "players/LocalPlayer.h"
#include "Clock.h"
#include "server/NetworkServer.h"
#include "replication/PuppetMasterServer.h"
#include "players/ServerPlayer.h"
#include "Scheduler.h"
#include "UnusedPort.h"
#include "menus/GUIHostMenu.h"
#include "app/IntegratedServer.h"
#include "menus/MainMenu.h"
#include "app/SdlApp.h"
#include "rules/GameLogicServerCommon.h"
#include "rules/Score.h"

namespace
{

using namespace client_program_test;

constexpr unsigned MEASURED_MS = 60000;

// Every reading takes a millisecond, so that a frame's work is never free
// (the loop skips a frame that took no time, without sleeping).
class TickingClock : public Clock
{
public:
    std::uint64_t getMilliseconds() const override { return ++now_; }
    void advance(std::uint64_t ms) { now_ += ms; }

private:
    mutable std::uint64_t now_ = 1000;
};

// The whole client program hosting a deathmatch while every frame lasts an
// eighth of a second. The frames' time comes from a clock the loop's sleep
// moves on, so the program lives through a minute at 8 frames a second
// however long the machine takes; drawing is left out once the tank is in
// the match (it only costs time here). The player drives in circles through
// that minute: the hosted server's match clock keeps the program's time, the
// prediction history never overflows, and the tank keeps its input. The
// client's own frame time stays capped at 1/client.app.min_fps (20), so the
// hosting player's game runs slower than the server it plays on. The player
// hosts from the game's clock, as a click does: what a real-time entry
// creates runs on real time, the client's game included.
TEST(HostedSlowFramesTest, AHostedGameAtEightFramesASecondKeepsTimeAndTheTankMoving)
{
    if (!useDisplay())
        GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
    const std::filesystem::path home = userHomeFromTemplate(
        "ombrel-slow-home", std::string(NO_INTRO) +
                                "<section name=\"client.app\"><variable name=\"target_fps\" value=\"8\" "
                                "type=\"float\" /></section>\n");
    ASSERT_FALSE(home.empty());
    const unsigned port = unusedUdpPort();
    ASSERT_NE(port, 0u);

    // The loop sleeps out each frame to 1/8 s; the sleep only moves the clock.
    TickingClock clock;
    SdlApp::instance().setClock(clock);
    SdlApp::instance().setSleepFunction([&clock](unsigned ms) { clock.advance(ms); });

    struct Sample
    {
        std::uint64_t ms;
        Vector position;
        bool connection_problem;
        // The held key as the client and the server apply it.
        bool client_drives;
        bool server_drives;
        // Counts the client's physics steps.
        std::uint8_t sequence;
    };
    struct Seen
    {
        bool joined = false;
        std::uint64_t start_ms = 0;
        float start_time_left = 0.0f;
        std::uint64_t end_ms = 0;
        float end_time_left = 0.0f;
        std::vector<Sample> samples;
        std::string failure;
    } seen;

    int stage = 0;
    auto matchTimeLeft = [](MainMenu& menu) {
        PuppetMasterServer* server = menu.getServerTask()->getNetworkServer()->getPuppetMaster();
        auto* logic = dynamic_cast<GameLogicServerCommon*>(server->getGameLogic());
        return logic ? logic->getScore().getTimeLeft() : -1.0f;
    };
    MainMenu* menu = nullptr;
    RegisteredFpGroup handles;
    // Hosts, joins a team and holds the keys, on the game's clock: what a
    // real-time entry creates runs on real time, the client's game included.
    std::function<void(void*)> play = [&](void*) {
        const ProgramView view = viewProgram();
        if (!menu)
            menu = view.menu;
        if (stage == 0 && view.menu)
        {
            hostDeathmatch(*menu, "Slow hosted game", port, 4, 0);
            stage = 1;
        }
        else if (stage == 1 && view.logic && view.local && view.local->hasOwnedObject())
        {
            view.logic->sendTeamChangeRequest(0);
            stage = 2;
        }
        else if (stage == 2 && view.local && view.local->getControllable())
        {
            seen.joined = true;
            Scheduler::instance().setRenderCallback([] {});
            pushKey(SDLK_w, true);
            pushKey(SDLK_a, true);
            stage = 3;
            return;
        }
        Scheduler::instance().addEvent(play, 0.2f, nullptr, "HostedSlowFramesTest::play", handles);
    };
    Scheduler::instance().addEvent(play, 0.5f, nullptr, "HostedSlowFramesTest::play", handles);
    // The watch measures every half second of the program's time (on real
    // time), not of the client's game, whose frames stay capped at 1/20 s.
    const int status = runClientWatching({0.5f, 0.5f, std::chrono::seconds(240), true}, [&] {
        const ProgramView view = viewProgram();
        if (stage == 3)
        {
            // Started once the tank is under way.
            seen.start_ms = clock.getMilliseconds();
            seen.start_time_left = matchTimeLeft(*menu);
            stage = 4;
        }
        else if (stage == 4)
        {
            Controllable* tank = view.local ? view.local->getControllable() : nullptr;
            if (!tank)
            {
                seen.failure = "the tank is gone";
                return false;
            }
            PuppetMasterServer* server = menu->getServerTask()->getNetworkServer()->getPuppetMaster();
            const Controllable* server_tank =
                server->getPlayers().empty() ? nullptr : server->getPlayers().front().getControllable();
            seen.samples.push_back(Sample{
                clock.getMilliseconds(), tank->getPosition(), view.local->hasConnectionProblem(),
                tank->getPlayerInput().accelerate_, server_tank && server_tank->getPlayerInput().accelerate_,
                view.local->getSequenceNumber()});
            if (clock.getMilliseconds() - seen.start_ms >= MEASURED_MS)
            {
                seen.end_ms = clock.getMilliseconds();
                seen.end_time_left = matchTimeLeft(*menu);
                return false;
            }
        }
        return true;
    });
    handles.deregisterAll();

    EXPECT_EQ(status, 0);
    const std::string log = readFile(home / "Brisvane/Tovix/log_client.txt");
    ASSERT_TRUE(seen.failure.empty()) << seen.failure << "\n"
                                      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    ASSERT_TRUE(seen.joined) << "stage " << stage;
    ASSERT_GT(seen.end_ms, 0u) << "stage " << stage;

    // The match clock counts down as the program's time passes.
    const float program_seconds = float(seen.end_ms - seen.start_ms) * 0.001f;
    const float match_seconds = seen.start_time_left - seen.end_time_left;
    EXPECT_NEAR(match_seconds, program_seconds, 0.02f * program_seconds)
        << "time left " << seen.start_time_left << " -> " << seen.end_time_left;

    // No input was lost: the history never overflowed.
    std::size_t problems = 0;
    for (std::size_t at = 0; (at = log.find("Connection problem.", at)) != std::string::npos; ++at)
        ++problems;
    EXPECT_EQ(problems, 0u);

    // The tank drove on all the time: its input never went missing on either
    // side, and it covered ground (the circle may scrape along a wall).
    ASSERT_GE(seen.samples.size(), 100u);
    float path = 0.0f;
    unsigned client_steps = 0;
    for (std::size_t i = 0; i < seen.samples.size(); ++i)
    {
        const Sample& sample = seen.samples[i];
        EXPECT_FALSE(sample.connection_problem) << "at " << sample.ms - seen.start_ms << " ms";
        EXPECT_TRUE(sample.client_drives) << "at " << sample.ms - seen.start_ms << " ms";
        EXPECT_TRUE(sample.server_drives) << "at " << sample.ms - seen.start_ms << " ms";
        if (i > 0)
        {
            path += (sample.position - seen.samples[i - 1].position).length();
            client_steps += std::uint8_t(sample.sequence - seen.samples[i - 1].sequence);
        }
    }
    EXPECT_GT(path, 100.0f);
    // The host's own game ran on its capped frame time: 0.05 s of each
    // eighth of a second, 60 steps a second.
    const float capped_steps = program_seconds * 8.0f * 0.05f * 60.0f;
    EXPECT_NEAR(float(client_steps), capped_steps, 0.1f * capped_steps);

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

} // namespace
