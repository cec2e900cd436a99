// Draws the client's intro movie and the main menu's background picture (the
// movie's last frame): a tank rolls over a hill under a dusk sky, then the
// title grows in. Usage: make_intro <movie file> <background png file>.
// The movie is MPEG-4 video in an AVI container, which Debian's FFmpeg
// libraries both write and read.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Paints each frame in memory as packed 24-bit RGB, then passes it to FFmpeg. In writeMovie a
// frame goes from drawFrame through fillRgb into an RGB AVFrame, is converted to YUV 4:2:0,
// encoded, and its packets are written to the container as they come out; writePng encodes a
// single RGB frame and stores the packet as the file. FFmpeg failures reported as negative codes
// become exceptions in check and end up in main. The scene is laid out in fixed pixel positions,
// so a change of WIDTH or HEIGHT also means adjusting hill and drawFrame.
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int FPS = 25;
// Two seconds and a half: long enough to be seen, short enough not to annoy.
constexpr int FRAMES = 62;

struct Image
{
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(WIDTH * HEIGHT * 3);

    // Drops pixels outside the picture, so drawFrame can place the tank partly or wholly beyond
    // the left edge without clipping it itself.
    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT)
            return;
        std::uint8_t* p = &rgb[(y * WIDTH + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    // x1 and y1 are exclusive, so rectangles that share an edge value meet without overlapping.
    void rect(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, r, g, b);
    }
};

// 5x7 block letters of the title, one string per row, '#' set.
const char* const GLYPHS[5][7] = {
    {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}, // T
    {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}, // O
    {"#   #", "#   #", "#   #", "#   #", " # # ", " # # ", "  #  "}, // V
    {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}, // I
    {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}, // X
};

// Row of the hill's surface at column x. The two sines add at most 37, which keeps it between 303
// and 377.
float hill(int x) { return 340.0f + 25.0f * std::sin(x * 0.012f) + 12.0f * std::sin(x * 0.031f + 1.0f); }

// The picture depends on the frame number alone, which is why main can draw the last frame again
// for the background and get the movie's own picture. Layers are painted back to front, each over
// the one before: sky and hill, tank, title.
Image drawFrame(int frame)
{
    Image image;
    // Runs from 0 to exactly 1 at the last frame, hence the division by FRAMES - 1.
    const float t = static_cast<float>(frame) / (FRAMES - 1);
    for (int y = 0; y < HEIGHT; ++y)
    {
        const float k = static_cast<float>(y) / HEIGHT;
        for (int x = 0; x < WIDTH; ++x)
        {
            if (y > hill(x))
                image.set(x, y, static_cast<std::uint8_t>(40 + 20 * k),
                          static_cast<std::uint8_t>(70 + 40 * k), 30);
            else
                image.set(x, y, static_cast<std::uint8_t>(20 + 160 * k),
                          static_cast<std::uint8_t>(25 + 80 * k), static_cast<std::uint8_t>(70 + 60 * k));
        }
    }
    // The tank: hull, turret and barrel, resting on the hill. It comes to rest
    // where the main menu's window (x from 0.35 to 0.65 of the width) hides
    // it whole: a barrel tip beside the window reads as a stray speck.
    const int tx = static_cast<int>(-120 + t * 400);
    // The height is taken under the middle of the 100 pixel hull, so the tank rises and falls with
    // the hill but stays level. tx goes from -120, where the barrel ends at column 0 and nothing
    // shows yet, to 280, where it ends at 400, inside the window's 224 to 416.
    const int ground = static_cast<int>(hill(tx + 50));
    image.rect(tx, ground - 28, tx + 100, ground - 8, 30, 35, 30);
    image.rect(tx + 6, ground - 8, tx + 94, ground, 15, 15, 15);
    image.rect(tx + 30, ground - 44, tx + 70, ground - 28, 35, 40, 35);
    image.rect(tx + 70, ground - 40, tx + 120, ground - 34, 25, 25, 25);
    // The title grows in over the second half.
    const float grow = std::clamp((t - 0.4f) / 0.5f, 0.0f, 1.0f);
    // Cells are whole pixels, so the title grows in steps: it first shows at frame 25 with cells
    // of 2 and reaches 12 at frame 55.
    const int cell = static_cast<int>(2 + grow * 10);
    if (grow > 0.0f)
    {
        // Five letters of six columns, less the gap after the last one. At a cell of 12 that is
        // 348 pixels, starting at column 146; y0 keeps the middle near row 120 at each size.
        const int width = (5 * 6 - 1) * cell;
        const int x0 = (WIDTH - width) / 2;
        const int y0 = 120 - 7 * cell / 2;
        for (int g = 0; g < 5; ++g)
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (GLYPHS[g][row][col] == '#')
                        image.rect(x0 + (g * 6 + col) * cell, y0 + row * cell, x0 + (g * 6 + col + 1) * cell,
                                   y0 + (row + 1) * cell, 230, 200, 90);
    }
    return image;
}

// FFmpeg calls return a negative code on failure; zero and positive results pass.
void check(int result, const char* what)
{
    if (result < 0)
    {
        char text[256];
        av_strerror(result, text, sizeof(text));
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// Format and size must be set before av_frame_get_buffer, which derives the planes from them; the
// 0 lets FFmpeg choose the alignment. The caller frees the frame.
AVFrame* makeFrame(AVPixelFormat format)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = WIDTH;
    frame->height = HEIGHT;
    check(av_frame_get_buffer(frame, 0), "av_frame_get_buffer");
    return frame;
}

void fillRgb(AVFrame* frame, const Image& image)
{
    check(av_frame_make_writable(frame), "av_frame_make_writable");
    // Copied row by row because FFmpeg may pad its rows, so linesize can exceed the 1920 bytes of
    // a picture row.
    for (int y = 0; y < HEIGHT; ++y)
        std::copy_n(&image.rgb[y * WIDTH * 3], WIDTH * 3, frame->data[0] + y * frame->linesize[0]);
}

void writeMovie(const std::string& file)
{
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "avi", file.c_str()),
          "avformat_alloc_output_context2");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        throw std::runtime_error("no MPEG-4 encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = WIDTH;
    encoder->height = HEIGHT;
    encoder->time_base = AVRational{1, FPS};
    encoder->framerate = AVRational{FPS, 1};
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->gop_size = 12;
    encoder->bit_rate = 1200000;
    // Some containers want the codec's headers once in the file header instead of in the stream.
    // The encoder has to know before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder, codec, nullptr), "avcodec_open2");
    // Done after opening, so that header data the encoder produced while opening is copied too.
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "avcodec_parameters_from_context");
    // Only a request: avformat_write_header may pick another time base, which is why drain
    // rescales the timestamps.
    stream->time_base = encoder->time_base;
    check(avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), ("avio_open " + file).c_str());
    check(avformat_write_header(format, nullptr), "avformat_write_header");

    AVFrame* rgb = makeFrame(AV_PIX_FMT_RGB24);
    AVFrame* yuv = makeFrame(AV_PIX_FMT_YUV420P);
    SwsContext* scale = sws_getContext(WIDTH, HEIGHT, AV_PIX_FMT_RGB24, WIDTH, HEIGHT, AV_PIX_FMT_YUV420P,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVPacket* packet = av_packet_alloc();
    // Takes out the packets that are ready. EAGAIN means the encoder wants another frame first,
    // EOF that it has been flushed; both end the loop normally. av_interleaved_write_frame takes
    // over the packet's data and leaves the packet blank for reuse.
    auto drain = [&] {
        for (;;)
        {
            const int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result, "avcodec_receive_packet");
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "av_interleaved_write_frame");
        }
    };
    for (int i = 0; i < FRAMES; ++i)
    {
        fillRgb(rgb, drawFrame(i));
        // The encoder may still hold a reference to the previous frame's buffer; this gives yuv a
        // buffer of its own before it is overwritten.
        check(av_frame_make_writable(yuv), "av_frame_make_writable");
        sws_scale(scale, rgb->data, rgb->linesize, 0, HEIGHT, yuv->data, yuv->linesize);
        // Counted in the encoder's time base of 1/25 s, so frame 50 appears at 2 s.
        yuv->pts = i;
        check(avcodec_send_frame(encoder, yuv), "avcodec_send_frame");
        drain();
    }
    // A null frame tells the encoder that no more input follows, so the second drain gets the
    // packets it held back. They must be written before the trailer.
    check(avcodec_send_frame(encoder, nullptr), "avcodec_send_frame");
    drain();
    check(av_write_trailer(format), "av_write_trailer");

    av_packet_free(&packet);
    sws_freeContext(scale);
    av_frame_free(&rgb);
    av_frame_free(&yuv);
    avcodec_free_context(&encoder);
    // avformat_free_context does not close a file opened with avio_open, so this comes first,
    // while format still exists.
    avio_closep(&format->pb);
    avformat_free_context(format);
}

void writePng(const std::string& file, const Image& image)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        throw std::runtime_error("no PNG encoder");
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = WIDTH;
    encoder->height = HEIGHT;
    encoder->time_base = AVRational{1, FPS};
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    check(avcodec_open2(encoder, codec, nullptr), "avcodec_open2 png");
    AVFrame* frame = makeFrame(AV_PIX_FMT_RGB24);
    fillRgb(frame, image);
    frame->pts = 0;
    check(avcodec_send_frame(encoder, frame), "avcodec_send_frame png");
    // Flushing right after the only frame makes the encoder release its packet even if it would
    // otherwise wait for more input. That packet holds the complete PNG file.
    check(avcodec_send_frame(encoder, nullptr), "avcodec_send_frame png");
    AVPacket* packet = av_packet_alloc();
    check(avcodec_receive_packet(encoder, packet), "avcodec_receive_packet png");
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out || std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out) !=
                    static_cast<size_t>(packet->size))
    {
        if (out)
            std::fclose(out);
        throw std::runtime_error("cannot write " + file);
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up here after fwrite has
    // succeeded.
    if (std::fclose(out) != 0)
        throw std::runtime_error("cannot write " + file);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_intro <movie.avi> <background.png>\n");
        return 2;
    }
    try
    {
        // Keeps FFmpeg's informational messages and warnings off the console.
        av_log_set_level(AV_LOG_ERROR);
        writeMovie(argv[1]);
        writePng(argv[2], drawFrame(FRAMES - 1));
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "make_intro: %s\n", e.what());
        return 1;
    }
    return 0;
}
