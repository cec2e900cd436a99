/*
 * Checks that outgoing chat is sent and echoed on the HUD, or refused with a red message once the
 * player has sent too much. ClientChat hands accepted text to a callback, which here collects it,
 * and writes to a recording HUD. The flood state belongs to the Player passed to sendChat, so the
 * test relaxes it there.
 */
#include <gtest/gtest.h>

#include "logic/ClientChat.h"
#include "logic/ClientHud.h"
#include "Color.h"
#include "players/Player.h"

namespace
{

class RecordingHud : public ClientHud
{
public:
    void addChatLine(const std::string& text, const Color& colour) override
    {
        chat.push_back(text);
        chat_colours.push_back(colour);
    }
    void addMessage(const std::string& text, const Color& colour) override
    {
        messages.push_back(text);
        message_colours.push_back(colour);
    }
    // Text and colour are pushed together, so the same index in both lists belongs to one line.
    std::vector<std::string> chat, messages;
    std::vector<Color> chat_colours, message_colours;
};

// Four lines pass, the fifth is blocked on the client until the counter
// decays, and a blocked line is neither sent nor echoed.
TEST(ClientChatTest, FloodLimitBlocksBeforeSending)
{
    RecordingHud hud;
    std::vector<std::string> sent;
    ClientChat chat(hud, [&sent](const std::string& text) { sent.push_back(text); });
    Player local(udpeer::SystemAddress(0x0100007F, 4000));

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(chat.sendChat(local, "line " + std::to_string(i)));
    EXPECT_FALSE(chat.sendChat(local, "too much"));

    // The callback gets the bare text; the "You: " prefix is added only for the local echo.
    EXPECT_EQ(sent, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3"}));
    ASSERT_EQ(hud.chat.size(), 4u);
    EXPECT_EQ(hud.chat[0], "You: line 0");
    EXPECT_EQ(hud.chat_colours[0], Color(1, 1, 1));
    EXPECT_EQ(hud.messages, (std::vector<std::string>{"Blocked due to flooding."}));
    EXPECT_EQ(hud.message_colours[0], Color(1, 0, 0));

    // A single decay step is enough to let the next line through.
    local.decayFloodProtection();
    EXPECT_TRUE(chat.sendChat(local, "again"));
    EXPECT_EQ(sent.back(), "again");
}

} // namespace
