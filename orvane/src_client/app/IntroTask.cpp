/*
 * Plays one movie in an SDL window, polling events and drawing due frames until the movie ends or
 * the player interrupts it. The constructor opens the movie first, then the X connection, the
 * video subsystem and the window; a failed movie, subsystem or window leaves movie_ at -1, which
 * run, onSize and the destructor test. Movie time comes from clock_, handed to the player in
 * milliseconds.
 */
#include "app/IntroTask.h"

#include <SDL/SDL.h>

#include "Clock.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "app/DisplayConnection.h"
#include "app/MoviePlayer.h"

IntroTask::IntroTask() : IntroTask(Clock::steady(), [](unsigned ms) { SDL_Delay(ms); }) {}

IntroTask::IntroTask(const Clock& clock, SleepFunction sleep) : clock_(clock), sleep_(std::move(sleep))
{
    GlobalParameters& parameters = GlobalParameters::instance();
    full_screen_ = *parameters.get<bool>("client.app.fullscreen");
    // The size the game's window opens with, which takes the intro's place:
    // the movie fills the window the player will play in.
    const int width = static_cast<int>(*parameters.get<unsigned>("client.app.initial_window_width"));
    const int height = static_cast<int>(*parameters.get<unsigned>("client.app.initial_window_height"));
    const std::string name = *parameters.get<std::string>("client.intro.movie");

    // Without a movie to play no window flashes up.
    player_ = &MoviePlayer::instance();
    movie_ = player_->open(name);
    if (movie_ == -1)
        return;

    DisplayConnection::holdForProgram();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0)
    {
        s_log << Log::warning << "No window for the intro: " << SDL_GetError() << "\n";
        // The movie stays open in the player; releaseAll in the destructor frees it, as stop is
        // skipped for -1.
        movie_ = -1;
        return;
    }
    video_initialised_ = true;
    SDL_WM_SetCaption("Tovix Intro", "Tovix Intro");
    const Uint32 flags = SDL_SWSURFACE | (full_screen_ ? SDL_FULLSCREEN : SDL_RESIZABLE);
    window_ = SDL_SetVideoMode(width, height, 32, flags);
    if (!window_)
    {
        s_log << Log::warning << "No window for the intro: " << SDL_GetError() << "\n";
        movie_ = -1;
        return;
    }
    SDL_ShowCursor(0);
    // Movie time starts only once the window is up, so a slow window start skips no frames.
    player_->play(movie_, clock_.getMilliseconds());
}

IntroTask::~IntroTask()
{
    if (player_)
    {
        if (movie_ != -1)
            player_->stop(movie_);
        player_->releaseAll();
        MoviePlayer::destroyInstance();
    }
    // The video subsystem stays up: the game's window replaces the intro's.
    if (video_initialised_)
        SDL_ShowCursor(1);
}

void IntroTask::run()
{
    // A stop set by handleEvents ends the loop at this test, after one more update and pause.
    while (movie_ != -1 && !stop_ && !player_->isFinished(movie_, clock_.getMilliseconds()))
    {
        handleEvents();
        player_->update(movie_, clock_.getMilliseconds(), window_);
        sleep_(PASS_MS);
    }
}

void IntroTask::handleEvents()
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
        switch (event.type)
        {
        case SDL_KEYDOWN:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_QUIT:
            stop_ = true;
            break;
        case SDL_VIDEORESIZE:
            onSize(event.resize.w, event.resize.h);
            break;
        default:
            break;
        }
    }
}

void IntroTask::onSize(int width, int height)
{
    if (full_screen_ || movie_ == -1 || width <= 0 || height <= 0)
        return;
    // SDL owns the video surface, so the old one is not freed here; the next update gets the new
    // pointer.
    if (SDL_Surface* resized = SDL_SetVideoMode(width, height, 32, SDL_SWSURFACE | SDL_RESIZABLE))
        window_ = resized;
}
