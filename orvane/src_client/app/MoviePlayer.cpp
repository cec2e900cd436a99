/*
 * Decodes video files with FFmpeg and draws the frame that is due, scaled and centred, into an SDL
 * surface. open builds a MovieRecord and returns its index, play sets the start time, and update
 * and isFinished turn the caller's clock into seconds since then. update pulls frames through
 * decodeNext and draws at most one per call. Released records keep their place in the list, so an
 * index is not reused while the player lives.
 */
#include "app/MoviePlayer.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <SDL/SDL.h>

#include <algorithm>
#include <cmath>

#include "Log.h"

namespace
{
// Destroying it ends the references that instance() gave out; the next call builds a new player
// whose indices start at 0 again.
std::unique_ptr<MoviePlayer> s_instance;

// av_strerror writes a generic message for a code it does not know, so the buffer holds text
// either way.
std::string errorText(int code)
{
    char text[256];
    av_strerror(code, text, sizeof(text));
    return text;
}
} // namespace

struct MoviePlayer::MovieRecord
{
    ~MovieRecord() { release(); }

    // May run more than once: the FFmpeg free and close calls here accept null and clear the
    // pointer they are given, while sws_freeContext takes it by value, so scale is cleared by
    // hand. The null format left behind is how find recognises a released movie.
    void release()
    {
        sws_freeContext(scale);
        scale = nullptr;
        av_frame_free(&frame);
        av_frame_free(&shown);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scale = nullptr;
    // Receives the decoder's output; its content moves to shown when its time has come.
    AVFrame* frame = nullptr;
    // The newest frame whose time has come: the one on the screen.
    AVFrame* shown = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    // Seconds per timestamp unit of the stream: at 1/90000 a timestamp of 180000 is 2.0 s.
    double time_base = 0.0;
    // Seconds one frame shows when the stream gives no duration of its own.
    double frame_seconds = 0.04;
    std::string file_name;

    bool playing = false;
    std::uint64_t start_ms = 0;
    // A decoded frame waiting for its time; its time in seconds.
    bool frame_pending = false;
    double pending_time = 0.0;
    // Set when reading ends; decoder_done follows once the decoder has also given out the frames
    // it still held.
    bool input_done = false;
    bool decoder_done = false;
    // When the last frame shown ends, in seconds of movie time.
    double end_time = 0.0;
    unsigned frames_shown = 0;
};

MoviePlayer::MoviePlayer() = default;

MoviePlayer::~MoviePlayer() { releaseAll(); }

MoviePlayer& MoviePlayer::instance()
{
    if (!s_instance)
        s_instance = std::make_unique<MoviePlayer>();
    return *s_instance;
}

void MoviePlayer::destroyInstance() { s_instance.reset(); }

int MoviePlayer::open(const std::string& file_name)
{
    auto movie = std::make_unique<MovieRecord>();
    movie->file_name = file_name;
    // Returning through this drops the unique_ptr, whose record releases whatever was opened so
    // far.
    auto fail = [&](const std::string& why) {
        s_log << Log::warning << "Could not play the movie \"" << file_name << "\": " << why << "\n";
        return -1;
    };
    if (file_name.empty())
        return fail("no file named");
    int result = avformat_open_input(&movie->format, file_name.c_str(), nullptr, nullptr);
    if (result < 0)
        return fail(errorText(result));
    result = avformat_find_stream_info(movie->format, nullptr);
    if (result < 0)
        return fail(errorText(result));
    const AVCodec* codec = nullptr;
    movie->stream = av_find_best_stream(movie->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (movie->stream < 0 || !codec)
        return fail("no video stream that can be decoded");
    AVStream* stream = movie->format->streams[movie->stream];
    movie->decoder = avcodec_alloc_context3(codec);
    if (!movie->decoder || avcodec_parameters_to_context(movie->decoder, stream->codecpar) < 0)
        return fail("cannot set up the decoder");
    result = avcodec_open2(movie->decoder, codec, nullptr);
    if (result < 0)
        return fail(errorText(result));
    if (movie->decoder->width <= 0 || movie->decoder->height <= 0)
        return fail("the video has no size");
    movie->time_base = av_q2d(stream->time_base);
    // An unknown rate comes back as 0/1 and leaves the default frame time; 25/1 is inverted to
    // 1/25, so 0.04 s.
    const AVRational rate = av_guess_frame_rate(movie->format, stream, nullptr);
    if (rate.num > 0 && rate.den > 0)
        movie->frame_seconds = av_q2d(av_inv_q(rate));
    movie->frame = av_frame_alloc();
    movie->shown = av_frame_alloc();
    movie->packet = av_packet_alloc();
    if (!movie->frame || !movie->shown || !movie->packet)
        return fail("out of memory");
    // Only a fully set up movie is added, so a failed open uses up no index.
    movies_.push_back(std::move(movie));
    return static_cast<int>(movies_.size()) - 1;
}

MoviePlayer::MovieRecord* MoviePlayer::find(int index) const
{
    if (index < 0 || index >= static_cast<int>(movies_.size()) || !movies_[index]->format)
        return nullptr;
    return movies_[index].get();
}

bool MoviePlayer::play(int index, std::uint64_t now_ms)
{
    MovieRecord* movie = find(index);
    if (!movie)
        return false;
    movie->playing = true;
    movie->start_ms = now_ms;
    return true;
}

void MoviePlayer::stop(int index)
{
    if (MovieRecord* movie = find(index))
        movie->playing = false;
}

// Fetches one frame into movie.frame and sets its time; false means decoder_done is set. The
// decoder is asked first and fed only when it answers EAGAIN, because one packet can yield no
// frame or several. Call it only with no frame pending, as receiving overwrites movie.frame.
bool MoviePlayer::decodeNext(MovieRecord& movie)
{
    for (;;)
    {
        const int received = avcodec_receive_frame(movie.decoder, movie.frame);
        if (received == 0)
        {
            const std::int64_t pts = movie.frame->best_effort_timestamp;
            // A frame without a timestamp starts where the one before ended: after a frame at 1.0
            // s lasting 0.04 s it is due at 1.04 s.
            movie.pending_time = pts == AV_NOPTS_VALUE ? movie.end_time : pts * movie.time_base;
            movie.frame_pending = true;
            return true;
        }
        if (received == AVERROR_EOF)
        {
            movie.decoder_done = true;
            return false;
        }
        if (received != AVERROR(EAGAIN))
        {
            s_log << Log::warning << "Movie \"" << movie.file_name
                  << "\" cannot be decoded further: " << errorText(received) << "\n";
            movie.decoder_done = true;
            return false;
        }
        // With no input left to feed, another EAGAIN would repeat forever, so decoding ends here.
        if (movie.input_done)
        {
            movie.decoder_done = true;
            return false;
        }
        const int read = av_read_frame(movie.format, movie.packet);
        if (read < 0)
        {
            // Any read error counts as the end of the input. The null packet makes the decoder
            // drain the frames it holds back.
            movie.input_done = true;
            avcodec_send_packet(movie.decoder, nullptr);
            continue;
        }
        if (movie.packet->stream_index == movie.stream)
        {
            const int sent = avcodec_send_packet(movie.decoder, movie.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN))
                s_log << Log::warning << "Movie \"" << movie.file_name << "\": a damaged packet was skipped ("
                      << errorText(sent) << ")\n";
        }
        // Packets of other streams hold a reference too, so it is dropped for them as well.
        av_packet_unref(movie.packet);
    }
}

bool MoviePlayer::update(int index, std::uint64_t now_ms, SDL_Surface* surface)
{
    MovieRecord* movie = find(index);
    if (!movie || !movie->playing)
        return false;
    // The difference is unsigned, so now_ms must not be smaller than the value given to play.
    const double now = static_cast<double>(now_ms - movie->start_ms) * 0.001;
    bool have_frame = false;
    // Frames whose time has passed are decoded; only the newest is drawn.
    while (!movie->decoder_done)
    {
        if (!movie->frame_pending && !decodeNext(*movie))
            break;
        // A frame that is not due stays pending for a later call. With frames at 0.00, 0.04 and
        // 0.08 s and now at 0.05, the first two are taken, the second is drawn and the third
        // waits.
        if (movie->pending_time > now)
            break;
        movie->frame_pending = false;
        have_frame = true;
        // Counts frames passed over undrawn as well.
        ++movie->frames_shown;
        // Read before the move below, which resets movie.frame.
        const std::int64_t duration = movie->frame->pkt_duration;
        movie->end_time =
            movie->pending_time + (duration > 0 ? duration * movie->time_base : movie->frame_seconds);
        // av_frame_move_ref does not release what its target holds, so the old picture is dropped
        // first.
        av_frame_unref(movie->shown);
        av_frame_move_ref(movie->shown, movie->frame);
    }
    // Without a 32-bit surface the movie still advances, but nothing is drawn: the scaler writes
    // four bytes per pixel.
    if (!have_frame || !surface || surface->format->BytesPerPixel != 4)
        return have_frame;

    const AVPixelFormat target = surface->format->Rmask == 0x00FF0000u ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGB0;
    const AVFrame* shown = movie->shown;
    const AVRational shape = shown->sample_aspect_ratio;
    const Placement place =
        fitInto(shown->width, shown->height, shape.num > 0 && shape.den > 0 ? av_q2d(shape) : 1.0, surface->w,
                surface->h);
    // A very flat picture can round to nothing: 2000 x 1 in 640 x 480 gives a height of 0.32, so
    // 0.
    if (place.width <= 0 || place.height <= 0)
        return false;
    // Reuses the context while sizes and formats stay the same; otherwise the old one is freed, so
    // the returned pointer must replace it.
    movie->scale = sws_getCachedContext(movie->scale, shown->width, shown->height,
                                        static_cast<AVPixelFormat>(shown->format), place.width, place.height,
                                        target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!movie->scale)
        return false;
    // The bars beside a picture of another shape than the window's.
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    // SDL's fill and flip must not run on a locked surface, so the lock spans only the scaler's
    // direct writes.
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) < 0)
        return false;
    // Start of the picture's first pixel: with a pitch of 2560, y 60 and x 0 it lies 153600 bytes
    // in. The pitch as stride skips the side bars.
    std::uint8_t* planes[4] = {static_cast<std::uint8_t*>(surface->pixels) + place.y * surface->pitch +
                                   place.x * 4,
                               nullptr, nullptr, nullptr};
    int strides[4] = {surface->pitch, 0, 0, 0};
    sws_scale(movie->scale, shown->data, shown->linesize, 0, shown->height, planes, strides);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_Flip(surface);
    return true;
}

MoviePlayer::Placement MoviePlayer::fitInto(int width, int height, double pixel_aspect, int area_width,
                                            int area_height)
{
    Placement place;
    // The negated comparison also rejects a NaN aspect.
    if (width <= 0 || height <= 0 || area_width <= 0 || area_height <= 0 || !(pixel_aspect > 0.0))
        return place;
    // Width to height as displayed: 720 x 576 with pixel aspect 16/15 gives 1.333. In 1280 x 720
    // the height then limits: 960 x 720, placed at x 160, y 0.
    const double shape = width * pixel_aspect / height;
    if (area_width >= area_height * shape)
    {
        place.height = area_height;
        place.width = std::min(area_width, static_cast<int>(std::lround(area_height * shape)));
    }
    else
    {
        place.width = area_width;
        place.height = std::min(area_height, static_cast<int>(std::lround(area_width / shape)));
    }
    place.x = (area_width - place.width) / 2;
    place.y = (area_height - place.height) / 2;
    return place;
}

// A stopped, released or unknown movie counts as finished. A playing one must have its last frame
// taken and that frame's duration over: one at 9.96 s lasting 0.04 s ends at 10.0 s. Only update
// advances decoding, so a caller must keep calling it.
bool MoviePlayer::isFinished(int index, std::uint64_t now_ms) const
{
    const MovieRecord* movie = find(index);
    if (!movie || !movie->playing)
        return true;
    const double now = static_cast<double>(now_ms - movie->start_ms) * 0.001;
    return movie->decoder_done && !movie->frame_pending && movie->end_time <= now;
}

unsigned MoviePlayer::getFramesShown(int index) const
{
    const MovieRecord* movie = find(index);
    return movie ? movie->frames_shown : 0;
}

// The emptied records stay in movies_, so find returns null for their indices and later movies are
// added behind them.
void MoviePlayer::releaseAll()
{
    for (auto& movie : movies_)
        movie->release();
}
