#include "hud/GameHud.h"

#include <osg/Geode>

#include "Color.h"
#include "Log.h"
#include "LogText.h"
#include "Scheduler.h"
#include "StringHelpers.h"
#include "scene/DeleteNodeVisitor.h"
#include "hud/HudNotificationArea.h"
#include "scene/SceneManager.h"

namespace
{
const Color WHITE(1.0f, 1.0f, 1.0f, 1.0f);

constexpr unsigned KEY_BACKSPACE = 8;
constexpr unsigned KEY_RETURN = 13;
constexpr unsigned KEY_ESCAPE = 27;

// The UTF-8 form of one character of the basic multilingual plane, which
// is what the keyboard delivers.
std::string toUtf8(std::uint16_t c)
{
    std::string out;
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Removes the last character, with all the bytes of its UTF-8 form.
void eraseLastCharacter(std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && isUtf8ContinuationByte(text[end - 1]))
        --end;
    text.erase(end == 0 ? 0 : end - 1);
}
} // namespace

GameHud::GameHud(SendChat send_chat)
    : geode_(new osg::Geode),
      message_lines_(MESSAGES_LOGGED_PER_INTERVAL, std::uint32_t(MESSAGE_LOG_INTERVAL * 1000.0f),
                     [](std::uint64_t unlogged, std::uint32_t) {
                         s_log << Log::warning << unlogged << " more HUD messages in the last "
                               << MESSAGE_LOG_INTERVAL << " s not logged\n";
                     }),
      send_chat_(std::move(send_chat))
{
    chat_area_ = std::make_unique<HudNotificationArea>("chat_area", geode_.get());
    chat_label_ = std::make_unique<HudNotificationArea>("chat_label", geode_.get());
    message_area_ = std::make_unique<HudNotificationArea>("message_area", geode_.get());
    status_line_ = std::make_unique<HudNotificationArea>("status_line", geode_.get());
    geode_->setName("GameHud geode");
    SceneManager& scene = SceneManager::instance();
    scene.addHudNode(geode_.get());
    scene.addObserver([this] { onWindowResized(); }, 0, fp_group_);
}

GameHud::~GameHud()
{
    // The count of the interval cut short is not lost with the HUD.
    message_lines_.endInterval();
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        DeleteNodeVisitor remove(geode_.get());
        root->accept(remove);
    }
    fp_group_.deregisterAll();
    status_line_.reset();
    message_area_.reset();
    chat_label_.reset();
    chat_area_.reset();
    geode_ = nullptr;
}

void GameHud::addChatLine(const std::string& text, const Color& colour)
{
    chat_area_->addLine(text, colour);
    putOffClearing(clear_chat_event_, &GameHud::clearChat, "GameHud::clearChat");
}

void GameHud::addMessage(const std::string& text, const Color& colour)
{
    logMessage(text);
    message_area_->addLine(text, colour);
    putOffClearing(clear_message_event_, &GameHud::clearMessage, "GameHud::clearMessage");
}

void GameHud::logMessage(const std::string& text)
{
    if (message_log_event_ < 0)
        message_log_event_ =
            Scheduler::instance().addEvent([this](void*) { endMessageLogInterval(); }, MESSAGE_LOG_INTERVAL,
                                           nullptr, "GameHud::endMessageLogInterval", fp_group_);
    if (!message_lines_.admit())
        return;
    // Messages carry names and texts from the server.
    s_log << "MSG: " << logText(text) << "\n";
}

void GameHud::endMessageLogInterval()
{
    message_log_event_ = -1;
    message_lines_.endInterval();
}

void GameHud::putOffClearing(int& event, void (GameHud::*clear)(), const char* name)
{
    // A pending clearing is put off, not replaced: under a server's flood of
    // lines one entry moved costs less than one removed and one added, each a
    // walk of the scheduler's list.
    Scheduler& scheduler = Scheduler::instance();
    if (event >= 0)
    {
        scheduler.rescheduleTask(event, CLEAR_DELAY);
        return;
    }
    event =
        scheduler.addEvent([this, clear](void*) { (this->*clear)(); }, CLEAR_DELAY, nullptr, name, fp_group_);
}

void GameHud::appendMessage(const std::string& text) { message_area_->appendToLastLine(text); }

void GameHud::addStatusLine(const std::string& text)
{
    // The status line says one thing at a time, over as many rows as it
    // needs: an older text (a respawn hint once the tank is there) must not
    // linger above the new one.
    status_line_->clear();
    status_line_->addLine(text, WHITE);
}

void GameHud::clearMessages()
{
    Scheduler::instance().removeTask(clear_message_event_, fp_group_);
    clearMessage();
}

void GameHud::clearChat()
{
    clear_chat_event_ = -1;
    chat_area_->clear();
}

void GameHud::clearMessage()
{
    clear_message_event_ = -1;
    message_area_->clear();
}

void GameHud::startChat() { chat_label_->addLine("say:|", WHITE); }

void GameHud::showEntry() { chat_label_->addLine("say:" + chat_text_ + "|", WHITE); }

bool GameHud::handleChatKey(std::uint8_t, unsigned key_symbol, unsigned, std::uint16_t unicode)
{
    switch (key_symbol)
    {
    case KEY_BACKSPACE:
        if (!chat_text_.empty())
        {
            eraseLastCharacter(chat_text_);
            showEntry();
        }
        return false;
    case KEY_RETURN:
        if (!chat_text_.empty() && send_chat_)
            send_chat_(chat_text_);
        chat_label_->addLine("", WHITE);
        chat_text_.clear();
        return true;
    case KEY_ESCAPE:
        chat_label_->addLine("", WHITE);
        chat_text_.clear();
        return true;
    default:
        if (unicode == 0)
            return false;
        chat_text_ += toUtf8(unicode);
        showEntry();
        return false;
    }
}

void GameHud::onWindowResized()
{
    chat_area_->updatePositions();
    chat_label_->updatePositions();
    message_area_->updatePositions();
    status_line_->updatePositions();
}
