/*
 * Loads a layout, hangs it below a parent window and destroys it at the end, with lookups that
 * throw instead of returning null.
 */
#include "screens/ScreenLayout.h"

#include <CEGUI/CEGUI.h>

#include "Exception.h"

ScreenLayout::ScreenLayout(CEGUI::Window* parent, const std::string& file, const std::string& missing_root)
    : file_(file)
{
    if (!parent)
        throw Exception(missing_root);
    root_ = CEGUI::WindowManager::getSingleton().loadLayoutFromFile(file);
    try
    {
        parent->addChild(root_);
    }
    catch (...)
    {
        // A second screen of the same name under the parent is refused.
        CEGUI::WindowManager::getSingleton().destroyWindow(root_);
        // The destructor doesn't run when the constructor throws, which is why the loaded tree is
        // destroyed just above.
        throw;
    }
}

ScreenLayout::~ScreenLayout() { CEGUI::WindowManager::getSingleton().destroyWindow(root_); }

CEGUI::Window* ScreenLayout::child(const std::string& path) const { return root_->getChild(path); }

void ScreenLayout::throwWrongType(const std::string& path) const
{
    throw CEGUI::InvalidRequestException(file_ + ": the widget " + path + " has the wrong type.");
}
