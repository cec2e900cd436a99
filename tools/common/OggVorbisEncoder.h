// Encoding PCM as an Ogg Vorbis file in memory: used by the sound generator
// and by the tests that need small Ogg files. Header-only, so that only
// those that include it need the encoder libraries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <vorbis/vorbisenc.h>

namespace tools
{
// One vector of samples in [-1, 1] per channel, all of the same length (which
// may be 0: a stream of headers only), encoded at the given sample rate with
// the variable-bit-rate quality (-0.1 to 1). The decoded stream has exactly
// as many frames as given. Throws std::runtime_error when the encoder refuses
// the channel count, rate or quality.
inline std::string encodeOggVorbis(const std::vector<std::vector<float>>& channels, int rate, float quality)
{
    const int channel_count = static_cast<int>(channels.size());
    vorbis_info info;
    vorbis_info_init(&info);
    if (channel_count == 0 || vorbis_encode_init_vbr(&info, channel_count, rate, quality) != 0)
    {
        vorbis_info_clear(&info);
        throw std::runtime_error("the Vorbis encoder refuses " + std::to_string(channel_count) +
                                 " channels at " + std::to_string(rate) + " Hz");
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    std::string out;
    ogg_page page;
    auto writePage = [&out](const ogg_page& p) {
        out.append(reinterpret_cast<const char*>(p.header), static_cast<std::size_t>(p.header_len));
        out.append(reinterpret_cast<const char*>(p.body), static_cast<std::size_t>(p.body_len));
    };
    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    while (ogg_stream_flush(&stream, &page))
        writePage(page);

    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page))
                    writePage(page);
            }
        }
    };
    const std::size_t frames = channels.front().size();
    const std::size_t chunk = 1024;
    for (std::size_t done = 0; done < frames; done += chunk)
    {
        const std::size_t count = std::min(chunk, frames - done);
        float** pcm = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
        for (int c = 0; c < channel_count; ++c)
            std::copy_n(channels[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(done),
                        count, pcm[c]);
        vorbis_analysis_wrote(&dsp, static_cast<int>(count));
        drain();
    }
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page))
        writePage(page);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
} // namespace tools
