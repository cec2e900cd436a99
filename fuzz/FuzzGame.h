#pragma once

// The game side of the command and state targets: the settings of both
// programs, a controllable class with a real body, game logics for both ends
// that make a small level, a HUD that shows nothing, and the program's own
// data for the targets that play the real tanks and game modes.

#include <memory>
#include <string>

#include "logic/ClientHud.h"
#include "FuzzTarget.h"
#include "objects/Controllable.h"
#include "logic/GameLogicClient.h"
#include "logic/GameLogicServer.h"
#include "NameOnlyClientLogic.h"

class GameState;
class PuppetMasterClient;
class PuppetMasterServer;
class RigidBody;

namespace udpeer
{
class Peer;
struct SystemAddress;
} // namespace udpeer

namespace fuzz
{

// The game targets' modes, each on its shipped level; an input's first byte
// picks one.
struct GameMode
{
    const char* name;
    const char* level;
};
inline constexpr GameMode GAME_MODES[] = {{"Deathmatch", "training_ground"},
                                          {"TeamDeathmatch", "crater"},
                                          {"Soccer", "soccer_pitch"},
                                          {"Beaconstrike", "relay_ridge"}};

// Once per process, after prepare(): the settings files of the tree, the
// client's input settings and the classes below ("FuzzTank" for game
// objects, game mode "Fuzz" on both ends).
void prepareGame();

// Once per process, after prepareGame(): the dedicated server's team,
// weapon, tank and upgrade settings and the tree's rigid-body descriptions in
// the working folder, and each shipped level's object list over a flat
// terrain of the level's extent (the generated heightfields are not needed
// to read and execute commands). No bots join.
void prepareProgramData();

// The shipped levels prepareProgramData() sets up.
extern const char* const LEVELS[4];

// A controllable whose body is the "crate" model.
class FuzzTank : public Controllable
{
public:
    FuzzTank() = default;
    std::string getType() const override { return "FuzzTank"; }
    std::unique_ptr<Controllable> clone(physics::OdeSimulator* simulator) override;

private:
    FuzzTank(const FuzzTank& other, physics::OdeSimulator* simulator) : Controllable(other, simulator) {}
};

class NullHud : public ClientHud
{
public:
    void addChatLine(const std::string&, const Color&) override {}
    void addMessage(const std::string&, const Color&) override {}
};

using FuzzClientLogic = NameOnlyClientLogic;

// The level: ground, a crate, a ball and a tank per player, which the
// player steers.
class FuzzServerLogic : public GameLogicServer
{
public:
    void loadLevel(const std::string& level_name) override;
    void addPlayer(ServerPlayer* player, bool send_state) override;
    void createMatchEvents() override {}
    void sendStatistics(network::ranking::Statistics*) override {}
};

// One packet as each program's packet loop handles it: rebuilt by the
// receiving side's command factory and executed; an Exception is the loop's
// "logged and dropped".
void executeOnServer(PuppetMasterServer& server, const udpeer::Peer& peer,
                     const udpeer::SystemAddress& sender, const Bytes& packet);
void executeOnClient(PuppetMasterClient& client, const udpeer::Peer& peer, const Bytes& packet);

// A body of the model in the simulator of the state, at (x, y, 0), awake,
// added to the state; returns it as stored.
RigidBody* addBody(GameState& state, const std::string& model, const std::string& class_name, float x,
                   float y);

} // namespace fuzz
