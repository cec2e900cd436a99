/*
 * Default hooks of the server's game rules plus the lookup that maps an object name to its part
 * models on disk. The lookup tries each variant of the name first as a directory of parts and then
 * as a single file. If none exists, it scans the models directory for shared "+" models and
 * shortens the name until one fits.
 */
#include "logic/GameLogicServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "Assert.h"
#include "Log.h"

namespace fs = std::filesystem;

namespace
{

const std::string MODELS_DIR = "data/models/";
const std::string XML_EXTENSION = ".xml";

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Lists base's directory into parts. False when base is no directory that
// can be listed, so that the caller tries the single file next.
bool listPartDirectory(std::vector<std::string>& parts, const std::string& base)
{
    // The error code overload reports a missing directory without throwing, since most names may
    // well be single files. parts is left alone in that case.
    std::error_code error;
    fs::directory_iterator it(MODELS_DIR + base, error);
    if (error)
        return false;
    std::vector<std::string> found;
    for (; it != fs::directory_iterator(); it.increment(error))
    {
        if (error)
            break;
        const std::string file = it->path().filename().string();
        if (endsWith(file, XML_EXTENSION))
            found.push_back(base + "/" + file.substr(0, file.size() - XML_EXTENSION.size()));
    }
    // Directory iteration has no specified order; sorting gives the same part order on every
    // machine.
    std::sort(found.begin(), found.end());
    parts = std::move(found);
    return true;
}

} // namespace

GameLogicServer::~GameLogicServer()
{
    match_events_.reset();
    fp_group_.deregisterAll();
}

void GameLogicServer::init(PuppetMasterServer* puppet_master)
{
    OMBREL_ASSERT(!puppet_master_);
    puppet_master_ = puppet_master;
}

void GameLogicServer::addPlayer(ServerPlayer*, bool) {}

void GameLogicServer::removePlayer(const udpeer::SystemAddress&) {}

void GameLogicServer::loadLevel(const std::string&) {}

void GameLogicServer::onGameObjectAdded(GameObject*) {}

void GameLogicServer::onPlayerInput(ServerPlayer*, const PlayerInput&) {}

void GameLogicServer::executeCustomCommand(const udpeer::SystemAddress&, unsigned, udpeer::BitStream&) {}

void GameLogicServer::recreateBots() {}

bool GameLogicServer::makeRoomForPlayer() { return false; }

void GameLogicServer::getObjectPartNames(std::vector<std::string>& parts, const std::string& name,
                                         const std::string& appendix_list)
{
    OMBREL_ASSERT(!appendix_list.empty());
    parts.clear();

    for (char appendix : appendix_list)
    {
        // For name "door" and the list " b" the candidates are "door" and then "door-b". The order
        // of the list is the priority, and a directory wins over a file of the same name.
        const std::string base = appendix == ' ' ? name : name + "-" + appendix;
        if (listPartDirectory(parts, base))
            return;
        if (std::ifstream(MODELS_DIR + base + XML_EXTENSION).good())
        {
            parts.push_back(base);
            return;
        }
    }

    // No model of its own: a family of objects may share one model whose
    // name is their common prefix followed by "+" (tree+ for tree-big-3).
    std::set<std::string> prefix_models;
    // The scan covers only the top level of the models directory, so a shared model has to lie
    // there.
    std::error_code error;
    fs::directory_iterator it(MODELS_DIR, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
    {
        std::string entry = it->path().filename().string();
        if (endsWith(entry, XML_EXTENSION))
            entry.resize(entry.size() - XML_EXTENSION.size());
        // A directory "tree+" and a file "tree+.xml" both give the prefix "tree", which the set
        // keeps once.
        if (endsWith(entry, "+"))
            prefix_models.insert(entry.substr(0, entry.size() - 1));
    }
    if (error)
    {
        s_log << Log::warning << "GameLogicServer::getObjectPartNames(" << name << ", " << appendix_list
              << ": " << error.message() << "\n";
        parts.clear();
        return;
    }

    std::string prefix = name;
    for (;;)
    {
        // The whole name is tested before any cut, so the longest matching prefix wins.
        if (prefix_models.count(prefix))
        {
            // The blank list makes the nested call look up "tree+" itself, as a directory or a
            // file, without a further suffix.
            getObjectPartNames(parts, prefix + "+", " ");
            return;
        }
        const std::size_t dash = prefix.rfind('-');
        // "tree-big-3" is cut to "tree-big" and then to "tree". Without a dash left, or with one
        // only at the start, which would leave an empty prefix, the search ends and parts stays
        // empty.
        if (dash == std::string::npos || dash == 0)
            return;
        prefix.resize(dash);
    }
}
