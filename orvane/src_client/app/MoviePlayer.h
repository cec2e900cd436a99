#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Surface;

// Plays movie files through the FFmpeg libraries into an SDL surface: the
// video stream is decoded frame by frame as its time comes and drawn as large
// as the surface allows with its shape kept, centred, the rest black. A movie
// is addressed by its index among the opened ones. Only the intro uses it,
// before the game's window exists. Process-wide while the intro runs
// (instance, destroyInstance); main thread only. Sound is not played: the
// intro is a silent title.
class MoviePlayer
{
public:
    MoviePlayer();
    ~MoviePlayer();

    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    static MoviePlayer& instance();
    static void destroyInstance();

    // The index of the opened movie, or -1 when the file is missing, has no
    // video stream the libraries can decode, or cannot be read (logged as a
    // warning naming the file).
    int open(const std::string& file_name);
    // Starts the movie's clock at now_ms (milliseconds of the caller's clock).
    bool play(int index, std::uint64_t now_ms);
    void stop(int index);
    // Decodes up to the frame due at now_ms and draws it fitted into the
    // surface (fitInto). True when a new frame was drawn.
    bool update(int index, std::uint64_t now_ms, SDL_Surface* surface);
    // True once the last frame's time has passed, or when the movie is not
    // playing or its index is unknown.
    bool isFinished(int index, std::uint64_t now_ms) const;
    // Frames whose time has come so far (a slow caller skips some of them).
    unsigned getFramesShown(int index) const;
    void releaseAll();

    // Where a picture of width x height (pixels of the given width/height
    // shape, 1 when square) is drawn in an area: as large as fits with its
    // shape kept, centred. The sides not covered are at most a pixel apart.
    struct Placement
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    static Placement fitInto(int width, int height, double pixel_aspect, int area_width, int area_height);

private:
    struct MovieRecord;
    MovieRecord* find(int index) const;
    bool decodeNext(MovieRecord& movie);

    std::vector<std::unique_ptr<MovieRecord>> movies_;
};
