/*
 * Starts the client, runs the main menu's loop and turns a fatal error into an exit status.
 * clientMain first sets up the user data folder, because the crash dumps, user settings and log
 * are placed by it, then loads the parameters, which the intro switch is read from, and only then
 * builds the window and scene. Both exception handlers go through fatal, which uses the copy of
 * standard error that TerminalError took before the redirection.
 */
#include <CEGUI/RendererModules/OpenGL/GLRenderer.h>

#include "app/ClientMain.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include <CEGUI/Exceptions.h>

#include "Assert.h"
#include "CrashHandler.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "MessageBox.h"
#include "gui/Gui.h"
#include "app/IntroTask.h"
#include "menus/MainMenu.h"
#include "scene/SceneManager.h"
#include "app/SdlApp.h"
#include "render/SoftwareRendererSettings.h"
#include "scene/UserData.h"
#include "network/VersionInfo.h"

namespace
{
const std::string APP_NAME = "Tovix";

// Standard error as it was before the redirection: a player who started the
// game from a terminal reads why it ended there.
class TerminalError
{
public:
    // dup gives a descriptor of its own, which still leads to the terminal after standard error
    // itself is redirected. If it fails, fd_ is negative and report and the destructor do nothing.
    TerminalError() : fd_(::dup(STDERR_FILENO)) {}
    ~TerminalError()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    TerminalError(const TerminalError&) = delete;
    TerminalError& operator=(const TerminalError&) = delete;

    void report(const std::string& title, const std::string& text) const
    {
        if (fd_ < 0)
            return;
        const std::string line = "[" + title + "] " + text + "\n";
        // Only when the stream was redirected: otherwise it is the same
        // terminal and the message box wrote there already.
        if (redirected_)
            (void)!::write(fd_, line.data(), line.size());
    }
    void setRedirected() { redirected_ = true; }

private:
    int fd_;
    bool redirected_ = false;
};

// The error reaches the log even when start-up failed before opening it.
void openLogForError()
{
    // Start-up may fail before or after the log was opened; an open one is kept, so that the error
    // follows the entries that led to it.
    if (Log::instance().isFileOpen())
        return;
    try
    {
        Log::instance().open(getUserDataDir(), "client");
    }
    catch (...)
    {
        // No log folder: standard error has the message.
    }
}

void fatal(const TerminalError& terminal, const std::string& title, const std::string& text)
{
    openLogForError();
    terminal.report(title, text);
    showMessageBox(title, text, MessageBoxIcon::Error);
}
} // namespace

int clientMain(int argc, char** argv)
{
    OMBREL_ASSERT(argc != 0);
    // Must be constructed before redirectStdStreams, or it would duplicate the redirected stream.
    TerminalError terminal;
    try
    {
        setUserDataSubdir("Brisvane/" + APP_NAME + "/");
        installSeTranslator();
        std::string folder = getUserDataDir();
        // Drops the trailing slash for the dump folder, but leaves a path that is only "/" intact,
        // which would otherwise become empty.
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        setMinidumpFile(folder, APP_NAME);
        redirectStdStreams();
        terminal.setRedirected();

        GlobalParameters& parameters = GlobalParameters::instance();
        parameters.loadParameters("config_client.xml");
        parameters.loadParameters("config_common.xml");
        parameters.loadParameters("config_server.xml");
        parameters.loadParameters(getUserConfigFile(true), "config");

        Log::instance().open(getUserDataDir(), "client");
        own_version_ = VERSION_CLIENT;
        s_log << "Version " << VERSION_CLIENT << "\n";

        if (*parameters.get<bool>("client.intro.enable"))
        {
            IntroTask intro;
            intro.run();
        }

        SdlApp& app = SdlApp::instance();
        app.setGui(&Gui::instance());
        SdlApp::SceneHooks hooks;
        hooks.check_gl_capabilities = [] {
            SceneManager::instance().checkGlCapabilities(true);
            SoftwareRendererSettings::fit(SoftwareRendererSettings::currentRenderer());
        };
        hooks.shader_model = [] { return SceneManager::instance().getShaderModel(); };
        app.setSceneHooks(hooks);
        app.init(&argc, argv, APP_NAME, "client");
        SceneManager::instance().useSoundManager();
        SceneManager::instance().useShadows();
        SceneManager::instance().useEffects();

        {
            // The inner block ends the menu's life before the GUI is shut down. The current task
            // is cleared inside it, so that the app does not keep a pointer to a destroyed menu.
            MainMenu menu;
            app.run(&menu);
            // The menu goes now; nothing is focused after it.
            app.setCurrentTask(nullptr);
        }
        Gui::instance().shutdown();
        return 0;
    }
    catch (Exception& e)
    {
        // Copied before addHistory, so the player reads the plain message while the log entry
        // below is written after "main()" was added.
        const std::string text = e.getMessage();
        fatal(terminal, "Fatal Error", text);
        e.addHistory("main()");
        s_log << Log::error << e.getMessage() << "\n";
    }
    catch (CEGUI::Exception& e)
    {
        const std::string text = e.getMessage().c_str();
        fatal(terminal, "GUI - Fatal Error", text);
        s_log << "CEGUI Exception occured:" << text << "\n";
    }
    // Reached only after an error. The app may not exist yet or may have no GUI, and then there is
    // nothing to shut down; a menu that was running has already been destroyed by the unwinding.
    if (SdlApp* app = SdlApp::find(); app && app->getGui())
        Gui::instance().shutdown();
    return 1;
}
