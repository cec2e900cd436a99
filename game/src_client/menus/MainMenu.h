#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/MetaTask.h"
#include "udpeer/SystemAddress.h"

class Exception;
class GUIHostMenu;
class GUIOptions;
class GUIServerBrowser;
class IntegratedServer;
class Observable;
class OggStream;
class TankApp;

namespace CEGUI
{
class EventArgs;
class Window;
} // namespace CEGUI

// The client's first task: loads the game definition files, shows the main
// menu with its message, loading and credits windows, plays the menu music,
// and owns the client game task of a connection (and the integrated server
// of a hosted game). Every caught exception of the client's services ends up
// here: it is shown as "ERROR: " + its innermost message and the game is shut
// down. The entry point owns it; main thread only.
class MainMenu : public MetaTask
{
public:
    // Throws Exception for a missing widget or a malformed definition file.
    MainMenu();
    ~MainMenu() override;

    void onFocusGained() override;
    void onFocusLost() override;
    void keyDown(SDL_keysym key) override;

    // One of the menu's own windows; hides the others.
    void show(CEGUI::Window* window);
    void showStartWindow();
    void showNotification(const std::string& text);
    void showLoadingScreen(const std::string& text);
    void pauseMusic(bool fade);
    void playMusic(bool fade);

    // Create a client game task and connect it; failures become event 0.
    void connectDirectly(const std::string& host, unsigned port);
    void connectWithPunchthrough(const udpeer::SystemAddress& server, std::uint16_t port);

    // Hosting: connects to this machine's "server.settings.listen_port" and
    // starts the integrated server there; failures become event 0.
    void clickedHostBtn();

    // Observer of event 0 of the console, the scheduler, the game task and
    // the integrated server's network server.
    void onTaskException(Observable* source, void* exception, std::uint32_t event);
    // Deletes the client game task, then the integrated server.
    void shutdownClient();

    TankApp* getClientTask() const { return client_task_.get(); }
    IntegratedServer* getServerTask() const { return server_task_.get(); }
    GUIHostMenu* getHostMenu() const { return host_menu_.get(); }
    GUIOptions* getOptions() const { return options_.get(); }
    GUIServerBrowser* getServerBrowser() const { return server_browser_.get(); }
    // The text the notification window shows.
    std::string getNotificationText() const;
    CEGUI::Window* getStartWindow() const { return start_window_; }
    CEGUI::Window* getNotificationWindow() const { return notification_window_; }
    CEGUI::Window* getLoadingScreen() const { return loading_screen_; }
    CEGUI::Window* getCreditsWindow() const { return credits_window_; }

    // The files loaded into the global parameters at construction, in order.
    static const char* const PARAMETER_FILES[6];

private:
    void loadParameterFiles();
    void createGui();
    // The menu as it stands, drawn ahead of the main loop.
    void drawEarly();
    void subscribeEvents();
    void createMusic();
    void createClientTask(const std::string& target);
    void hideMenuWindows();

    bool showHostMenu(const CEGUI::EventArgs& args);
    bool showServerBrowser(const CEGUI::EventArgs& args);
    bool showOptions(const CEGUI::EventArgs& args);
    bool clickedCreditsBtn(const CEGUI::EventArgs& args);
    bool clickedQuitBtn(const CEGUI::EventArgs& args);
    bool clickedContinueBtn(const CEGUI::EventArgs& args);
    bool clickedDisconnectBtn(const CEGUI::EventArgs& args);
    bool clickedOkBtn(const CEGUI::EventArgs& args);
    bool notificationKeyDown(const CEGUI::EventArgs& args);
    bool creditsKeyDown(const CEGUI::EventArgs& args);

    CEGUI::Window* start_window_ = nullptr;
    CEGUI::Window* notification_window_ = nullptr;
    CEGUI::Window* host_button_ = nullptr;
    CEGUI::Window* join_button_ = nullptr;
    CEGUI::Window* quit_button_ = nullptr;
    CEGUI::Window* continue_button_ = nullptr;
    CEGUI::Window* disconnect_button_ = nullptr;
    CEGUI::Window* options_button_ = nullptr;
    CEGUI::Window* credits_button_ = nullptr;
    CEGUI::Window* notification_ok_button_ = nullptr;
    CEGUI::Window* notification_label_ = nullptr;
    CEGUI::Window* loading_screen_ = nullptr;
    CEGUI::Window* loading_label_ = nullptr;
    CEGUI::Window* credits_window_ = nullptr;
    CEGUI::Window* credits_ok_button_ = nullptr;
    std::unique_ptr<TankApp> client_task_;
    std::unique_ptr<IntegratedServer> server_task_;
    std::unique_ptr<GUIOptions> options_;
    std::unique_ptr<GUIServerBrowser> server_browser_;
    std::unique_ptr<GUIHostMenu> host_menu_;
    std::unique_ptr<OggStream> music_;
};
