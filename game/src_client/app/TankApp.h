#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Observable.h"
#include "app/MetaTask.h"
#include "network/VersionHandshakePlugin.h"
#include "udpeer/SystemAddress.h"

class GameHud;
class GUIConsole;
class GUIProfiler;
class MainMenu;
class MatchSummary;
class PuppetMasterClient;
class ServerConnection;
class TankVisualEffects;

namespace network
{
class NetworkStatistics;
}

namespace udpeer
{
class Peer;
}

// The client game task: one connection to a game server and everything that
// lives while the client plays on it: the peer, the client-side replication
// manager with the mirrored world, the console and profiler windows, the
// traffic statistics, the console functions and input actions of a running
// game. The main menu creates one per connection attempt, observes its event
// 0 (every failure, as an Exception) and deletes it when the game ends. It
// takes the focus itself on the server's first ready request.
class TankApp : public MetaTask, public Observable
{
public:
    // parent gets the focus back when the task ends or the player presses
    // Escape. The two numbers go to the server with the player's name.
    TankApp(MainMenu* parent, std::uint32_t player_data1, std::uint32_t player_data2);
    ~TankApp() override;

    // Throw Exception when the peer cannot start or the attempt is refused.
    void connectDirectly(const std::string& host, unsigned port);
    void connectWithPunchthrough(const udpeer::SystemAddress& server, std::uint16_t port);

    bool isConnected() const;
    bool isLevelLoaded() const;

    // The frame task "TankAppClient::handleNetwork".
    void handleNetwork();
    // The periodic task "TankApp::handlePhysics".
    void handlePhysics(float dt);

    void onFocusGained() override;
    void onFocusLost() override;
    void render() override;
    void keyDown(SDL_keysym key) override;
    void keyUp(SDL_keysym key) override;
    void mouseMotion(const SDL_MouseMotionEvent& motion) override;
    void mouseButtonDown(const SDL_MouseButtonEvent& button) override;
    void mouseButtonUp(const SDL_MouseButtonEvent& button) override;
    void resize(unsigned width, unsigned height) override;

    // Console functions; each answers its reply.
    std::string rcon(const std::vector<std::string>& args);
    std::string sset(const std::vector<std::string>& args);
    std::string startCapturing(const std::vector<std::string>& args);
    void takeScreenshot();
    // The input action "Talk": opens the HUD's chat entry, which takes every
    // key until return or escape closes it.
    void startChat();
    bool isChatting() const { return chat_mode_; }

    PuppetMasterClient* getPuppetMaster() const { return manager_.get(); }
    GameHud* getHud() const { return hud_.get(); }
    GUIConsole* getConsole() const { return console_.get(); }
    GUIProfiler* getProfiler() const { return profiler_.get(); }
    udpeer::Peer* getPeer() const { return peer_.get(); }
    const std::string& getCaptureName() const { return capture_name_; }

    // Mouse buttons as key codes of the key bindings.
    static constexpr std::uint16_t KEY_LEFT_BUTTON = 0xAA00;
    static constexpr std::uint16_t KEY_MIDDLE_BUTTON = 0xAA01;
    static constexpr std::uint16_t KEY_RIGHT_BUTTON = 0xAA02;

private:
    void onConnectionSetUp(const udpeer::SystemAddress& server);
    void onReadyRequested();
    void stopCapturing();
    void writeFrame();
    void attachVersionHandshake();
    void unloadKeymaps();

    MainMenu* parent_;
    std::unique_ptr<udpeer::Peer> peer_;
    std::unique_ptr<GameHud> hud_;
    std::unique_ptr<GUIConsole> console_;
    std::unique_ptr<GUIProfiler> profiler_;
    std::unique_ptr<PuppetMasterClient> manager_;
    // A match summary the player still reads when its level ends, waiting
    // for the next level's logic (GameLogicClientCommon::Services); its
    // window is below this task's root window.
    std::unique_ptr<MatchSummary> waiting_summary_;
    std::unique_ptr<ServerConnection> connection_;
    std::unique_ptr<network::NetworkStatistics> statistics_;
    // The weapons' sounds and effects, shown by the tanks' visuals while
    // this game runs.
    std::unique_ptr<TankVisualEffects> weapon_effects_;
    std::string capture_name_;
    int capture_task_ = -1;
    bool chat_mode_ = false;
    std::uint32_t player_data1_;
    std::uint32_t player_data2_;
};
