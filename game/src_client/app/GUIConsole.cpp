/*
 * Shows the command console's output in a CEGUI window and hands typed lines back to it. Text
 * enters through print(), which cuts it into lines; addLine() appends them to a bounded buffer and
 * marks it dirty, and the display takes that buffer only when it next renders. Keys pressed in the
 * entry field go through onKeyDown(), which closes the window, completes, recalls history or runs
 * the line. The output callback and the input action both capture this object, so the destructor
 * withdraws them.
 */
#include "app/GUIConsole.h"

#include <CEGUI/CEGUI.h>

#include "Console.h"
#include "Exception.h"
#include "Log.h"
#include "gui/Gui.h"
#include "menus/GuiText.h"
#include "app/SdlApp.h"
#include "input/InputHandler.h"
#include "input/KeyNames.h"

namespace
{
constexpr const char* SHOW_CONSOLE = "Show Console";

// An unbound action gives an empty name, which onKeyDown() tests before it compares. It asks at
// every key press, so a changed binding counts at once.
std::string keyNameOfAction(const std::string& action)
{
    try
    {
        return input_handler::InputHandler::instance().getKeyName(action);
    }
    catch (Exception&)
    {
        // No key bound: no key closes the console from the command line.
        return std::string();
    }
}
} // namespace

GUIConsole::GUIConsole(CEGUI::Window* parent)
{
    try
    {
        CEGUI::Window* layout = CEGUI::WindowManager::getSingleton().loadLayoutFromFile("console.layout");
        parent->addChild(layout);
        window_ = parent->getChild("console");
        display_ = dynamic_cast<CEGUI::MultiLineEditbox*>(parent->getChild("console/display"));
        editbox_ = dynamic_cast<CEGUI::Editbox*>(parent->getChild("console/editbox"));
    }
    catch (CEGUI::Exception&)
    {
        // A failed load or lookup leads to the same check as a widget of the wrong type, so the
        // caller sees one kind of exception.
        window_ = nullptr;
    }
    if (!window_ || !display_ || !editbox_)
        throw Exception("GUI Console is missing a widget!");

    Gui::instance().trackWindow(window_);
    editbox_->subscribeEvent(CEGUI::Window::EventKeyDown,
                             CEGUI::Event::Subscriber(&GUIConsole::onKeyDown, this));
    display_->subscribeEvent(CEGUI::Window::EventRenderingStarted,
                             CEGUI::Event::Subscriber(&GUIConsole::onRenderingStarted, this));
    window_->hide();
    window_->disable();

    // Output may arrive as soon as the callback is set, and addLine() uses display_ without a
    // test, so this comes after the widget check.
    Console::instance().setOutputCallback([this](const std::string& text) { print(text); });
    input_handler::InputHandler::instance().registerAction(
        SHOW_CONSOLE, input_handler::PlainCallback([this] { toggle(); }), handles_);
}

GUIConsole::~GUIConsole()
{
    // The old callback holds this object; an empty one replaces it first, so later output cannot
    // call into a deleted console.
    Console::instance().setOutputCallback(ConsoleOutputCallback());
    window_->hide();
    handles_.deregisterAll();
}

void GUIConsole::print(const std::string& text)
{
    // An unfinished line waits here for a later call: "ab" followed by "c\nd" adds the line "abc"
    // and keeps "d".
    pending_ += text;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n'))
    {
        addLine(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

void GUIConsole::addLine(const std::string& line)
{
    std::string expanded;
    expanded.reserve(line.size());
    for (char c : line)
    {
        if (c == '\t')
            expanded += "   ";
        else
            expanded += c;
    }
    // Output is any bytes (names from the network among them).
    buffer_ += fromUtf8(expanded);
    buffer_ += '\n';
    // The oldest text goes first: at 5200 characters the first 200 are dropped and the newest 5000
    // stay.
    if (buffer_.length() > BUFFER_LIMIT)
        buffer_ = buffer_.substr(buffer_.length() - BUFFER_LIMIT);
    dirty_ = true;
    // The display itself must be redrawn: only then does it start rendering
    // and take the new text, also while the console stays open.
    display_->invalidate();
}

bool GUIConsole::onRenderingStarted(const CEGUI::EventArgs&)
{
    // However many lines arrive between two frames, the widget's text is set once. The caret at
    // the end scrolls the display to the newest line.
    if (dirty_)
    {
        display_->setText(buffer_);
        display_->setCaretIndex(buffer_.length());
        display_->ensureCaretIsVisible();
        dirty_ = false;
    }
    return true;
}

void GUIConsole::toggle()
{
    window_->setVisible(!window_->isVisible());
    if (window_->isVisible())
    {
        window_->enable();
        display_->activate();
        editbox_->enable();
        editbox_->activate();
        // Showing the console releases the mouse; hiding it does not capture the mouse again.
        SdlApp::instance().captureMouse(false, false);
    }
    else
    {
        window_->disable();
        display_->deactivate();
        editbox_->deactivate();
        editbox_->disable();
    }
}

bool GUIConsole::isVisible() const { return window_ && window_->isVisible(); }

bool GUIConsole::onKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    // Both sides are compared as the input handler's key names. The test precedes the switch, so a
    // console key that is also Tab or Return closes the window.
    const std::string console_key = keyNameOfAction(SHOW_CONSOLE);
    const std::string pressed =
        input_handler::keyCodeToName(static_cast<std::uint16_t>(Gui::guiKeyToSdlKey(key.scancode)));
    if (!console_key.empty() && console_key == pressed)
    {
        ++const_cast<CEGUI::KeyEventArgs&>(key).handled;
        toggle();
        return true;
    }
    switch (key.scancode)
    {
    case CEGUI::Key::Tab:
        ++const_cast<CEGUI::KeyEventArgs&>(key).handled;
        complete();
        return false;
    case CEGUI::Key::Return:
        ++const_cast<CEGUI::KeyEventArgs&>(key).handled;
        execute();
        return true;
    case CEGUI::Key::ArrowUp:
        ++const_cast<CEGUI::KeyEventArgs&>(key).handled;
        setCommandLine(Console::instance().getPreviousCommand());
        return true;
    case CEGUI::Key::ArrowDown:
        ++const_cast<CEGUI::KeyEventArgs&>(key).handled;
        setCommandLine(Console::instance().getNextCommand());
        return true;
    default:
        return false;
    }
}

void GUIConsole::setCommandLine(const std::string& text)
{
    editbox_->setText(fromUtf8(text));
    editbox_->setCaretIndex(editbox_->getText().length());
}

void GUIConsole::complete()
{
    std::string line = editbox_->getText().c_str();
    const std::vector<std::string> candidates = Console::instance().autoComplete(line);
    setCommandLine(line);
    // A single candidate prints no list; two or more are listed below a blank line.
    if (candidates.size() > 1)
    {
        addLine(" ");
        for (const std::string& candidate : candidates)
            addLine(candidate);
    }
}

void GUIConsole::execute()
{
    const std::string command = editbox_->getText().c_str();
    const std::string result = Console::instance().executeCommand(command);
    editbox_->setText("");
    // A command without a result is echoed instead, masked so that a typed password does not stay
    // on the display.
    if (result.empty())
        print(Console::maskSecrets(command) + "\n");
    else
        print(result + "\n");
}
