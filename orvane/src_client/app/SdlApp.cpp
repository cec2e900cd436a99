/*
 * Opens the client's window with its OpenGL context and drives the main loop. init reads the
 * settings through configure, opens the window (a second time when the capability check lowered
 * multisampling) and last hands render to the scheduler as a callback. run then repeats frame,
 * which updates the scheduler, polls SDL's events into handleEvent and sleeps off the spare time.
 * Tasks are reached through current_task_ and may be absent, as may the GUI. frame dereferences
 * the setting pointers that configure fills, so configure must come first.
 */
#include "app/SdlApp.h"
#include "render/LoweredSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <sstream>

#include <GL/glut.h>
#include <SDL/SDL.h>

#include "Clock.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "gui/GuiHooks.h"
#include "app/DisplayConnection.h"
#include "app/MetaTask.h"
#include "scene/UserData.h"
#include "profiler/Profiler.h"

namespace
{
// Lets find answer without creating the singleton, which instance would do.
SdlApp* s_live = nullptr;

// The longest frame that real-time scheduler entries (a hosted server) catch
// up in one pass: loading a level or compiling shaders takes a few seconds;
// a longer stall (a stopped process) is skipped rather than replayed at once.
constexpr float MAX_REAL_FRAME_SECONDS = 3.0f;

// The loop's console variables: process-wide because the console keeps their
// addresses for as long as it lives.
float s_fps = 0.0f;
// True while the latest frame time was cut to 1 / min_fps; frame also uses it to decide when the
// total profile is logged.
bool s_capping_dt = false;
// Seconds left over in the latest pass; negative when the pass overran its target.
float s_sleep_time = 0.0f;

// glGetString answers null on failure, for example without a current context. That becomes an
// empty string here, because a std::string must not be built from null.
std::string glString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The value starts at 0 because glGetIntegerv writes nothing for a name the driver rejects.
GLint glInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Surface flags in the stream's pointer notation, hexadecimal with the usual libraries. The value
// is widened to pointer size before the cast.
std::string pointerForm(Uint32 flags)
{
    std::ostringstream out;
    out << reinterpret_cast<void*>(static_cast<std::uintptr_t>(flags));
    return out.str();
}

// A GUI cursor coordinate as SDL's 16-bit mouse position; out-of-range values
// (off-window, not finite) are clamped instead of wrapping around.
Uint16 toMouseCoordinate(float value)
{
    // Written as a negation so that NaN, which fails every ordered comparison, also ends up as 0.
    if (!(value > 0.0f))
        return 0;
    // Tested before the cast, since converting a float beyond the integer's range is undefined.
    // 70000 gives 65535, while 12.7 is cut to 12.
    if (value >= 65535.0f)
        return 65535;
    return static_cast<Uint16>(value);
}
} // namespace

// Loki's longevity policy finds this function by its argument type. Singletons with a smaller
// number are destroyed earlier, those with a larger one later.
unsigned GetLongevity(SdlApp*) { return 5; }

void throwSdlException(const std::string& text)
{
    // SDL answers an empty string when it has no error, and the text then goes out without a
    // trailing separator.
    const char* sdl_error = SDL_GetError();
    if (sdl_error && *sdl_error)
        throw Exception(text + " : " + sdl_error);
    throw Exception(text);
}

SdlApp::SdlApp() : clock_(&Clock::steady()), sleep_([](unsigned ms) { SDL_Delay(ms); })
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The commands capture this, so their registrations are kept in handles_ for the destructor to
    // undo.
    Console& console = Console::instance();
    console.addFunctionWithoutArgs(
        "printGlInfo", [this] { printGlInfo(); }, handles_);
    console.addFunctionWithoutArgs(
        "printGlExtensions", [this] { printGlExtensions(); }, handles_);
    console.addFunctionWithoutArgs(
        "quit", [this] { quit(); }, handles_);
    s_live = this;
}

SdlApp::~SdlApp()
{
    // Cleared first, so that find already answers null while the rest of the teardown runs.
    s_live = nullptr;
    s_log << Log::debugClass('d') << "SDL App destructor\n";
    // The callback captures this and the scheduler may outlive the window, so an empty one
    // replaces it. It is touched only if init got as far as setting it.
    if (render_callback_set_)
        Scheduler::instance().setRenderCallback(Scheduler::RenderCallback());
    SDL_Quit();
    // The console must not keep commands that call into a destroyed object.
    handles_.deregisterAll();
}

SdlApp& SdlApp::instance() { return SdlAppSingleton::Instance(); }

SdlApp* SdlApp::find() { return s_live; }

void SdlApp::setClock(const Clock& clock)
{
    clock_ = &clock;
    // The new clock may count from another origin. Without this the next frame time would be the
    // difference between two unrelated clocks.
    last_time_ = clock_->getMilliseconds();
}

void SdlApp::configure(const std::string& prefix)
{
    prefix_ = prefix;
    GlobalParameters& parameters = GlobalParameters::instance();
    // The size is copied because resizing and the 800x600 fallback change it. The three loop
    // settings below stay pointers instead.
    width_ = *parameters.get<unsigned>(prefix_ + ".app.initial_window_width");
    height_ = *parameters.get<unsigned>(prefix_ + ".app.initial_window_height");
    min_fps_ = parameters.get<float>(prefix_ + ".app.min_fps");
    target_fps_ = parameters.get<float>(prefix_ + ".app.target_fps");
    total_profile_ = parameters.get<bool>(prefix_ + ".app.total_profile");
    last_time_ = clock_->getMilliseconds();
}

void SdlApp::init(int* argc, char** argv, const std::string& app_name, const std::string& prefix)
{
    arguments_.clear();
    // Starts at 1 to leave out the program's name. The arguments are copied before glutInit runs,
    // because GLUT removes the options it recognises from argv.
    for (int i = 1; argv && i < *argc; ++i)
        arguments_.emplace_back(argv[i] ? argv[i] : "");
    configure(prefix);

    const unsigned samples = *GlobalParameters::instance().get<unsigned>("client.graphics.fsaa_samples");
    const unsigned opened = startVideo(app_name, samples);
    // Once per run: a window opened again has the same driver.
    printGlInfo();
    if (scene_hooks_.check_gl_capabilities)
        scene_hooks_.check_gl_capabilities();
    // The check may lower multisampling for the renderer it found, which is
    // known only once a window has it. The window's pixel format is fixed
    // when it is made, so it is made again before the GUI or the scene put
    // anything into its context.
    const unsigned fitted = *GlobalParameters::instance().get<unsigned>("client.graphics.fsaa_samples");
    // Compared with the count really opened, not the one asked for: if 4 samples were asked, the
    // window fell back to 0 and the check lowers the setting to 0, nothing is reopened.
    if (fitted < opened)
    {
        s_log << Log::debugClass('i') << "Opening the window again with " << fitted << " samples\n";
        // The program's own display connection (see startVideo) holds the
        // X server over the reopening.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // width_ and height_ still hold the first opening's result, so a fallback to 800x600
        // carries over.
        startVideo(app_name, fitted);
    }

    SDL_EnableUNICODE(1);
    // The GUI draws its own cursor.
    SDL_ShowCursor(0);
    // Comes after the last opening, since the size may have changed and the GUI needs the final
    // context.
    if (gui_)
        gui_->init(static_cast<int>(width_), static_cast<int>(height_));

    // GLUT ends the process when initialised twice.
    static bool glut_initialised = false;
    if (!glut_initialised)
    {
        glut_initialised = true;
        glutInit(argc, argv);
    }

    // Set last, so that the scheduler cannot call render before the window and the GUI are ready.
    Scheduler::instance().setRenderCallback([this] { render(); });
    render_callback_set_ = true;
}

// Caption and icon are set before the window opens, as SDL wants the icon before the first video
// mode. A missing or unreadable icon is skipped silently. The returned count is 0 after a
// fallback, which init relies on.
unsigned SdlApp::startVideo(const std::string& app_name, unsigned samples)
{
    DisplayConnection::holdForProgram();
    if (SDL_Init(SDL_INIT_VIDEO) < 0)
        throwSdlException("Could not initialize SDL");
    s_log << Log::debugClass('i') << "SDL initialization suceeded\n";

    SDL_WM_SetCaption(app_name.c_str(), app_name.c_str());
    if (SDL_RWops* stream = SDL_RWFromFile("data/window_icon.bmp", "rb"))
    {
        // The 1 makes SDL close the stream itself, also when loading fails.
        if (SDL_Surface* icon = SDL_LoadBMP_RW(stream, 1))
        {
            SDL_WM_SetIcon(icon, nullptr);
            SDL_FreeSurface(icon);
        }
    }

    try
    {
        openWindow(samples);
    }
    catch (Exception& e)
    {
        // Without multisampling there is nothing left to give up, so the failure goes to the
        // caller. Otherwise one more attempt is made with 0 samples, whatever the first failure
        // was.
        if (samples == 0)
            throw;
        s_log << Log::warning << e << "\n";
        s_log << Log::warning << SDL_GetError() << "\n";
        s_log << Log::warning << "Retrying with FSAA disabled...";
        try
        {
            openWindow(0);
            s_log << "OK\n";
        }
        catch (Exception&)
        {
            s_log << Log::error << "\nFailed with FSAA disabled...\n";
            s_log << " SDL error msg: " << SDL_GetError() << "\n";
            throw;
        }
        samples = 0;
    }
    return samples;
}

void SdlApp::openWindow(unsigned samples)
{
    // SDL applies these attributes when it creates the context, so they must be set before the
    // video mode.
    setGlAttributes(samples);
    setVideoMode();
}

void SdlApp::setGlAttributes(unsigned samples)
{
    // One bit is a minimum request; the driver may give more.
    if (SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 1) != 0)
        throwSdlException("Could not setup stencil buffer");
    if (SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) != 0)
        throwSdlException("Could not enable doublebuffering");
    const int buffers = samples > 0 ? 1 : 0;
    // Capped at 64 before it is passed to SDL. 0 samples gives 0 buffers and 0 samples, 4 gives 1
    // buffer with 4 samples.
    const int count = static_cast<int>(std::min(samples, 64u));
    if (SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, buffers) != 0 ||
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, count) != 0)
        throwSdlException("Could not enable AntiAliasing");
}

void SdlApp::setVideoMode()
{
    GlobalParameters& parameters = GlobalParameters::instance();
    const bool fullscreen = *parameters.get<bool>(prefix_ + ".app.fullscreen");
    // A fullscreen window is not resizable; the two flags exclude each other here.
    const Uint32 flags = SDL_OPENGL | (fullscreen ? SDL_FULLSCREEN : SDL_RESIZABLE);

    screen_ = SDL_SetVideoMode(static_cast<int>(width_), static_cast<int>(height_), 32, flags);
    if (!screen_)
    {
        s_log << Log::error << "Resolution not supported, falling back to 800x600.\n";
        width_ = 800;
        height_ = 600;
        screen_ = SDL_SetVideoMode(800, 600, 32, flags);
        // Throws before the parameters are changed, so a failure of both sizes leaves the stored
        // size alone.
        if (!screen_)
            throwSdlException("Unable to switch video mode");
        // Remembered, so that the next start does not try the same size again.
        parameters.set<unsigned>(prefix_ + ".app.initial_window_width", 800);
        parameters.set<unsigned>(prefix_ + ".app.initial_window_height", 600);
        const std::string settings = getUserConfigFile(false);
        if (!lowered_settings::saveUserSettings(settings))
            s_log << Log::warning << "The window size 800x600 could not be stored in " << settings
                  << "; the next start tries the refused size again.\n";
    }

    // Tests that each requested bit is present; extra bits are accepted. A missing one is only
    // logged, whereas too little colour depth below is fatal.
    if ((screen_->flags & flags) != flags)
        s_log << Log::warning << "Couldn't get requested surface flags. Requested: " << pointerForm(flags)
              << ". Got: " << pointerForm(screen_->flags) << ".\n";

    int red = 0;
    if (SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red) != 0 || red < 8 || !screen_->format ||
        screen_->format->BitsPerPixel < 32)
        throwSdlException("32 bpp color depth required.");
}

void SdlApp::run(MetaTask* first)
{
    // An earlier run's quit was answered by its end; a process that runs the
    // program more than once (its tests) runs each until it is asked again.
    quit_ = false;
    // With null, the task that is already focused, if there is one, stays in place.
    if (first)
        first->focus();
    while (!quit_)
        frame();
    s_log << Log::debugClass('d') << "After main loop\n";
}

void SdlApp::frame()
{
    const std::uint64_t now = clock_->getMilliseconds();
    // A difference of the low 32 bits, as a wrapping millisecond timer gives.
    float dt =
        static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(now - last_time_))) * 0.001f;
    // Two passes within the same millisecond: the whole pass is skipped, event polling included,
    // which also keeps the division for s_fps finite.
    if (dt == 0.0f)
        return;
    last_time_ = now;

    // Static like the variables themselves, so that another SdlApp in the same process does not
    // register them again.
    static bool frame_variables_registered = false;
    if (!frame_variables_registered)
    {
        frame_variables_registered = true;
        RegisteredFpGroup& group = Console::instance().getGlobalFpGroup();
        Console::instance().addVariable("fps", &s_fps, group);
        Console::instance().addVariable("capping_dt", &s_capping_dt, group);
    }

    s_fps = 1.0f / dt;
    // Taken before dt is capped, because the two limits differ. With min_fps at 10, a stall of 5 s
    // gives dt 0.1 for the simulation and real_dt 3.0 for the real-time entries. s_fps keeps the
    // uncapped rate.
    const float real_dt = std::min(dt, MAX_REAL_FRAME_SECONDS);
    const float max_dt = 1.0f / *min_fps_;
    s_capping_dt = dt > max_dt;
    if (s_capping_dt)
        dt = max_dt;

    profiler::Profiler& profiler = profiler::Profiler::instance();
    // With total_profile on, the profile is logged only in passes whose frame time was capped; the
    // other passes restart the profiler's frame.
    if (!*total_profile_)
        profiler.frameEnd();
    else if (s_capping_dt)
        s_log << profiler.getTotalProfile();
    else
        profiler.restartFrame();

    Scheduler::instance().update(dt, real_dt);
    if (gui_)
        gui_->timePulse(dt);

    // Polled after the scheduler has rendered, so what an event changes is drawn in the next pass
    // at the earliest.
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handleEvent(event);

    const float target_fps = *target_fps_;
    // A target of 0 turns the sleeping off, and guards the division below.
    if (target_fps != 0.0f)
    {
        static bool sleep_variable_registered = false;
        if (!sleep_variable_registered)
        {
            sleep_variable_registered = true;
            Console::instance().addVariable("sleep_time", &s_sleep_time,
                                            Console::instance().getGlobalFpGroup());
        }
        // Work is counted from the start of the pass. At a target of 50 a pass may take 0.02 s;
        // after 0.012 s of work about 0.008 s remain, cut to whole milliseconds. The sleep itself
        // counts towards the next pass's dt, as last_time_ is not moved.
        const std::uint64_t after = clock_->getMilliseconds();
        const float worked =
            static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(after - last_time_))) *
            0.001f;
        s_sleep_time = 1.0f / target_fps - worked;
        if (s_sleep_time > 0.0f)
            sleep_(static_cast<unsigned>(s_sleep_time * 1000.0f));
        else
            s_log << Log::debugClass('t') << "Frame time exceeded by " << -s_sleep_time * 1000.0f << " ms\n";
    }
}

void SdlApp::handleEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_ACTIVEEVENT:
        // Losing only the mouse focus, as when the pointer leaves the window, does not match and
        // keeps the capture.
        if (event.active.gain == 0 && (event.active.state & (SDL_APPINPUTFOCUS | SDL_APPACTIVE)))
        {
            s_log << Log::debugClass('k') << "App lost focus -> decapturing mouse.\n";
            s_log << Log::debugClass('k') << "state is " << static_cast<unsigned>(event.active.state) << "\n";
            // Set directly rather than through captureMouse, which would also warp the pointer
            // while another window may have the focus.
            mouse_captured_ = false;
            if (gui_)
                gui_->setMouseCursorVisible(true);
        }
        break;
    case SDL_KEYDOWN:
        if (current_task_)
            current_task_->keyDown(event.key.keysym);
        break;
    case SDL_KEYUP:
        if (current_task_)
            current_task_->keyUp(event.key.keysym);
        break;
    case SDL_MOUSEMOTION:
        if (current_task_)
            current_task_->mouseMotion(event.motion);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (current_task_)
            current_task_->mouseButtonDown(event.button);
        break;
    case SDL_MOUSEBUTTONUP:
        if (current_task_)
            current_task_->mouseButtonUp(event.button);
        break;
    case SDL_QUIT:
        quit_ = true;
        break;
    case SDL_VIDEORESIZE:
    {
        const int width = event.resize.w;
        const int height = event.resize.h;
        // Checked before the casts below: as unsigned, -1 would become a width of 4294967295.
        if (width <= 0 || height <= 0)
        {
            s_log << Log::warning << "Ignoring a window resize to " << width << "x" << height << ".\n";
            break;
        }
        width_ = static_cast<unsigned>(width);
        height_ = static_cast<unsigned>(height);
        // The window system has resized the window already; a new video mode
        // would only throw the GL context away.
        screen_ = SDL_GetVideoSurface();
        // No new video mode is set, so the surface's size and the GL viewport are brought up to
        // date by hand.
        if (screen_)
        {
            screen_->w = width;
            screen_->h = height;
            glViewport(0, 0, width, height);
        }
        if (gui_)
            gui_->setWindowSize(width, height);
        if (current_task_)
            current_task_->resize(width_, height_);
        break;
    }
    default:
        break;
    }
}

void SdlApp::render()
{
    if (current_task_)
        current_task_->render();
}

void SdlApp::captureMouse(bool capture, bool keep_pointer)
{
    // Only capturing can be refused, and then nothing changes; releasing is always possible.
    if (capture && !capture_allowed_)
        return;
    mouse_captured_ = capture;
    if (gui_)
        gui_->setMouseCursorVisible(!capture);
    // On release the system pointer is moved to where the GUI draws its cursor, so that the two
    // agree. keep_pointer leaves it where it is.
    if (!capture && !keep_pointer && gui_)
    {
        float x = 0.0f;
        float y = 0.0f;
        gui_->getMouseCursorPosition(x, y);
        SDL_WarpMouse(toMouseCoordinate(x), toMouseCoordinate(y));
    }
}

void SdlApp::enableKeyRepeat(bool enable)
{
    // A held key repeats after 500 ms and then every 30 ms; a delay of 0 turns repeating off in
    // SDL.
    if (enable)
        SDL_EnableKeyRepeat(500, 30);
    else
        SDL_EnableKeyRepeat(0, 0);
}

void SdlApp::printGlInfo()
{
    const std::string vendor = glString(GL_VENDOR);
    const std::string renderer = glString(GL_RENDERER);
    const std::string version = glString(GL_VERSION);
    // If one of the three is missing, the limits queried below would say nothing useful either, so
    // the report stops here.
    if (vendor.empty() || renderer.empty() || version.empty())
    {
        s_log << "Couldn't determine OpenGL info."
              << "\n";
        return;
    }
    std::ostringstream out;
    out << "Vendor: " << vendor << "\n"
        << "Renderer: " << renderer << "\n"
        << "GL Version: " << version << "\n"
        << "Max. Texture Units: " << glInteger(GL_MAX_TEXTURE_IMAGE_UNITS) << "\n"
        << "Max. Varying Floats: " << glInteger(GL_MAX_VARYING_FLOATS) << "\n"
        << "Max. Vertex Attribs: " << glInteger(GL_MAX_VERTEX_ATTRIBS) << "\n"
        << "Max. Uniforms in VS: " << glInteger(GL_MAX_VERTEX_UNIFORM_COMPONENTS) << "\n"
        << "Max. Uniforms in FS: " << glInteger(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) << "\n";
    // Contexts older than shading language support give no version, which is reported as n.a.
    // instead of ending the report.
    const std::string glsl = glString(GL_SHADING_LANGUAGE_VERSION);
    out << "GLSL language version: " << (glsl.empty() ? std::string("n.a.") : glsl) << "\n";
    if (scene_hooks_.shader_model)
        out << "Shader Model: " << scene_hooks_.shader_model() << "\n";
    s_log << out.str() << "\n";
}

void SdlApp::printGlExtensions()
{
    const std::string extensions = glString(GL_EXTENSIONS);
    if (extensions.empty())
    {
        s_log << "Couldn't determine OpenGL Extensions."
              << "\n";
        return;
    }
    std::ostringstream out;
    out << "Available extensions: \n";
    // OpenGL gives the names as one string separated by spaces; reading word by word also copes
    // with a trailing space.
    std::istringstream names(extensions);
    for (std::string name; names >> name;)
        out << name << "\n";
    s_log << out.str() << "\n";
}
