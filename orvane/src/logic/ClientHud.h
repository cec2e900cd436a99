#pragma once

// What the client's replication code shows on the in-game HUD: chat lines,
// messages and the status line. The HUD implements it. Texts may come from
// other players (names, chat), so the HUD shows them as plain text, with its
// GUI markup parsing off.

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
    // A white line in the status line area; an empty text clears what the
    // previous line said. Empty here so that stand-ins that only take chat
    // need not implement it; the game's HUD does.
    virtual void addStatusLine(const std::string&) {}
    // Extends the newest line of the message area (such as by the points a
    // kill earned) without putting off its clearing.
    virtual void appendMessage(const std::string&) {}
    // Empties the message area and forgets its pending clearing.
    virtual void clearMessages() {}
};
