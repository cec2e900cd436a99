#pragma once

#include <string>

namespace CEGUI
{
class Window;
}

// The window tree of one in-game screen: loaded from its layout file and
// added below the game task's root window, destroyed with this object (and
// every widget and row in it). Widgets are reached by their path below the
// layout's top window.
class ScreenLayout
{
public:
    // Throws Exception with missing_root when parent is null, and the GUI
    // library's exception for a missing or malformed layout.
    ScreenLayout(CEGUI::Window* parent, const std::string& file, const std::string& missing_root);
    ~ScreenLayout();

    ScreenLayout(const ScreenLayout&) = delete;
    ScreenLayout& operator=(const ScreenLayout&) = delete;

    CEGUI::Window* getRoot() const { return root_; }
    // Throws the GUI library's exception naming the path when there is no
    // such widget, or when it is not of type W.
    CEGUI::Window* child(const std::string& path) const;
    template<class W>
    W* childAs(const std::string& path) const
    {
        W* widget = dynamic_cast<W*>(child(path));
        if (!widget)
            throwWrongType(path);
        return widget;
    }

private:
    [[noreturn]] void throwWrongType(const std::string& path) const;

    std::string file_;
    CEGUI::Window* root_ = nullptr;
};
