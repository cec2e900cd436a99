#pragma once

#include <cstddef>
#include <string>

#include <CEGUI/String.h>

#include "RegisteredFpGroup.h"

namespace CEGUI
{
class Editbox;
class EventArgs;
class MultiLineEditbox;
class Window;
} // namespace CEGUI

// The in-game console: a frame window with the recent output of the command
// console (everything the program logs) above a command line with Tab
// completion, Enter to run and Up and Down for the history. Hidden at first;
// the input action "Show Console" shows and hides it. The client game task
// creates it on its root window and deletes it; the windows belong to that
// window's tree.
class GUIConsole
{
public:
    // Throws Exception "GUI Console is missing a widget!" when "console.layout"
    // lacks a window.
    explicit GUIConsole(CEGUI::Window* parent);
    virtual ~GUIConsole();

    GUIConsole(const GUIConsole&) = delete;
    GUIConsole& operator=(const GUIConsole&) = delete;

    // The command console's print function: any piece of text; a line shows
    // once its line break arrived.
    void print(const std::string& text);
    void toggle();
    bool isVisible() const;

    // What the display shows (after the next drawn frame).
    const CEGUI::String& getBuffer() const { return buffer_; }

    // The display keeps this many characters, cut without regard to lines.
    static constexpr std::size_t BUFFER_LIMIT = 5000;

private:
    void addLine(const std::string& line);
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onRenderingStarted(const CEGUI::EventArgs& args);
    void complete();
    void execute();
    void setCommandLine(const std::string& text);

    std::string pending_;
    bool dirty_ = false;
    CEGUI::Window* window_ = nullptr;
    CEGUI::Editbox* editbox_ = nullptr;
    CEGUI::MultiLineEditbox* display_ = nullptr;
    CEGUI::String buffer_;
    RegisteredFpGroup handles_;
};
