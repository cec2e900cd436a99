// What players and operators ask of the server: inputs, chat, names and the
// remote console from the clients, and the console functions.

#include "replication/PuppetMasterServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Assert.h"
#include "Console.h"
#include "objects/Controllable.h"
#include "Exception.h"
#include "logic/GameLogicServer.h"
#include "objects/GameState.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "LogText.h"
#include "ObserverFp.h"
#include "players/PlayerNameRules.h"
#include "objects/RigidBody.h"
#include "server/ServerInfoPublisher.h"
#include "players/ServerPlayer.h"
#include "StringHelpers.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/GamePacketIds.h"
#include "ovm/DataPaths.h"
#include "network/ServerToClientCommands.h"
#include "ovm/LevelData.h"
#include "terrain/TerrainData.h"
#include "physics/OdeRigidBody.h"
#include "udpeer/Peer.h"

namespace
{

const std::string LEVELS_DIR = "data/levels/";

bool fileOpens(const std::string& path) { return std::ifstream(path).good(); }

// Reads the level's own files there are with the readers the level load
// uses, so that a broken one is found before the level being played is
// cleared. Throws Exception naming the file and what is wrong with it.
void readLevelFiles(const std::string& level)
{
    // A missing file is passed over, not reported; loadLevelCommand has already made sure that at
    // least one of the two opens.
    if (fileOpens(LEVELS_DIR + level + "/terrain.hm"))
    {
        // The parsed data is thrown away with the local object. Only an exception matters here,
        // and the running level is not touched.
        terrain::TerrainData terrain;
        terrain.load(level);
    }
    if (fileOpens(LEVELS_DIR + level + "/objects.xml"))
    {
        ovm::LevelData description;
        description.load(level);
    }
}

} // namespace

// --- client commands ------------------------------------------------------------------

void PuppetMasterServer::handleInput(const udpeer::SystemAddress& sender, const PlayerInput& input,
                                     std::uint8_t sequence, std::uint32_t timestamp)
{
    ServerPlayer* player = getPlayer(sender);
    if (!player)
    {
        if (admitComplaint(sender))
            s_log << Log::warning
                  << "PuppetMasterServer::handleInput: Tried to set input for nonexisting player "
                  << sender.toString() << "\n";
        return;
    }
    // The unsigned difference read as signed survives a wrap of the clock: now 5 and timestamp
    // 0xFFFFFFFB give 10 ms. A timestamp ahead of the server's clock gives a negative age, and the
    // former delay stays. An age of 80 ms is stored as 0.08 seconds.
    const std::int32_t age_ms = std::int32_t(interface_->getTime() - timestamp);
    if (age_ms > 0)
        player->setNetworkDelay(float(age_ms) * 0.001f);
    // Without a controllable the input is dropped, but the delay measured above is kept.
    if (!player->getControllable())
    {
        s_log << Log::debugClass('n') << "input from client still arriving, controllable == NULL \n";
        return;
    }
    // The logic sees the input before it joins the player's queue.
    if (game_logic_)
        game_logic_->onPlayerInput(player, input);
    player->enqueueInput(sequence, input);
}

bool PuppetMasterServer::admitComplaint(const udpeer::SystemAddress& sender) const
{
    // Without a peer there is no bound to ask, so the complaint is let through.
    return !interface_ || interface_->admitComplaint(sender);
}

void PuppetMasterServer::handleChat(const udpeer::SystemAddress& sender, const std::string& line)
{
    // Relayed to every client: never pass on bytes a client's GUI cannot decode.
    const std::string text = toValidUtf8(line);
    ServerPlayer* player = getPlayer(sender);
    if (!player)
    {
        // Only players may speak; anything else would pass the flood guard.
        if (admitComplaint(sender))
            s_log << Log::warning << "Dropping chat from unknown player " << sender.toString() << "\n";
        return;
    }
    // mayPost only asks; addMessage below does the counting. A blocked line is therefore not
    // counted here.
    if (!player->mayPost())
    {
        if (admitComplaint(sender))
            s_log << "blocking flooder: " << logText(player->getName()) << ": " << logText(text) << "\n";
        return;
    }
    s_log << " server chat relay: " << logText(player->getName()) << ": " << logText(text) << "\n";
    player->addMessage();
    // The command carries the sender's address, so that receivers can tell who spoke. The sender
    // is left out of the relay.
    network::StringMessageCmd chat(network::SMT_CHAT, text, sender);
    sendNetworkCommand(chat, sender, NCS_ALL_EXCEPT);
}

// Returns name unchanged if nobody else holds it or a numbered form of it, otherwise name with a
// number one above the highest in use. With "Player" and "Player (2)" present, a new "Player"
// becomes "Player (3)"; with "Player" alone it becomes "Player (1)".
std::string PuppetMasterServer::makeUniqueName(const std::string& name, const ServerPlayer* self) const
{
    bool taken = false;
    long highest = 0;
    for (const ServerPlayer& other : players_)
    {
        // A player's own present name must not count as taken, or sending the same name again
        // would add a number to it.
        if (&other == self)
            continue;
        const std::string& other_name = other.getName();
        if (other_name.compare(0, name.size(), name) != 0)
            continue;
        if (other_name == name)
        {
            taken = true;
            continue;
        }
        // The last bracket is the one that holds the number, even when the name itself contains
        // brackets. For "Player (2)" open is 7, and the first 6 characters, without the space,
        // must equal the name. The test for 0 keeps open - 1 from wrapping.
        const std::size_t open = other_name.rfind('(');
        if (open == std::string::npos || open == 0 || other_name.substr(0, open - 1) != name)
            continue;
        taken = true;
        // strtol stops at the closing bracket and gives 0 when no digits follow the opening one.
        highest = std::max(highest, std::strtol(other_name.c_str() + open + 1, nullptr, 10));
    }
    return taken ? name + " (" + std::to_string(highest + 1) + ")" : name;
}

// Joining and renaming share this path; an empty old name marks the first one. The name that is
// stored can differ from the one asked for, since it is cleaned, checked and made unique first.
void PuppetMasterServer::setPlayerName(const udpeer::SystemAddress& sender, const std::string& name,
                                       std::uint32_t auth1, std::uint32_t auth2)
{
    if (level_name_.empty())
        return;
    ServerPlayer* player = getPlayer(sender);
    if (!player)
    {
        if (admitComplaint(sender))
            s_log << Log::warning << "Couldn't find player " << sender.toString()
                  << " in PuppetMasterServer::setPlayerName()\n";
        return;
    }
    static const PlayerNameRules rules;
    // A copy, because setName below replaces the name while the old one is still needed for the
    // comparison and the log.
    const std::string old_name = player->getName();
    // A rename is announced to every player, so it counts against the same
    // flood limit as a chat line; the name given on joining always passes.
    if (!old_name.empty() && !player->mayPost())
    {
        if (admitComplaint(sender))
            s_log << "blocking name change flooder: " << logText(old_name) << "\n";
        return;
    }
    // Announced to every client: never pass on bytes a client's GUI cannot decode.
    std::string candidate = toValidUtf8(name);
    // An invalid name never leaves the player nameless: a newcomer becomes "Player", anyone else
    // keeps the old name. The fallback goes through makeUniqueName too.
    if (!rules.isValid(candidate))
        candidate = old_name.empty() ? "Player" : old_name;
    const std::string new_name = makeUniqueName(candidate, player);

    player->setName(new_name);
    // Stored before the early return below, so new auth data counts even when the name stays the
    // same. removePlayer reads it back for the recorder.
    player->setAuthData(auth1, auth2);

    if (new_name == old_name)
        return;
    if (old_name.empty())
        s_log << "New player has name " << logText(new_name) << "\n";
    else
    {
        s_log << logText(old_name) << " changed his name to " << logText(new_name) << "\n";
        player->addMessage();
    }
    // UNASSIGNED leaves nobody out: the sender must also learn the name it was really given.
    network::StringMessageCmd announce(network::SMT_PLAYER_NAME, new_name, sender);
    sendNetworkCommand(announce, udpeer::UNASSIGNED, NCS_ALL_EXCEPT);
    if (game_logic_ && game_logic_->getMatchEvents())
        game_logic_->getMatchEvents()->playerConnected(auth1, auth2, sender);
}

void PuppetMasterServer::sendRconReply(const udpeer::SystemAddress& address, const std::string& text)
{
    network::StringMessageCmd reply(network::SMT_RCON_REPLY, text, udpeer::UNASSIGNED);
    sendNetworkCommand(reply, address, NCS_SINGLE);
}

// Finds or creates the record of a machine. The port is not part of the key, so a reconnect from
// another port meets the same failure count. The reference stays good until the entry is erased.
PuppetMasterServer::RconSender& PuppetMasterServer::rconSender(const udpeer::SystemAddress& address)
{
    const std::uint32_t now = interface_->getTime();
    // The sweep runs only when a new machine meets a full map. Records that are locked or have an
    // interval running stay, so MAX_RCON_SENDERS is where the sweeping starts and not a fixed
    // size.
    if (rcon_senders_.size() >= MAX_RCON_SENDERS && !rcon_senders_.count(address.binaryAddress))
        for (auto it = rcon_senders_.begin(); it != rcon_senders_.end();)
        {
            const RconSender& s = it->second;
            // The unsigned subtraction also holds when the clock wraps. Five failures with the
            // last one 40000 ms ago are still locked, as that is less than 60000.
            const bool locked = s.failures >= MAX_RCON_FAILURES && now - s.last_failure_ms < RCON_LOCKOUT_MS;
            if (!locked && !s.locked_replies.isRunning(now) && !s.refusal_replies.isRunning(now))
                it = rcon_senders_.erase(it);
            else
                ++it;
        }
    return rcon_senders_[address.binaryAddress];
}

void PuppetMasterServer::sendRconRefusal(const udpeer::SystemAddress& address, const std::string& text)
{
    if (rconSender(address).refusal_replies.admit(interface_->getTime(), MAX_RCON_REFUSAL_REPLIES))
        sendRconReply(address, text);
}

// A line starting with passwd tries to authorize the sender; any other line is run as a console
// command if the sender's player record is already authorized.
void PuppetMasterServer::handleRcon(const udpeer::SystemAddress& sender, const std::string& line)
{
    if (!rcon_enabled_)
    {
        if (admitComplaint(sender))
            s_log << Log::warning << "rcon from " << sender.toString()
                  << " refused: remote console disabled\n";
        sendRconRefusal(sender, RCON_DISABLED_REPLY);
        return;
    }
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "passwd")
    {
        std::string password;
        words >> password;
        std::string expected;
        try
        {
            expected = *GlobalParameters::instance().get<std::string>("server.puppet_master.rcon_passwd");
        }
        catch (Exception& e)
        {
            // With the password cleared, a setting that cannot be read ends in the refusal below
            // and never reaches the comparison.
            s_log << Log::error << e.getMessage() << "\n";
            password.clear();
        }
        if (password.empty())
        {
            if (admitComplaint(sender))
                s_log << Log::error << "rcon passwd from " << sender.toString()
                      << ": no password specified\n";
            sendRconRefusal(sender, "No password specified.");
            return;
        }
        // Guessing is slowed down per remote machine, across reconnects.
        const std::uint32_t now = interface_->getTime();
        RconSender& record = rconSender(sender);
        if (record.failures >= MAX_RCON_FAILURES)
        {
            // Guesses during the lock-out do not renew last_failure_ms, so the wait ends 60000 ms
            // after the last counted failure. Then the count starts again from 0.
            if (now - record.last_failure_ms < RCON_LOCKOUT_MS)
            {
                if (admitComplaint(sender))
                    s_log << Log::warning << "rcon passwd from " << sender.toString()
                          << " refused: too many failed attempts\n";
                // Guesses go on arriving during the lock-out: one answer
                // per interval says all there is to say.
                if (record.locked_replies.admit(now, 1))
                    sendRconReply(sender, "Too many failed attempts, try again later.");
                return;
            }
            record.failures = 0;
        }
        ServerPlayer* player = getPlayer(sender);
        // An empty expected password authorizes nobody. A player record is needed too, because the
        // authorization is stored in it.
        if (!expected.empty() && password == expected && player)
        {
            // This forgets the machine's failures and destroys what record refers to, so record
            // must not be used past this point.
            rcon_senders_.erase(sender.binaryAddress);
            player->setRconAuthorized(true);
            s_log << " player: " << sender.toString() << " added to rcon list\n";
            sendRconReply(sender, "authorization successful.");
        }
        else
        {
            ++record.failures;
            record.last_failure_ms = now;
            if (admitComplaint(sender))
                s_log << Log::warning << "rcon authorization failed for " << sender.toString() << "\n";
            sendRconReply(sender, "wrong password, authorization failed.");
        }
        return;
    }

    // Authorization lives in the player record and ends with it: a player who leaves and returns
    // has to give the password again.
    ServerPlayer* player = getPlayer(sender);
    if (!player || !player->isRconAuthorized())
    {
        sendRconRefusal(sender,
                        "You are not authorized to execute rcon commands.\nSet password with rcon passwd.");
        return;
    }
    const std::string result = Console::instance().executeCommand(line);
    // The line is masked before it is logged, since a command may carry a secret.
    s_log << "rcon: " << logText(Console::maskSecrets(line)) << " executed from player: " << sender.toString()
          << "\n";
    s_log << "rcon: " << logText(result) << "\n";
    sendRconReply(sender, result);
}

// False means that no level is loaded and the payload was not read. True means only that the logic
// was given the command.
bool PuppetMasterServer::executeCustomCommand(const udpeer::SystemAddress& sender, std::uint8_t type,
                                              udpeer::BitStream& payload)
{
    if (!game_logic_)
        return false;
    game_logic_->executeCustomCommand(sender, type, payload);
    return true;
}

// --- console functions -------------------------------------------------------------------

std::string PuppetMasterServer::loadLevelCommand(const std::vector<std::string>& args)
{
    // No argument reloads the current level in its current mode, one names a level for the current
    // mode, and two name both.
    const std::string level = args.empty() ? level_name_ : args[0];
    const std::string mode = args.size() == 2 ? args[1] : game_type_;
    if (level.empty())
        return "Usage: loadLevel level [mode]; without a level name it reloads the current level, and none "
               "is "
               "loaded.\n";

    // Must come before the file checks, because the name is put straight into their paths.
    if (!ovm::isPlainPathComponent(level))
        return "Level name " + level + " is not a plain folder name.\n";
    // Either file is enough for a level to count as installed.
    if (!fileOpens(LEVELS_DIR + level + "/objects.xml") && !fileOpens(LEVELS_DIR + level + "/terrain.hm"))
        return "Level " + level + " is not installed.\n";
    // Logic classes are found by name: the mode "Deathmatch" looks up "GameLogicServerDeathmatch".
    if (!dyn_class_loading::ClassLoader<GameLogicServer>::instance().isRegistered("GameLogicServer" + mode))
        return "Game mode " + mode + " is unknown.\n";

    // An operator's typing error must not end the match being played: a
    // level whose files do not read is refused while that match goes on.
    try
    {
        readLevelFiles(level);
    }
    catch (Exception& e)
    {
        s_log << Log::error << "loadLevel " << logText(level) << " refused: " << e.getMessage() << "\n";
        return "Level " + level + " cannot be loaded: " + e.getMessage() +
               (level_name_.empty() ? "\n" : "\nThe current level goes on.\n");
    }

    try
    {
        loadMap(level, mode);
    }
    catch (Exception& e)
    {
        s_log << Log::error << e.getMessage() << "\n";
        // The level being played is gone with the failed load: the server
        // must not stay without one, so the rotation goes on.
        fireEvent(PMSE_LEVEL_LOST);
        // Built after the event on purpose: if an observer loaded another level meanwhile,
        // level_name_ now holds that one, and if it is empty the second sentence is left out.
        return "Loading level " + level + " failed: " + e.getMessage() +
               (level_name_.empty() ? "\n" : "\nThe rotation goes on with " + level_name_ + ".\n");
    }
    return args.empty() ? "Reloaded current level" : "Loaded level " + args[0];
}

std::vector<std::string> PuppetMasterServer::completeLevelName(const std::vector<std::string>& args) const
{
    std::vector<std::string> candidates;
    // Only the first argument is a level name, so nothing is offered for the mode.
    if (args.size() >= 2)
        return candidates;
    std::error_code error;
    // With the error code a missing or unreadable folder throws nothing: the loop ends and what
    // was found so far is returned.
    std::filesystem::directory_iterator it(LEVELS_DIR, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (args.empty() || name.compare(0, args[0].size(), args[0]) == 0)
            candidates.push_back(name);
    }
    return candidates;
}

std::string PuppetMasterServer::kick(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return "Usage: kick IP port (use printConnections)";
    udpeer::SystemAddress address;
    char* end = nullptr;
    const unsigned long port = std::strtoul(args[1].c_str(), &end, 10);
    // The whole text must be a number that fits a port: no digits, trailing characters as in
    // "80x", or 70000 are all answered as not connected.
    if (!address.setBinaryAddress(args[0]) || end == args[1].c_str() || *end != '\0' || port > 0xffff)
        return args[0] + ":" + args[1] + " is not connected.\n";
    address.port = std::uint16_t(port);
    // Bots have no connection, so this command does not reach them.
    if (!interface_->isConnected(address))
        return args[0] + ":" + args[1] + " is not connected.\n";
    // Sent before the close, while the address still has a connection to carry it.
    network::SimpleCmd kick_cmd(network::TPI_KICK);
    sendNetworkCommand(kick_cmd, address, NCS_SINGLE);
    interface_->closeConnection(address, true);
    // The peer gives no notice for a connection closed from this side.
    removePlayer(address);
    return "";
}

std::string PuppetMasterServer::say(const std::vector<std::string>& args)
{
    if (args.empty())
        return "";
    // The console has split the line into words; they are joined again with single spaces, so
    // "hello" and "all" go out as "hello all".
    std::string text = args[0];
    for (std::size_t i = 1; i < args.size(); ++i)
        text += " " + args[i];
    sendStringMessage(text);
    return "";
}
