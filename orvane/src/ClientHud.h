#pragma once

// What the client's replication code shows on the in-game HUD: chat lines and
// messages. The HUD implements it. Texts may come from other players (names,
// chat), so the HUD shows them as plain text, with its GUI markup parsing off.

#include <string>

class Color;

class ClientHud
{
public:
    virtual ~ClientHud() = default;

    // A coloured line in the chat area.
    virtual void addChatLine(const std::string& text, const Color& colour) = 0;
    // A coloured line in the message area.
    virtual void addMessage(const std::string& text, const Color& colour) = 0;
};
