#pragma once

// The local player's chat: a line goes to the server only while the player's
// flood counter allows it, and is echoed in the chat area. The flood counter
// lives in the local player's record; the client game logic lowers it.

#include <functional>
#include <string>

class ClientHud;
class Player;

class ClientChat
{
public:
    // Sends one chat command with the text to the server.
    using Send = std::function<void(const std::string& text)>;

    ClientChat(ClientHud& hud, Send send);

    // A non-empty line the player confirmed. False when the line was blocked.
    bool sendChat(Player& local_player, const std::string& text);

private:
    ClientHud& hud_;
    Send send_;
};
