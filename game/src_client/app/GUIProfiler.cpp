/*
 * Shows the profiler's report and a triangle count as text in a CEGUI window. A scheduler task
 * calls refresh() periodically, which does nothing while the window is hidden; toggle() and the
 * keypad also call it, so that their change shows without waiting for the next period. Keys
 * pressed on the window or on its text both end in onKey(), which moves through the profiler's
 * block tree.
 */
#include "app/GUIProfiler.h"

#include <CEGUI/CEGUI.h>

#include "Exception.h"
#include "Scheduler.h"
#include "menus/GuiText.h"
#include "profiler/Profiler.h"

GUIProfiler::GUIProfiler(CEGUI::Window* parent, PrimitiveCount primitive_count)
    : primitive_count_(std::move(primitive_count))
{
    try
    {
        parent->addChild(CEGUI::WindowManager::getSingleton().loadLayoutFromFile("profiler.layout"));
        window_ = parent->getChild("profiler");
        text_ = parent->getChild("profiler/text");
    }
    catch (CEGUI::Exception&)
    {
        window_ = nullptr;
    }
    if (!window_ || !text_)
        throw Exception("GUI Profiler is missing a widget!");

    window_->hide();
    window_->disable();
    // The task exists for the object's whole life, shown or hidden. It captures this, so its
    // registration is kept in handles_ for the destructor to release.
    Scheduler::instance().addTask([this](float dt) { refresh(dt); }, REFRESH_PERIOD, "GUIProfiler::refresh",
                                  handles_);
    window_->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked,
                            CEGUI::Event::Subscriber(&GUIProfiler::onClose, this));
    window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                            CEGUI::Event::Subscriber(&GUIProfiler::onKeyDown, this));
    text_->subscribeEvent(CEGUI::Window::EventKeyDown,
                          CEGUI::Event::Subscriber(&GUIProfiler::onKeyDown, this));
    // Clicks on the text go nowhere else.
    text_->subscribeEvent(CEGUI::Window::EventMouseButtonDown, [](const CEGUI::EventArgs&) { return true; });
}

GUIProfiler::~GUIProfiler() { handles_.deregisterAll(); }

void GUIProfiler::toggle()
{
    window_->setVisible(!window_->isVisible());
    if (window_->isVisible())
    {
        window_->enable();
        text_->enable();
        window_->activate();
        text_->activate();
        refresh();
    }
    else
    {
        window_->disable();
        text_->disable();
        window_->deactivate();
        text_->deactivate();
    }
}

bool GUIProfiler::isVisible() const { return window_->isVisible(); }

void GUIProfiler::refresh(float)
{
    if (!window_->isVisible())
        return;
    profiler::Profiler& profiler = profiler::Profiler::instance();
    profiler.requestReport();
    // An empty function is allowed and counts as 0; calling it would throw std::bad_function_call.
    const unsigned triangles = primitive_count_ ? primitive_count_() : 0;
    const std::string text = "triangles: " + std::to_string(triangles) + "\n" + profiler.getReport();
    text_->setText(fromUtf8(text));
}

bool GUIProfiler::onKey(unsigned gui_scan_code)
{
    // Keypad 1 to 9 enter the children 0 to 8, keypad 0 goes up.
    static const unsigned CHILD_KEYS[9] = {79, 80, 81, 75, 76, 77, 71, 72, 73};
    constexpr unsigned PARENT_KEY = 82;
    profiler::Profiler& profiler = profiler::Profiler::instance();
    if (gui_scan_code == PARENT_KEY)
    {
        profiler.leaveChild();
        refresh();
        return true;
    }
    // The position in the table is the child's number: scan code 75 stands at index 3 and enters
    // child 3.
    for (unsigned child = 0; child < 9; ++child)
    {
        if (CHILD_KEYS[child] == gui_scan_code)
        {
            profiler.enterChild(child);
            refresh();
            return true;
        }
    }
    // An unused key is reported as such, and onKeyDown() passes that answer on to the GUI library.
    return false;
}

bool GUIProfiler::onKeyDown(const CEGUI::EventArgs& args)
{
    return onKey(static_cast<unsigned>(static_cast<const CEGUI::KeyEventArgs&>(args).scancode));
}

bool GUIProfiler::onClose(const CEGUI::EventArgs&)
{
    // Closing goes through toggle(), so the window is also disabled and deactivated, and it stays
    // in the tree to be shown again.
    toggle();
    return true;
}
