#include "ServerMain.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <tinyxml.h>
#include <unistd.h>

#include "Console.h"
#include "CrashHandler.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "rules/LevelRotation.h"
#include "Log.h"
#include "lobby/LobbyPublisher.h"
#include "MessageBox.h"
#include "server/NetworkServer.h"
#include "OfflineLogon.h"
#include "profiler/Profiler.h"
#include "replication/PuppetMasterServer.h"
#include "RankingLogon.h"
#include "ServerSettings.h"
#include "ranking/RankingProtocol.h"
#include "rules/ServerAnnouncer.h"
#include "StringHelpers.h"
#include "Win32Exception.h"
#include "network/VersionInfo.h"
#include "udpeer/Peer.h"

namespace
{
// The idle server's pause: it ends at the first datagram or key, so that a
// joining player, a LAN query or the operator is served at once.
void waitForWork(const NetworkServer& server, const KeySource* keys, unsigned milliseconds)
{
    pollfd waits[2] = {{server.getInterface()->getSocketDescriptor(), POLLIN, 0},
                       {keys ? keys->getDescriptor() : -1, POLLIN, 0}};
    // poll skips negative descriptors; an interruption (a quit signal) ends the pause early, as it should.
    poll(waits, 2, int(milliseconds));
}

struct ConfigFile
{
    const char* name;
    // The game definitions come with the game's content; a server without
    // one of them still runs, without those settings.
    bool optional;
};

const ConfigFile CONFIG_FILES[] = {
    {"config_server.xml", false},    {"config_common.xml", false},
    {"data/config/teams.xml", true}, {"data/config/weapon_systems.xml", true},
    {"data/config/tanks.xml", true}, {"data/config/upgrade_system.xml", true},
};

void loadConfiguration()
{
    GlobalParameters& params = GlobalParameters::instance();
    for (const ConfigFile& file : CONFIG_FILES)
    {
        if (file.optional && !fileExists(file.name))
        {
            s_log << Log::warning << "Configuration file " << file.name
                  << " is missing; its settings are not loaded.\n";
            continue;
        }
        if (!fileExists(file.name))
            throw Exception("Configuration file ") << file.name << " is missing.";
        try
        {
            params.loadParameters(file.name);
        }
        catch (Exception& e)
        {
            // The reader's message does not tell where the file is broken;
            // the parser does.
            TiXmlDocument doc;
            if (!doc.LoadFile(file.name))
                e << ": " << doc.ErrorDesc() << " (line " << doc.ErrorRow() << ", column " << doc.ErrorCol()
                  << ")";
            throw;
        }
    }
}

std::string describe(const Win32Exception& e)
{
    char code[16];
    std::snprintf(code, sizeof code, "%x", unsigned(e.getCode()));
    char address[32];
    std::snprintf(address, sizeof address, "%08llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(e.getAddress())));
    std::ostringstream text;
    text << e.what() << " (code " << code << ") at " << address << "\n\n"
         << "A memory dump has been created and stored at: \n"
         << getMinidumpFile() << "\n";
    return text.str();
}

// Everything from the configuration to the end of the console loop. The
// locals go in reverse order, on an exception too: the console application,
// then the rotation's handles and the logon's pending hand-over, all while
// the replication manager still exists, and the network server last.
// Returns the process's status.
int runServer(int argc, char** argv, const ServerMainOptions& options)
{
    loadConfiguration();
    const std::vector<std::string> refused_pieces =
        GlobalParameters::instance().mergeCommandLineParams(argc, argv);

    s_log.open("./", "server");
    // The conversion is for a terminal in single-key mode; a log redirected
    // to a file keeps plain line ends.
    s_log.setCarriageReturns(isatty(STDOUT_FILENO) == 1);
    s_log << "Version " << own_version_ << "\n";

    // A server that runs on such a value looks healthy to whoever
    // supervises it and serves nobody: it does not start at all.
    const std::vector<std::string> unworkable =
        findUnworkableSettings(GlobalParameters::instance(), refused_pieces);
    if (!unworkable.empty())
    {
        Exception e("Settings the server cannot work with:");
        for (const std::string& line : unworkable)
            e << "\n    " << line;
        throw e;
    }

    NetworkServer server;
    // Registers the server with the master server and answers LAN queries.
    server.getPuppetMaster()->setServerInfoPublisher(
        std::make_unique<network::master::LobbyPublisher>(server.getInterface()));
    // Greets every joining player with the configured lines.
    ServerAnnouncer announcer(server.getPuppetMaster());
    // With a ranking login the server listens once the logon has answered;
    // without one it plays unranked and listens at once.
    std::unique_ptr<RankingLogon> ranked_logon;
    std::unique_ptr<OfflineLogon> unranked_logon;
    if (network::ranking::hasRankingLogin())
    {
        ranked_logon =
            std::make_unique<RankingLogon>(server, [] { Console::instance().executeCommand("quit"); });
        ranked_logon->logonToRankingServer();
    }
    else
    {
        unranked_logon = std::make_unique<OfflineLogon>(server);
        unranked_logon->logonToRankingServer();
    }

    LevelRotation rotation(server.getPuppetMaster());
    // A server that refuses every player must not look healthy to whoever
    // supervises it: it stops with a failure instead.
    bool no_level = false;
    rotation.setNoLevelHandler([&no_level](const std::string&) {
        no_level = true;
        s_log << Log::error << "No level of the rotation can be loaded; the server stops.\n";
        Console::instance().executeCommand("quit");
    });
    rotation.registerObservers();

    ConsoleApp::Io io;
    if (options.console_io)
    {
        io = options.console_io();
    }
    else
    {
        io = ConsoleApp::Io::process();
        // With nobody connected the loop wakes for the game's own tasks
        // only, or at once for a datagram or a key.
        io.idle = [&server] { return server.isIdle(); };
        io.wait = [&server, keys = io.keys.get()](unsigned ms) { waitForWork(server, keys, ms); };
        // With bots only, the loop wakes when the game's next task is due.
        io.unconnected = [&server] { return server.getInterface()->isQuiet(); };
        // The time between frames reads the network: a socket left alone
        // while the server sleeps fills up under a flood of datagrams, and
        // the kernel then drops the players' with the flood's. With nobody
        // connected there are no players' datagrams to lose (a joining
        // client sends its request again), and a read of each datagram as
        // it comes would wake the server for every ping of a stream: it
        // sleeps, and the next frame reads what came.
        udpeer::Peer* peer = server.getInterface();
        io.sleep = [peer](unsigned ms) {
            if (peer->isQuiet())
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            else
                peer->idle(ms);
        };
    }
    ConsoleApp app(std::move(io));
    app.run();
    if (ranked_logon && !ranked_logon->getFatalError().empty())
        throw Exception(ranked_logon->getFatalError());
    return no_level ? 1 : 0;
}
} // namespace

int serverMain(int argc, char** argv, const ServerMainOptions& options)
{
    if (options.install_crash_handler)
    {
        installSeTranslator();
        setMinidumpFile(".", "VEXA_sv_ded");
    }
    own_version_ = VERSION_SERVER;
    // Nothing on the dedicated server reads profiles: no profiler window, no
    // total-profile mode. Restored for a caller that runs on (the tests).
    const profiler::ProfilingOff profiling_off;
    // Each run says once why its matches are unranked, whatever a run
    // before it in this process said; restored likewise.
    struct UnrankedNoticeOfItsOwn
    {
        const bool was = network::ranking::unrankedNoticeSaid();
        UnrankedNoticeOfItsOwn() { network::ranking::setUnrankedNoticeSaid(false); }
        ~UnrankedNoticeOfItsOwn() { network::ranking::setUnrankedNoticeSaid(was); }
    } unranked_notice;

    try
    {
        return runServer(argc, argv, options);
    }
    catch (Exception& e)
    {
        // Told to an operator: what failed, not where in the program.
        e.addHistory("The server could not start");
        s_log << Log::error << e << "\n";
        return 1;
    }
    catch (const Win32Exception& e)
    {
        showMessageBox("Win32 - Exception", describe(e), MessageBoxIcon::Error);
        return 1;
    }
}
