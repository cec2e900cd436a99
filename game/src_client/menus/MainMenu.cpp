/*
 * Runs the main menu: it builds its windows under root_window_, shows one screen at a time, and
 * starts, resumes and ends the game. Button handlers either switch screens or work on client_task_
 * and server_task_; a non-null client_task_ makes the start window offer continue and disconnect
 * instead of host and join. Joining goes through createClientTask, while hosting adds an
 * integrated server to a client that connects over loopback. Failures reported by the tasks, the
 * scheduler and the console meet in onTaskException, which shows the message and has the scheduler
 * drop both tasks afterwards.
 */
#include "menus/MainMenu.h"

#include <fstream>

#include <CEGUI/CEGUI.h>
#include <SDL/SDL.h>

#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "menus/GUIHostMenu.h"
#include "menus/GUIOptions.h"
#include "menus/GuiText.h"
#include "menus/GUIServerBrowser.h"
#include "gui/Gui.h"
#include "gui/GuiHooks.h"
#include "app/IntegratedServer.h"
#include "sound/OggStream.h"
#include "app/SdlApp.h"
#include "sound/SoundManager.h"
#include "app/TankApp.h"
#include "replication/PuppetMasterClient.h"
#include "server/NetworkServer.h"

namespace
{
// Where hosting connects the client game task: the integrated server of
// this process.
const char* const LOOPBACK_HOST = "127.0.0.1";
} // namespace

const char* const MainMenu::PARAMETER_FILES[6] = {
    "data/config/teams.xml",
    "data/config/upgrade_system.xml",
    "data/config/weapon_systems.xml",
    "data/config/skills.xml",
    "data/config/hud.xml",
    "data/config/sounds.xml",
};

// The windows have to exist before subscribeEvents can hook their events. Scheduler and console
// report to the same handler as the game tasks, so an exception from either of them also ends a
// running game.
MainMenu::MainMenu() : MetaTask("MainMenu")
{
    loadParameterFiles();
    createGui();
    subscribeEvents();
    createMusic();
    auto observer = [this](Observable* source, void* data, std::uint32_t event) {
        onTaskException(source, data, event);
    };
    Console::instance().addObserver(Observable::CallbackUserData(observer), 0, fp_group_);
    Scheduler::instance().addObserver(Observable::CallbackUserData(observer), 0, fp_group_);
}

// The client goes before the server, whose interface it may have been given. Deregistering
// fp_group_ also covers a shutdownClient event still waiting in the scheduler, which would
// otherwise call into a destroyed menu.
MainMenu::~MainMenu()
{
    s_log << Log::debugClass('d') << "MainMenu destructor\n";
    client_task_.reset();
    server_task_.reset();
    music_.reset();
    fp_group_.deregisterAll();
    host_menu_.reset();
    server_browser_.reset();
    options_.reset();
}

void MainMenu::loadParameterFiles()
{
    s_log << Log::debugClass('i') << "Loading Parameter files\n";
    GlobalParameters& parameters = GlobalParameters::instance();
    // Every definition file is required: loading a missing one throws naming
    // the file, which ends the start.
    for (const char* file : PARAMETER_FILES)
        parameters.loadParameters(file);
}

// A CEGUI failure inside the try block, be it an unreadable file or an absent widget, leaves as an
// Exception with CEGUI's own message attached. The options, browser and host screens are made
// after the block, so what they throw passes through unchanged.
void MainMenu::createGui()
{
    try
    {
        // Images and fonts are loaded before the layouts, so that a layout naming them can find
        // them.
        CEGUI::ImageManager::getSingleton().loadImageset("MainmenuBackground.imageset", "imagesets");
        CEGUI::FontManager::getSingleton().createFromFile("MainMenu.font");
        CEGUI::FontManager::getSingleton().createFromFile("MainMenuSmall.font");

        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        CEGUI::Window* start = windows.loadLayoutFromFile("mainmenu.layout");
        CEGUI::Window* notification = windows.loadLayoutFromFile("notification.layout");
        CEGUI::Window* background = windows.loadLayoutFromFile("background.layout");
        CEGUI::Window* loading = windows.loadLayoutFromFile("loading.layout");
        CEGUI::Window* credits = windows.loadLayoutFromFile("credits.layout");
        // A window added later lies in front of its earlier siblings, so the background goes in
        // first. The paths looked up below resolve only once the layouts hang under root_window_.
        for (CEGUI::Window* window : {background, start, notification, loading, credits})
            root_window_->addChild(window);

        start_window_ = root_window_->getChild("main_menu");
        notification_window_ = root_window_->getChild("notification");
        host_button_ = root_window_->getChild("main_menu/host_btn");
        join_button_ = root_window_->getChild("main_menu/join_btn");
        quit_button_ = root_window_->getChild("main_menu/quit_btn");
        continue_button_ = root_window_->getChild("main_menu/continue_btn");
        disconnect_button_ = root_window_->getChild("main_menu/disconnect_btn");
        options_button_ = root_window_->getChild("main_menu/options_btn");
        credits_button_ = root_window_->getChild("main_menu/credits_btn");
        notification_ok_button_ = root_window_->getChild("notification/ok_btn");
        notification_label_ = root_window_->getChild("notification/label");
        loading_screen_ = root_window_->getChild("loading_screen");
        loading_label_ = root_window_->getChild("loading_screen/label");
        credits_window_ = root_window_->getChild("credits");
        credits_ok_button_ = root_window_->getChild("credits/ok_btn");
    }
    catch (CEGUI::Exception& e)
    {
        throw Exception("Main Menu is missing a widget! ") << e.getMessage().c_str();
    }
    // No game runs yet, so the start window is left with its host and join buttons. This comes
    // before drawEarly, whose frame would otherwise show all the screens at once.
    continue_button_->hide();
    disconnect_button_->hide();
    notification_window_->hide();
    loading_screen_->hide();
    credits_window_->hide();
    drawEarly();
    options_ = std::make_unique<GUIOptions>(this, GUIOptions::queryGraphicsLimits());
    server_browser_ = std::make_unique<GUIServerBrowser>(this);
    host_menu_ = std::make_unique<GUIHostMenu>(this);
}

void MainMenu::drawEarly()
{
    // The screens made after the menu's own windows take seconds to build on
    // a slow machine, and the window the intro handed over stays black until
    // its first frame: the menu is put up before them.
    SdlApp& app = SdlApp::instance();
    if (GuiHooks* gui = app.getGui())
        gui->setGuiSheet(root_window_);
    resize(app.getWidth(), app.getHeight());
    render();
}

// Both OK buttons share clickedOkBtn, since each only leads back to the start window. The two key
// handlers sit on the windows themselves and get keys only while that window or a child of it is
// active, which show() sees to.
void MainMenu::subscribeEvents()
{
    using CEGUI::Event;
    using CEGUI::PushButton;
    host_button_->subscribeEvent(PushButton::EventClicked, Event::Subscriber(&MainMenu::showHostMenu, this));
    quit_button_->subscribeEvent(PushButton::EventClicked,
                                 Event::Subscriber(&MainMenu::clickedQuitBtn, this));
    join_button_->subscribeEvent(PushButton::EventClicked,
                                 Event::Subscriber(&MainMenu::showServerBrowser, this));
    credits_button_->subscribeEvent(PushButton::EventClicked,
                                    Event::Subscriber(&MainMenu::clickedCreditsBtn, this));
    disconnect_button_->subscribeEvent(PushButton::EventClicked,
                                       Event::Subscriber(&MainMenu::clickedDisconnectBtn, this));
    notification_ok_button_->subscribeEvent(PushButton::EventClicked,
                                            Event::Subscriber(&MainMenu::clickedOkBtn, this));
    continue_button_->subscribeEvent(PushButton::EventClicked,
                                     Event::Subscriber(&MainMenu::clickedContinueBtn, this));
    options_button_->subscribeEvent(PushButton::EventClicked,
                                    Event::Subscriber(&MainMenu::showOptions, this));
    notification_window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                                         Event::Subscriber(&MainMenu::notificationKeyDown, this));
    credits_ok_button_->subscribeEvent(PushButton::EventClicked,
                                       Event::Subscriber(&MainMenu::clickedOkBtn, this));
    credits_window_->subscribeEvent(CEGUI::Window::EventKeyDown,
                                    Event::Subscriber(&MainMenu::creditsKeyDown, this));
}

// Music is optional: with sound off, or when creating the stream throws an Exception, music_ stays
// null, and playMusic and pauseMusic then do nothing.
void MainMenu::createMusic()
{
    if (!SoundManager::instance().isSoundEnabled())
        return;
    try
    {
        music_ = std::make_unique<OggStream>(
            *GlobalParameters::instance().get<std::string>("client.music.menu"), 1);
    }
    catch (Exception& e)
    {
        s_log << Log::warning << e.getMessage() << "\n";
        music_.reset();
    }
}

void MainMenu::hideMenuWindows()
{
    start_window_->hide();
    notification_window_->hide();
    loading_screen_->hide();
    credits_window_->hide();
    // The three screen objects are made at the end of createGui, so until then these pointers are
    // null.
    if (options_)
        options_->hide();
    if (server_browser_)
        server_browser_->hide();
    if (host_menu_)
        host_menu_->hide();
}

// Hides all menu screens, then shows the given window, which has to be one of the four tested
// here. The options, browser and host screens are opened by their own handlers instead. For
// another pointer everything stays hidden and a warning is logged.
void MainMenu::show(CEGUI::Window* window)
{
    hideMenuWindows();
    if (window == start_window_)
    {
        start_window_->show();
        start_window_->activate();
        // The task pointer alone decides, whether or not the client is connected. Code that ends a
        // game therefore has to reset client_task_ before it shows this window, or the buttons of
        // the ended game appear.
        const bool game = client_task_ != nullptr;
        host_button_->setVisible(!game);
        join_button_->setVisible(!game);
        disconnect_button_->setVisible(game);
        continue_button_->setVisible(game);
    }
    else if (window == notification_window_)
    {
        notification_window_->show();
        notification_window_->activate();
    }
    else if (window == credits_window_)
    {
        // Active, so that its keys reach it.
        credits_window_->show();
        credits_window_->activate();
    }
    else if (window == loading_screen_)
    {
        loading_screen_->show();
    }
    else
    {
        s_log << Log::warning << " Unhandled MainMenu::show call\n";
    }
}

void MainMenu::showStartWindow() { show(start_window_); }

// Takes the place of whichever menu screen is up. The OK button, Return, Space or Escape leads
// from here to the start window, not back to the earlier screen.
void MainMenu::showNotification(const std::string& text)
{
    // Texts may quote other players or servers: shown as plain text.
    notification_label_->setTextParsingEnabled(false);
    notification_label_->setText(fromUtf8(text));
    show(notification_window_);
}

std::string MainMenu::getNotificationText() const { return notification_label_->getText().c_str(); }

void MainMenu::showLoadingScreen(const std::string& text)
{
    loading_label_->setTextParsingEnabled(false);
    loading_label_->setText(fromUtf8(text));
    show(loading_screen_);
}

void MainMenu::pauseMusic(bool fade)
{
    if (music_)
        music_->pause(fade);
}

// A stream that fails to play is only logged, so the menu carries on in silence.
void MainMenu::playMusic(bool fade)
{
    if (!music_)
        return;
    try
    {
        music_->play(fade);
    }
    catch (Exception& e)
    {
        s_log << Log::warning << e.getMessage() << "\n";
    }
}

// Counterpart of onFocusLost: key repeat is on while the menu has the focus and off once it loses
// it. The music setting is read each time, so a change to it counts from the next focus on.
void MainMenu::onFocusGained()
{
    if (*GlobalParameters::instance().get<bool>("client.music.enabled"))
        playMusic(true);
    SdlApp::instance().enableKeyRepeat(true);
}

void MainMenu::onFocusLost()
{
    pauseMusic(true);
    SdlApp::instance().enableKeyRepeat(false);
}

// Keys go to the GUI first. Escape returns to the game only if no window took it, so an Escape
// that closes the credits does not also jump into the game, and only if the client is connected.
void MainMenu::keyDown(SDL_keysym key)
{
    Gui& gui = Gui::instance();
    if (key.sym == SDLK_ESCAPE)
    {
        if (!gui.injectKeyDown(key) && client_task_ && client_task_->isConnected())
            client_task_->focus();
        return;
    }
    gui.injectKeyDown(key);
}

// First half of both ways to connect. The caller then starts the connection on client_task_ and
// has to catch what is thrown here.
void MainMenu::createClientTask(const std::string& target)
{
    pauseMusic(false);
    SdlApp::instance().captureMouse(true, false);
    showLoadingScreen("Connecting to " + target + "...");
    // Draws one frame now, so that the loading screen is already visible while the TankApp is
    // built below.
    render();
    client_task_ = std::make_unique<TankApp>(this, 0, 0);
    client_task_->addObserver(
        Observable::CallbackUserData([this](Observable* source, void* data, std::uint32_t event) {
            onTaskException(source, data, event);
        }),
        0, fp_group_);
}

// A failure to make the task or to connect is handled here as a task error and not passed on, so a
// normal return does not prove that client_task_ exists. Host "lan" and port 5000 show "Connecting
// to lan:5000...".
void MainMenu::connectDirectly(const std::string& host, unsigned port)
{
    try
    {
        createClientTask(host + ":" + std::to_string(port));
        client_task_->connectDirectly(host, port);
    }
    catch (Exception& e)
    {
        onTaskException(nullptr, &e, 0);
    }
}

// Reports failures as connectDirectly does; only the loading text and the way of connecting
// differ.
void MainMenu::connectWithPunchthrough(const udpeer::SystemAddress& server, std::uint16_t port)
{
    try
    {
        createClientTask(server.toString());
        client_task_->connectWithPunchthrough(server, port);
    }
    catch (Exception& e)
    {
        onTaskException(nullptr, &e, 0);
    }
}

// Observers call this with event 0, and the catch blocks call it directly with a null source. It
// releases the mouse that createClientTask captured. A null exception is shown as "unknown error".
void MainMenu::onTaskException(Observable*, void* exception, std::uint32_t event)
{
    OMBREL_ASSERT(event == 0);
    SdlApp::instance().captureMouse(false, false);
    const Exception* e = static_cast<const Exception*>(exception);
    showNotification("ERROR: " + (e ? e->getOriginalMessage() : std::string("unknown error")));
    // Left to the scheduler because the reporting task may still be running further up the call
    // stack, and resetting it here would destroy it under its own feet.
    Scheduler::instance().addEvent([this](void*) { shutdownClient(); }, 0.0f, nullptr,
                                   "MainMenu::shutdownClient", fp_group_);
}

// Starts a hosted game: first a client aimed at loopback and the configured listen port, then the
// server in this process. Neither task may exist beforehand.
void MainMenu::clickedHostBtn()
{
    OMBREL_ASSERT(!client_task_ && !server_task_);
    try
    {
        // This call handles its own Exceptions, so after a failed connect the lines below still
        // make and start the server; the shutdownClient event it queued then removes both tasks.
        // If the TankApp itself could not be built, client_task_ is null, hence the check further
        // down.
        connectDirectly(LOOPBACK_HOST,
                        *GlobalParameters::instance().get<unsigned>("server.settings.listen_port"));
        server_task_ = std::make_unique<IntegratedServer>(0, 0);
        server_task_->getNetworkServer()->addObserver(
            Observable::CallbackUserData([this](Observable* source, void* data, std::uint32_t event) {
                onTaskException(source, data, event);
            }),
            0, fp_group_);
        // The client task goes first whenever the two go.
        if (client_task_)
            client_task_->getPuppetMaster()->setHostedServer(
                server_task_->getNetworkServer()->getInterface());
        // Started last, once the observer is in place to pass on what the server reports.
        server_task_->start();
    }
    catch (Exception& e)
    {
        e.addHistory("MainMenu::clickedHostBtn");
        s_log << Log::error << e << "\n";
        onTaskException(nullptr, &e, 0);
    }
}

// Runs as a scheduler event after an error and changes no window, so the notification stays up.
// The client goes first because its puppet master may have been given the server's interface.
// Resetting an empty pointer does nothing, so a second queued event is harmless.
void MainMenu::shutdownClient()
{
    client_task_.reset();
    server_task_.reset();
}

// Like the browser and options handlers below, this bypasses show() and so has to hide the other
// screens itself.
bool MainMenu::showHostMenu(const CEGUI::EventArgs&)
{
    hideMenuWindows();
    host_menu_->show();
    return true;
}

bool MainMenu::showServerBrowser(const CEGUI::EventArgs&)
{
    hideMenuWindows();
    server_browser_->show();
    return true;
}

bool MainMenu::showOptions(const CEGUI::EventArgs&)
{
    hideMenuWindows();
    options_->show();
    return true;
}

bool MainMenu::clickedCreditsBtn(const CEGUI::EventArgs&)
{
    show(credits_window_);
    return true;
}

bool MainMenu::clickedQuitBtn(const CEGUI::EventArgs&)
{
    SdlApp::instance().quit();
    return true;
}

// Unlike Escape in keyDown, this gives the client the focus without asking whether it is
// connected.
bool MainMenu::clickedContinueBtn(const CEGUI::EventArgs&)
{
    OMBREL_ASSERT(client_task_ != nullptr);
    if (client_task_)
        client_task_->focus();
    return true;
}

// The tasks are dropped at once, as the click comes from the menu and not from a task's report.
// They go before the start window is shown, because show() picks its buttons by client_task_.
bool MainMenu::clickedDisconnectBtn(const CEGUI::EventArgs&)
{
    client_task_.reset();
    server_task_.reset();
    showStartWindow();
    return true;
}

bool MainMenu::clickedOkBtn(const CEGUI::EventArgs&)
{
    showStartWindow();
    return true;
}

bool MainMenu::notificationKeyDown(const CEGUI::EventArgs& args)
{
    // The cast holds because this handler is subscribed to EventKeyDown alone, which carries
    // KeyEventArgs.
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == CEGUI::Key::Return || key.scancode == CEGUI::Key::Space ||
        key.scancode == CEGUI::Key::Escape)
    {
        showStartWindow();
        return true;
    }
    // Tells CEGUI that the key was not handled here.
    return false;
}

bool MainMenu::creditsKeyDown(const CEGUI::EventArgs& args)
{
    // Escape leaves the credits as it leaves the other menu screens.
    if (static_cast<const CEGUI::KeyEventArgs&>(args).scancode != CEGUI::Key::Escape)
        return false;
    // The true returned after this marks the key as handled.
    showStartWindow();
    return true;
}
