#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <osg/ref_ptr>

#include "logic/ClientHud.h"
#include "udpeer/LogLineLimiter.h"
#include "RegisteredFpGroup.h"

class HudNotificationArea;

namespace osg
{
class Geode;
}

// The text part of the in-game HUD for as long as the client is connected:
// the chat area, the chat entry line, the message area and the status line,
// each a HudNotificationArea configured by "hud." + area name + ".". The chat
// and message areas empty themselves 12 s after their newest line. Owned by
// the client game task, which hands it to the replication manager; its geode
// hangs below the scene manager's HUD root. Main thread only.
class GameHud : public ClientHud
{
public:
    // Sends a line the player confirmed in the chat entry.
    using SendChat = std::function<void(const std::string& text)>;

    // Seconds after their newest line that the chat and message areas clear.
    static constexpr float CLEAR_DELAY = 12.0f;
    // Messages carry the server's texts, as many as it sends: at most this
    // many are logged in each interval, the rest counted in one line at its
    // end.
    static constexpr unsigned MESSAGES_LOGGED_PER_INTERVAL = 50;
    static constexpr float MESSAGE_LOG_INTERVAL = 10.0f;

    // Throws ParamNotFoundException when a required HUD key is missing.
    explicit GameHud(SendChat send_chat);
    ~GameHud() override;

    GameHud(const GameHud&) = delete;
    GameHud& operator=(const GameHud&) = delete;

    void addChatLine(const std::string& text, const Color& colour) override;
    void addMessage(const std::string& text, const Color& colour) override;
    // Extends the newest message; its clearing is not put off.
    void appendMessage(const std::string& text) override;
    void addStatusLine(const std::string& text) override;
    // Empties the message area and drops its pending clearing, so that a
    // message added afterwards stays its full time.
    void clearMessages() override;

    // The callbacks of the clearing events.
    void clearChat();
    void clearMessage();

    // The chat entry: startChat opens it; handleChatKey edits it and returns
    // true when return or escape closed it.
    void startChat();
    bool handleChatKey(std::uint8_t scan_code, unsigned key_symbol, unsigned modifiers,
                       std::uint16_t unicode);
    const std::string& getChatText() const { return chat_text_; }

    void onWindowResized();

    osg::Geode* getGeode() const { return geode_.get(); }
    HudNotificationArea& getChatArea() const { return *chat_area_; }
    HudNotificationArea& getChatLabel() const { return *chat_label_; }
    HudNotificationArea& getMessageArea() const { return *message_area_; }
    HudNotificationArea& getStatusLine() const { return *status_line_; }

private:
    void showEntry();
    // Clears the area CLEAR_DELAY from now; event holds the pending clearing.
    void putOffClearing(int& event, void (GameHud::*clear)(), const char* name);
    void logMessage(const std::string& text);
    // Logs the count of the messages the interval did not log.
    void endMessageLogInterval();

    osg::ref_ptr<osg::Geode> geode_;
    int clear_chat_event_ = -1;
    int clear_message_event_ = -1;
    int message_log_event_ = -1;
    // Its intervals are the scheduler's, which ends them (message_log_event_).
    udpeer::LogLineLimiter message_lines_;
    SendChat send_chat_;
    std::unique_ptr<HudNotificationArea> chat_area_;
    std::unique_ptr<HudNotificationArea> chat_label_;
    std::unique_ptr<HudNotificationArea> message_area_;
    std::unique_ptr<HudNotificationArea> status_line_;
    std::string chat_text_;
    RegisteredFpGroup fp_group_;
};
