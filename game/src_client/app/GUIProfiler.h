#pragma once

#include <functional>

#include "RegisteredFpGroup.h"

namespace CEGUI
{
class EventArgs;
class Window;
} // namespace CEGUI

// The frame profiler's report and the scene's primitive count in a frame
// window, refreshed once per second while shown; the keypad's digits walk
// the profiler's block tree. The client game task creates it on its root
// window (console command "toggleProfiler") and deletes it; the windows
// belong to that window's tree.
class GUIProfiler
{
public:
    // Refreshes the render statistics and answers the primitives of the last
    // drawn frame.
    using PrimitiveCount = std::function<unsigned()>;

    // Throws Exception "GUI Profiler is missing a widget!" when "profiler.layout"
    // lacks a window.
    GUIProfiler(CEGUI::Window* parent, PrimitiveCount primitive_count);
    virtual ~GUIProfiler();

    GUIProfiler(const GUIProfiler&) = delete;
    GUIProfiler& operator=(const GUIProfiler&) = delete;

    void toggle();
    bool isVisible() const;
    // The periodic task; the elapsed time is not used.
    void refresh(float elapsed = 0.0f);
    // A GUI scan code: the keypad's digits move in the tree. True when used.
    bool onKey(unsigned gui_scan_code);

    static constexpr float REFRESH_PERIOD = 1.0f; // seconds

private:
    bool onKeyDown(const CEGUI::EventArgs& args);
    bool onClose(const CEGUI::EventArgs& args);

    CEGUI::Window* window_ = nullptr;
    CEGUI::Window* text_ = nullptr;
    PrimitiveCount primitive_count_;
    RegisteredFpGroup handles_;
};
