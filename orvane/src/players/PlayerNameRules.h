#pragma once

// The rule for a player name the local player picks with the console command
// "name": three characters from the allowed set, then up to 17 more that may
// also be white space. Owned by the client-side replication manager, which
// sends the accepted name to the server and stores it in the settings.

#include <memory>
#include <string>
#include <vector>

class RegEx;

class PlayerNameRules
{
public:
    // What the command does with the words it was given.
    struct Verdict
    {
        // True when the name is to be sent and stored.
        bool accepted = false;
        // The words joined with single blanks, trimmed.
        std::string name;
        // The console reply.
        std::string reply;
    };

    PlayerNameRules();
    ~PlayerNameRules();

    PlayerNameRules(const PlayerNameRules&) = delete;
    PlayerNameRules& operator=(const PlayerNameRules&) = delete;

    // The whole text must match; no trimming.
    bool isValid(const std::string& name) const;

    // The console words of "name" against the player's current name.
    Verdict evaluate(const std::vector<std::string>& words, const std::string& current_name) const;

private:
    std::unique_ptr<RegEx> pattern_;
};
