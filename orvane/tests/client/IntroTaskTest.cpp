#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include "GlobalParameters.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "app/IntroTask.h"
#include "app/MoviePlayer.h"

namespace
{

// The movie the build generates (62 frames at 25 per second).
std::string generatedMovie()
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/data/movies/intro.avi";
}

constexpr std::uint64_t MOVIE_MS = 62 * 40;

class IntroTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "DISPLAY is not set; run under xvfb-run";
        setenv("SDL_VIDEODRIVER", "x11", 0);
        // Xvfb resets itself when its last client leaves, and refuses
        // connections meanwhile: with tests in parallel another test's end
        // can fall on this start. The intro keeps the video subsystem up, so
        // connecting once here serves every intro of the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GlobalParameters& p = GlobalParameters::instance();
        p.set<bool>("client.app.fullscreen", false);
        p.set<unsigned>("client.app.initial_window_width", 320);
        p.set<unsigned>("client.app.initial_window_height", 240);
        p.set<std::string>("client.intro.movie", generatedMovie());
    }

    // Each pass of the loop moves the clock on by its pause; the hook runs
    // before, with the milliseconds since the start.
    void runIntro(const std::function<void(std::uint64_t)>& before_pass = nullptr)
    {
        IntroTask intro(clock, [&](unsigned ms) {
            ++passes;
            clock.advance(ms);
            if (before_pass)
                before_pass(clock.getMilliseconds() - START_MS);
        });
        playing = intro.isPlaying();
        intro.run();
        stopped = intro.wasStopped();
        elapsed = clock.getMilliseconds() - START_MS;
    }

    static constexpr std::uint64_t START_MS = 1000;
    ManualClock clock{START_MS};
    unsigned passes = 0;
    bool playing = false;
    bool stopped = false;
    std::uint64_t elapsed = 0;
};

void pushEvent(Uint8 type)
{
    SDL_Event event{};
    event.type = type;
    if (type == SDL_KEYDOWN || type == SDL_KEYUP)
        event.key.keysym.sym = SDLK_SPACE;
    if (type == SDL_MOUSEBUTTONDOWN)
        event.button.button = SDL_BUTTON_RIGHT;
    SDL_PushEvent(&event);
}

TEST_F(IntroTaskTest, PlaysTheGeneratedMovieToItsEnd)
{
    runIntro();
    ASSERT_TRUE(playing);
    EXPECT_FALSE(stopped);
    // Ends within one pass of the last frame's end.
    EXPECT_GE(elapsed, MOVIE_MS);
    EXPECT_LE(elapsed, MOVIE_MS + IntroTask::PASS_MS);
}

TEST_F(IntroTaskTest, KeyPressesClicksAndClosingStopItButMotionAndReleasesDoNot)
{
    const struct
    {
        Uint8 type;
        bool stops;
    } cases[] = {
        {SDL_KEYDOWN, true},      {SDL_MOUSEBUTTONDOWN, true}, {SDL_QUIT, true},
        {SDL_MOUSEMOTION, false}, {SDL_KEYUP, false},          {SDL_MOUSEBUTTONUP, false},
    };
    for (const auto& c : cases)
    {
        clock.set(START_MS);
        runIntro([&](std::uint64_t since_start) {
            if (since_start == 500)
                pushEvent(c.type);
        });
        EXPECT_EQ(stopped, c.stops) << static_cast<int>(c.type);
        if (c.stops)
            EXPECT_LE(elapsed, 520u) << static_cast<int>(c.type);
        else
            EXPECT_GE(elapsed, MOVIE_MS) << static_cast<int>(c.type);
    }
}

TEST_F(IntroTaskTest, AMissingOrUnplayableMovieReturnsAtOnce)
{
    const std::string broken = testing::TempDir() + "broken_intro.avi";
    std::ofstream(broken) << "this is not a movie";
    for (const std::string& name : {std::string("data/movies/no_such_movie.avi"), broken, std::string()})
    {
        GlobalParameters::instance().set<std::string>("client.intro.movie", name);
        LogCapture log;
        passes = 0;
        runIntro();
        EXPECT_FALSE(playing) << name;
        EXPECT_EQ(passes, 0u) << name;
        EXPECT_TRUE(log.contains("Could not play the movie \"" + name + "\"")) << log.text();
    }
}

TEST(MoviePlayerTest, FramesComeDueByTheirTimeAndUnknownIndicesAreFinished)
{
    MoviePlayer player;
    const int movie = player.open(generatedMovie());
    ASSERT_EQ(movie, 0);
    EXPECT_TRUE(player.isFinished(movie, 0)) << "not playing yet";
    player.play(movie, 10000);
    player.update(movie, 10000, nullptr);
    EXPECT_EQ(player.getFramesShown(movie), 1u);
    // A slow caller skips to the frame that is due.
    player.update(movie, 10000 + 1000, nullptr);
    EXPECT_EQ(player.getFramesShown(movie), 26u);
    EXPECT_FALSE(player.isFinished(movie, 10000 + 1000));
    player.update(movie, 10000 + 10000, nullptr);
    EXPECT_EQ(player.getFramesShown(movie), 62u);
    EXPECT_TRUE(player.isFinished(movie, 10000 + MOVIE_MS));
    EXPECT_TRUE(player.isFinished(7, 0));
    EXPECT_TRUE(player.isFinished(-1, 0));
}

// The movie fills the window as far as its shape allows, centred: a window
// of its own shape whole, a wider one between black bars left and right, a
// taller one between bars above and below; pixels that are not square count
// with their shape.
TEST(MoviePlayerTest, APictureIsFittedIntoTheWindowWithItsShapeKept)
{
    const struct
    {
        int width, height;
        double pixel_aspect;
        int area_width, area_height;
        MoviePlayer::Placement place;
    } cases[] = {
        {640, 480, 1.0, 1024, 768, {0, 0, 1024, 768}},
        {640, 480, 1.0, 1280, 720, {160, 0, 960, 720}},
        {640, 480, 1.0, 1280, 1024, {0, 32, 1280, 960}},
        {640, 480, 1.0, 640, 480, {0, 0, 640, 480}},
        {720, 576, 16.0 / 15.0, 1024, 768, {0, 0, 1024, 768}},
        {640, 480, 1.0, 0, 768, {0, 0, 0, 0}},
        {0, 480, 1.0, 1024, 768, {0, 0, 0, 0}},
        {640, 480, 0.0, 1024, 768, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const MoviePlayer::Placement place =
            MoviePlayer::fitInto(c.width, c.height, c.pixel_aspect, c.area_width, c.area_height);
        EXPECT_EQ((std::vector<int>{place.x, place.y, place.width, place.height}),
                  (std::vector<int>{c.place.x, c.place.y, c.place.width, c.place.height}))
            << c.width << "x" << c.height << " in " << c.area_width << "x" << c.area_height;
    }
}

} // namespace
