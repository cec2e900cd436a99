/*
 * Passes a chat line on only if mayPost agrees, then echoes, counts and logs it. A blocked line is
 * not counted and leaves just a red message on the HUD.
 */
#include "logic/ClientChat.h"

#include "logic/ClientHud.h"
#include "Color.h"
#include "Log.h"
#include "players/Player.h"

ClientChat::ClientChat(ClientHud& hud, Send send) : hud_(hud), send_(std::move(send)) {}

bool ClientChat::sendChat(Player& local_player, const std::string& text)
{
    if (!local_player.mayPost())
    {
        hud_.addMessage("Blocked due to flooding.", Color(1.0f, 0.0f, 0.0f));
        return false;
    }
    send_(text);
    hud_.addChatLine("You: " + text, Color(1.0f, 1.0f, 1.0f));
    local_player.addMessage();
    s_log << "you: " << text << "\n";
    return true;
}
