// The GUI library's OpenGL renderer pulls in GLEW, which must come before any
// other GL header.
#include <CEGUI/RendererModules/OpenGL/GLRenderer.h>

#include "gui/Gui.h"

#include <algorithm>
#include <map>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "gui/GuiLogger.h"
#include "app/SdlApp.h"
#include "scene/UserData.h"

// Compared with a window's full name path, so it matches only a window "console" directly below a
// root named "TankApp_root", without a trailing slash.
const char* const Gui::CONSOLE_WINDOW_PATH = "TankApp_root/console";

namespace
{
// The GUI library's scan codes follow the DirectInput numbering. Every pair
// joins the codes of the same key, except that SDLK_CARET is paired with the
// grave key, which sits where the caret is on the keyboards the game was
// first made for.
std::vector<std::pair<unsigned, unsigned>> makeKeyTable()
{
    // In every pair the SDL key code comes first and the scan code second. A code may occur only
    // once on its side: the two maps keep the first pair they meet and drop later ones, so a
    // duplicate would break the exact inverse.
    std::vector<std::pair<unsigned, unsigned>> table = {
        {8, 14},  {9, 15},  {13, 28}, {19, 197}, {27, 1},    {32, 57}, {44, 51},
        {45, 12}, {46, 52}, {47, 53}, {48, 11},  {58, 146},  {59, 39}, {61, 13},
        {91, 26}, {92, 43}, {93, 27}, {94, 41},  {127, 211},
    };
    // The key for 5 is 48 + 5 = 53 and gets scan code 6. Zero follows nine on the keyboard, not
    // one, so it has its own pair (48, 11) above.
    for (unsigned digit = 1; digit <= 9; ++digit)
        table.emplace_back(48 + digit, 1 + digit);
    // Indexed by place in the alphabet. Scan codes run along the keyboard rows, so no formula
    // gives them: "q" is 97 + 16 = 113, and letters[16] is 16.
    const unsigned letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (unsigned i = 0; i < 26; ++i)
        table.emplace_back(97 + i, letters[i]);
    // Indexed by the digit on the key: keypad 7 is 256 + 7 = 263 and gets 71.
    const unsigned keypad[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    for (unsigned i = 0; i < 10; ++i)
        table.emplace_back(256 + i, keypad[i]);
    const std::pair<unsigned, unsigned> rest[] = {
        {266, 83},  {267, 181}, {268, 55},  {269, 74},  {270, 78},  {271, 156}, {272, 141}, {273, 200},
        {274, 208}, {275, 205}, {276, 203}, {277, 210}, {278, 199}, {279, 207}, {280, 201}, {281, 209},
        {292, 87},  {293, 88},  {300, 69},  {302, 70},  {303, 54},  {304, 42},  {305, 157}, {306, 29},
        {307, 184}, {308, 56},  {311, 219}, {312, 220}, {317, 183}, {319, 221}, {320, 222},
    };
    // F1 to F10 have consecutive codes on both sides, 282 to 291 and 59 to 68. F11 and F12 break
    // the run of scan codes and therefore stand in the list above as 292 and 293.
    for (unsigned f = 0; f < 10; ++f)
        table.emplace_back(282 + f, 59 + f);
    for (unsigned f = 0; f < 3; ++f)
        table.emplace_back(294 + f, 100 + f);
    table.insert(table.end(), std::begin(rest), std::end(rest));
    return table;
}

// Built from the key table on the first call and kept, so a key event costs one map search instead
// of a walk through the table.
const std::map<unsigned, unsigned>& sdlToGui()
{
    static const std::map<unsigned, unsigned> map = [] {
        std::map<unsigned, unsigned> m;
        for (const auto& pair : Gui::keyTable())
            m.emplace(pair.first, pair.second);
        return m;
    }();
    return map;
}

// The same table with each pair turned round, so both directions change together when a pair is
// edited.
const std::map<unsigned, unsigned>& guiToSdl()
{
    static const std::map<unsigned, unsigned> map = [] {
        std::map<unsigned, unsigned> m;
        for (const auto& pair : Gui::keyTable())
            m.emplace(pair.second, pair.first);
        return m;
    }();
    return map;
}

// 0 can stand for "no entry" because no pair of the table has a 0 on either side.
unsigned lookUp(const std::map<unsigned, unsigned>& map, unsigned key)
{
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

// The cast is unchecked: use it only in handlers subscribed to window events, whose arguments are
// WindowEventArgs. The sheet handler does without it.
CEGUI::Window* windowOf(const CEGUI::EventArgs& args)
{
    return static_cast<const CEGUI::WindowEventArgs&>(args).window;
}

// A window without a parent is its own top, and null stays null.
CEGUI::Window* topWindow(CEGUI::Window* window)
{
    while (window && window->getParent())
        window = window->getParent();
    return window;
}
} // namespace

// Loki finds this overload through the type of the pointer; the pointer itself is not used.
unsigned GetLongevity(Gui*) { return 1; }

Gui::Gui() = default;

Gui::~Gui()
{
    s_log << Log::debugClass('d') << "Gui Manager destructor\n";
    // Harmless after an earlier shutdown on the exit path, since that left the system and renderer
    // pointers null.
    shutdown();
}

// Can be called repeatedly, and without an init before it. The system has to go before the
// renderer, because it draws through it until its end.
void Gui::shutdown()
{
    // Emptied before the library goes: if a tracked window is destroyed along with it,
    // onWindowDestructed finds no open window and leaves the mouse capture as it is.
    open_windows_.clear();
    pointer_windows_.clear();
    if (system_)
        CEGUI::System::destroy();
    system_ = nullptr;
    font_manager_ = nullptr;
    if (renderer_ && destroy_renderer_)
        destroy_renderer_(*renderer_);
    renderer_ = nullptr;
    // The application may be gone already, or hold another GUI by now; its pointer is cleared only
    // while it still points here.
    if (SdlApp* app = SdlApp::find(); app && app->getGui() == this)
        app->setGui(nullptr);
}

Gui& Gui::instance() { return GuiSingleton::Instance(); }

const std::vector<std::pair<unsigned, unsigned>>& Gui::keyTable()
{
    static const std::vector<std::pair<unsigned, unsigned>> table = makeKeyTable();
    return table;
}

unsigned Gui::sdlKeyToGuiKey(unsigned sdl_key) { return lookUp(sdlToGui(), sdl_key); }

unsigned Gui::guiKeyToSdlKey(unsigned gui_key) { return lookUp(guiToSdl(), gui_key); }

// Centres a 4:3 area in a wider window. For 1920 x 1080 the sheet is 1440 wide, so r = 0.75, x =
// 0.125 and the fonts are told. For 1280 x 1024 it would be 1365.3, which does not fit, so x = 0
// and width = 1 stay and only sheet_width carries the larger number. With sizes that are not
// negative, a width of 0 never reaches the division.
Gui::SheetPlacement Gui::computeSheetPlacement(float width, float height)
{
    SheetPlacement placement;
    placement.sheet_width = height * 4.0f / 3.0f;
    if (placement.sheet_width < width)
    {
        const float r = placement.sheet_width / width;
        placement.x = (1.0f - r) / 2.0f;
        placement.width = r;
        placement.tell_fonts = true;
    }
    return placement;
}

void Gui::init(int width, int height)
{
    CEGUI::OpenGLRenderer& renderer =
        CEGUI::OpenGLRenderer::create(CEGUI::Sizef(static_cast<float>(width), static_cast<float>(height)));
    // The downcast in the destroyer holds because it is only ever handed the renderer created just
    // above.
    initWithRenderer(
        renderer,
        [](CEGUI::Renderer& r) { CEGUI::OpenGLRenderer::destroy(static_cast<CEGUI::OpenGLRenderer&>(r)); },
        width, height);
}

void Gui::initWithRenderer(CEGUI::Renderer& renderer, std::function<void(CEGUI::Renderer&)> destroy,
                           int width, int height)
{
    // A repeated init first ends the earlier system and then its renderer, in the same order as
    // shutdown.
    if (system_)
    {
        CEGUI::System::destroy();
        system_ = nullptr;
    }
    if (renderer_ && destroy_renderer_)
        destroy_renderer_(*renderer_);
    // Stored before anything below can throw, so that shutdown can still end the renderer, and the
    // system once it exists, after a failed skin load.
    renderer_ = &renderer;
    destroy_renderer_ = std::move(destroy);

    // The library keeps using its logger until its very end, which comes
    // after ours at exit; so the logger is made once and never deleted.
    if (!CEGUI::Logger::getSingletonPtr())
        new GuiLogger();
    // The logger ignores the file name: every GUI message goes to our log.
    system_ = &CEGUI::System::create(renderer, nullptr, nullptr, nullptr, nullptr, "",
                                     getUserDataDir() + "log_cegui.txt");

    // From here on each change of the root window places the new sheet, so callers of setGuiSheet
    // need not do it themselves.
    system_->getDefaultGUIContext().subscribeEvent(CEGUI::GUIContext::EventRootWindowChanged,
                                                   CEGUI::Event::Subscriber(&Gui::onGuiSheetChanged, this));
    loadSkin();
    // Needed before the first sheet is set, because placeSheet computes from them; at 0 x 0 the
    // sheet would span the whole window, whatever its shape.
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    sheet_width_ = height_ * 4.0f / 3.0f;
}

void Gui::loadSkin()
{
    // System::create was given no resource provider, so the library made its default one, which is
    // what this cast relies on.
    auto* provider = static_cast<CEGUI::DefaultResourceProvider*>(system_->getResourceProvider());
    // The folders are relative to the working directory and must be known before the first file is
    // loaded below.
    provider->setResourceGroupDirectory("imagesets", "data/gui/imagesets/");
    provider->setResourceGroupDirectory("fonts", "data/fonts/");
    provider->setResourceGroupDirectory("schemes", "data/gui/schemes/");
    provider->setResourceGroupDirectory("looknfeels", "data/gui/looknfeel/");
    provider->setResourceGroupDirectory("layouts", "data/gui/layouts/");
    // The default groups let the load calls below name a file without its folder.
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::WindowManager::setDefaultResourceGroup("layouts");
    CEGUI::ScriptModule::setDefaultResourceGroup("lua_scripts");

    GlobalParameters& parameters = GlobalParameters::instance();
    // All three settings are read before any skin file is opened, so a missing one throws with
    // nothing loaded yet.
    const std::string imageset = *parameters.get<std::string>("client.gui.imageset");
    const std::string scheme = *parameters.get<std::string>("client.gui.schema");
    const std::string font = *parameters.get<std::string>("client.gui.font");

    CEGUI::ImageManager::getSingleton().loadImageset(imageset);
    CEGUI::SchemeManager::getSingleton().createFromFile(scheme);
    font_manager_ = &CEGUI::FontManager::getSingleton();
    font_manager_->createFromFile(font);

    CEGUI::MouseCursor& cursor = system_->getDefaultGUIContext().getMouseCursor();
    // The image must already be defined by the files loaded above, so this cannot move before
    // them.
    cursor.setDefaultImage("WindowsLook/MouseArrow");
    // Null lets the cursor move over the whole window, including the strips beside a 4:3 sheet.
    cursor.setConstraintArea(nullptr);
}

void Gui::setWindowSize(int width, int height)
{
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    sheet_width_ = height_ * 4.0f / 3.0f;
    if (!system_)
        return;
    // This tells the fonts the full window size too, so it has to come before the loop below,
    // which corrects them.
    system_->notifyDisplaySizeChanged(CEGUI::Sizef(width_, height_));
    CEGUI::Window* sheet = system_->getDefaultGUIContext().getRootWindow();
    placeSheet(sheet);
    const SheetPlacement placement = computeSheetPlacement(width_, height_);
    if (placement.tell_fonts && font_manager_)
    {
        // Auto-scaled fonts would otherwise grow with the full width and no longer fit the
        // narrower sheet: at 1920 x 1080 they are told 1440 x 1080.
        for (auto it = font_manager_->getIterator(); !it.isAtEnd(); ++it)
            it.getCurrentValue()->notifyDisplaySizeChanged(CEGUI::Sizef(sheet_width_, height_));
    }
}

void Gui::placeSheet(CEGUI::Window* sheet) const
{
    if (!sheet)
        return;
    const SheetPlacement placement = computeSheetPlacement(width_, height_);
    // Only the relative parts are set and the pixel offsets stay 0. The shares depend on the
    // window's proportions, so they are computed anew after each resize.
    sheet->setPosition(CEGUI::UVector2(CEGUI::UDim(placement.x, 0.0f), CEGUI::UDim(0.0f, 0.0f)));
    sheet->setSize(CEGUI::USize(CEGUI::UDim(placement.width, 0.0f), CEGUI::UDim(1.0f, 0.0f)));
}

bool Gui::onGuiSheetChanged(const CEGUI::EventArgs&)
{
    // The new root may be null, when the sheet was taken away; placeSheet then does nothing.
    if (system_)
        placeSheet(system_->getDefaultGUIContext().getRootWindow());
    return true;
}

void Gui::timePulse(float seconds)
{
    if (!system_)
        return;
    // Both pulses are needed: the system's steps the animations, the context's updates the
    // windows.
    system_->injectTimePulse(seconds);
    system_->getDefaultGUIContext().injectTimePulse(seconds);
}

void Gui::render()
{
    if (system_)
        system_->renderAllGUIContexts();
}

void Gui::setMouseCursorVisible(bool visible)
{
    if (system_)
        system_->getDefaultGUIContext().getMouseCursor().setVisible(visible);
}

void Gui::getMouseCursorPosition(float& x, float& y) const
{
    // Set first, so that the caller gets defined values even without a GUI.
    x = 0.0f;
    y = 0.0f;
    if (!system_)
        return;
    const CEGUI::Vector2f position = system_->getDefaultGUIContext().getMouseCursor().getPosition();
    x = position.d_x;
    y = position.d_y;
}

bool Gui::injectKeyDown(const SDL_keysym& key)
{
    if (!system_)
        return false;
    CEGUI::GUIContext& context = system_->getDefaultGUIContext();
    // A key without an entry goes in as scan code 0. The character follows as a second event, and
    // either one being consumed makes the answer true; injectChar stands left of the || below, so
    // it also runs when the key was already consumed.
    bool consumed =
        context.injectKeyDown(static_cast<CEGUI::Key::Scan>(sdlKeyToGuiKey(static_cast<unsigned>(key.sym))));
    // Tab and Return act as keys only (focus change, confirm); a character of
    // 128 or above is not one the edit boxes' fonts show.
    if (key.unicode < 128 && key.sym != SDLK_TAB && key.sym != SDLK_RETURN && key.sym != SDLK_KP_ENTER)
        consumed = context.injectChar(key.unicode) || consumed;
    return consumed;
}

bool Gui::injectKeyUp(const SDL_keysym& key)
{
    if (!system_)
        return false;
    // The same mapped key as on key-down: the GUI pairs presses and releases
    // by key, and an unmapped raw scan code names some other key.
    return system_->getDefaultGUIContext().injectKeyUp(
        static_cast<CEGUI::Key::Scan>(sdlKeyToGuiKey(static_cast<unsigned>(key.sym))));
}

bool Gui::injectMouseMotion(const SDL_MouseMotionEvent& motion)
{
    if (!system_)
        return false;
    return system_->getDefaultGUIContext().injectMousePosition(static_cast<float>(motion.x),
                                                               static_cast<float>(motion.y));
}

bool Gui::injectMouseButtonDown(const SDL_MouseButtonEvent& button)
{
    if (!system_)
        return false;
    CEGUI::GUIContext& context = system_->getDefaultGUIContext();
    switch (button.button)
    {
    case 1:
        return context.injectMouseButtonDown(CEGUI::LeftButton);
    case 2:
        return context.injectMouseButtonDown(CEGUI::MiddleButton);
    case 3:
        return context.injectMouseButtonDown(CEGUI::RightButton);
    // SDL 1.2 reports the wheel as buttons 4 (up) and 5 (down), one press for each step.
    case 4:
        return context.injectMouseWheelChange(1.0f);
    case 5:
        return context.injectMouseWheelChange(-1.0f);
    default:
        return false;
    }
}

bool Gui::injectMouseButtonUp(const SDL_MouseButtonEvent& button)
{
    if (!system_)
        return false;
    CEGUI::GUIContext& context = system_->getDefaultGUIContext();
    switch (button.button)
    {
    case 1:
        return context.injectMouseButtonUp(CEGUI::LeftButton);
    case 2:
        return context.injectMouseButtonUp(CEGUI::MiddleButton);
    case 3:
        return context.injectMouseButtonUp(CEGUI::RightButton);
    // Wheel buttons end here as well: their step was already injected on the press.
    default:
        return false;
    }
}

CEGUI::Window* Gui::createRootWindow(const std::string& name)
{
    if (!system_)
        return nullptr;
    std::string own = name;
    // "TankApp_root/" becomes "TankApp_root", so a child "console" gets exactly the path in
    // CONSOLE_WINDOW_PATH.
    while (!own.empty() && own.back() == '/')
        own.pop_back();
    CEGUI::Window* window = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", own);
    // The root only holds the task's windows; clicks beside them go nowhere.
    window->setMousePassThroughEnabled(true);
    return window;
}

void Gui::destroyWindow(CEGUI::Window* window)
{
    if (!system_ || !window)
        return;
    // Detached first, so the context does not keep a pointer to a destroyed sheet.
    if (system_->getDefaultGUIContext().getRootWindow() == window)
        system_->getDefaultGUIContext().setRootWindow(nullptr);
    CEGUI::WindowManager::getSingleton().destroyWindow(window);
    // Destruction is deferred to the next frame; tests and the exit path want
    // the windows gone now.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
}

void Gui::setGuiSheet(CEGUI::Window* window)
{
    if (system_)
        system_->getDefaultGUIContext().setRootWindow(window);
}

void Gui::trackWindow(CEGUI::Window* window)
{
    if (!window)
        return;
    // Nothing is recorded yet: a window already visible now counts as open only after its next
    // shown event.
    window->subscribeEvent(CEGUI::Window::EventShown,
                           CEGUI::Event::Subscriber(&Gui::onWindowActivated, this));
    window->subscribeEvent(CEGUI::Window::EventHidden,
                           CEGUI::Event::Subscriber(&Gui::onWindowDeactivated, this));
    window->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                           CEGUI::Event::Subscriber(&Gui::onWindowDestructed, this));
}

bool Gui::onWindowActivated(const CEGUI::EventArgs& args)
{
    try
    {
        CEGUI::Window* window = windowOf(args);
        // The window is already recorded as the open one, so nothing has to change.
        if (!open_windows_.empty() && open_windows_.front() == window)
            return true;
        if (!open_windows_.empty())
        {
            // hide() raises the hidden event before it returns. The mark makes onWindowDeactivated
            // ignore it; otherwise the mouse could go back to the game while the new window opens.
            hiding_window_ = open_windows_.front();
            hiding_window_->hide();
            hiding_window_ = nullptr;
        }
        open_windows_.assign(1, window);
        SdlApp& app = SdlApp::instance();
        // Only the console leaves the game free to capture the mouse again, and not while a
        // pointer page is shown.
        app.setMouseCaptureAllowed(window->getNamePath() == CONSOLE_WINDOW_PATH && !shownPointerWindow());
        app.captureMouse(false, false);
    }
    catch (CEGUI::Exception& e)
    {
        // If hide() threw, a mark left behind would make a later, real closing of that window go
        // unnoticed.
        hiding_window_ = nullptr;
        s_log << Log::error << "Gui::onWindowActivated: " << e.getMessage().c_str();
    }
    return true;
}

bool Gui::onWindowDeactivated(const CEGUI::EventArgs& args)
{
    try
    {
        CEGUI::Window* window = windowOf(args);
        if (window == hiding_window_)
            return true;
        open_windows_.clear();
        SdlApp& app = SdlApp::instance();
        // A page the player still reads keeps the mouse, and takes the keys
        // back from the window that was in front of it.
        if (CEGUI::Window* page = shownPointerWindow())
        {
            app.setMouseCaptureAllowed(false);
            page->activate();
            return true;
        }
        // Allowing is not yet capturing: after the console closes, or a window outside the current
        // sheet, the mouse stays free until something else captures it.
        app.setMouseCaptureAllowed(true);
        // A window of the focused task's GUI gives the mouse back to the game.
        if (belongsToSheet(window) && window->getNamePath() != CONSOLE_WINDOW_PATH)
            app.captureMouse(true, false);
    }
    catch (CEGUI::Exception& e)
    {
        s_log << Log::error << "Gui::onWindowDeactivated error: " << e.getMessage().c_str();
    }
    return true;
}

bool Gui::onWindowDestructed(const CEGUI::EventArgs& args)
{
    try
    {
        CEGUI::Window* window = windowOf(args);
        // Read before the erase, which would make getOpenWindow answer null.
        const bool was_open = getOpenWindow() == window;
        open_windows_.erase(std::remove(open_windows_.begin(), open_windows_.end(), window),
                            open_windows_.end());
        // An open window that goes with its level's screens would otherwise
        // keep the game from ever capturing the mouse again.
        if (SdlApp* app = SdlApp::find(); app && was_open && !shownPointerWindow())
            app->setMouseCaptureAllowed(true);
    }
    catch (CEGUI::Exception& e)
    {
        s_log << Log::error << "Gui::onWindowDestructed error: " << e.getMessage().c_str();
    }
    return true;
}

void Gui::holdPointerWhileShown(CEGUI::Window* window)
{
    if (!window)
        return;
    // The list holds plain pointers that shownPointerWindow follows; onPointerWindowDestructed
    // removes each one before its window is gone.
    pointer_windows_.push_back(window);
    window->subscribeEvent(CEGUI::Window::EventShown,
                           CEGUI::Event::Subscriber(&Gui::onPointerWindowShown, this));
    window->subscribeEvent(CEGUI::Window::EventHidden,
                           CEGUI::Event::Subscriber(&Gui::onPointerWindowHidden, this));
    window->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                           CEGUI::Event::Subscriber(&Gui::onPointerWindowDestructed, this));
}

CEGUI::Window* Gui::shownPointerWindow() const
{
    for (CEGUI::Window* window : pointer_windows_)
        if (window->isVisible())
            return window;
    return nullptr;
}

bool Gui::belongsToSheet(CEGUI::Window* window) const
{
    // Without a sheet the answer is no, so a window closing then does not capture the mouse.
    CEGUI::Window* sheet = system_ ? system_->getDefaultGUIContext().getRootWindow() : nullptr;
    return sheet && topWindow(window) == sheet;
}

bool Gui::onPointerWindowShown(const CEGUI::EventArgs&)
{
    SdlApp& app = SdlApp::instance();
    app.setMouseCaptureAllowed(false);
    app.captureMouse(false, false);
    return true;
}

bool Gui::onPointerWindowHidden(const CEGUI::EventArgs& args)
{
    try
    {
        // Relies on the page already reading as not visible when its hidden event arrives; another
        // page still shown keeps the mouse free.
        if (shownPointerWindow())
            return true;
        SdlApp& app = SdlApp::instance();
        // A tracked window is still open, so the mouse is not captured here; the permission
        // returns to what that window alone would give.
        if (CEGUI::Window* open = getOpenWindow())
        {
            app.setMouseCaptureAllowed(open->getNamePath() == CONSOLE_WINDOW_PATH);
            return true;
        }
        app.setMouseCaptureAllowed(true);
        if (belongsToSheet(windowOf(args)))
            app.captureMouse(true, false);
    }
    catch (CEGUI::Exception& e)
    {
        s_log << Log::error << "Gui::onPointerWindowHidden error: " << e.getMessage().c_str();
    }
    return true;
}

bool Gui::onPointerWindowDestructed(const CEGUI::EventArgs& args)
{
    CEGUI::Window* window = windowOf(args);
    // A page destroyed while hidden changes nothing, as its hiding was dealt with before. A shown
    // one must leave the list before shownPointerWindow is asked, or it would still be found.
    const bool was_shown = window->isVisible();
    pointer_windows_.erase(std::remove(pointer_windows_.begin(), pointer_windows_.end(), window),
                           pointer_windows_.end());
    if (SdlApp* app = SdlApp::find(); app && was_shown && !shownPointerWindow() && open_windows_.empty())
        app->setMouseCaptureAllowed(true);
    return true;
}
