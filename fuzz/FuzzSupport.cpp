/*
 * Gives the fuzz targets a quiet process in a temporary folder of its own, and the byte-level
 * tools with which inputs are built and taken apart. prepare() does the one-time set-up through
 * makeFolder(), which writes each model description to a file. InputReader::piece() and
 * appendPiece() are the two sides of one length-prefixed format, and seedsForEachMode() uses it to
 * build inputs of a mode byte followed by packets.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

#include "Log.h"
#include "ModelText.h"
#include "PhysicsTestParameters.h"
#include "objects/RigidBody.h"
#include "udpeer/BitStream.h"
#include "udpeer/PacketIds.h"

namespace fuzz
{

namespace
{

// Swallows what the log, assertions and message boxes print: the fuzzer
// runs millions of inputs, and the sanitizers report on the raw descriptor.
class NullBuffer : public std::streambuf
{
protected:
    // A value other than end-of-file reports success; returning end-of-file would set the stream's
    // badbit.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string makeFolder()
{
    // Never freed: the log and the standard streams write to them up to the
    // very end of the process, after every static has gone.
    static NullBuffer* const null_buffer = new NullBuffer;
    static std::ostream* const null_stream = new std::ostream(null_buffer);
    s_log.setStandardOutput(*null_stream);
    // Just the C++ streams are redirected; printf still reaches the terminal, and ReplayMain.cpp
    // reports through it.
    std::cout.rdbuf(null_buffer);
    std::cerr.rdbuf(null_buffer);

    setPhysicsTestParameters();
    RigidBody::setNetworkClock([] { return NETWORK_TIME; });

    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern must be writable and is read back
    // afterwards for the real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("no temporary folder for the fuzz target");
    const std::filesystem::path folder = pattern;
    std::filesystem::current_path(folder);
    std::filesystem::create_directories("data/models");
    std::filesystem::create_directories("data/models/vase-b");
    for (const char* name :
         {"crate", "ball", "ground", "debris", "pool", "vase", "vase-b/left", "vase-b/right"})
    {
        const std::string text = modelDescription(name);
        writeFile(std::string("data/models/") + name + ".xml", Bytes(text.begin(), text.end()));
    }
    // atexit takes a plain function, so the lambda cannot capture and the path lives in a static.
    // It is built before the registration, so it is destroyed after the handler has run.
    static const std::string remove_at_exit = folder.string();
    std::atexit([] {
        // With an error_code a failed removal is reported there; an exception leaving an exit
        // handler would end in std::terminate.
        std::error_code ignored;
        std::filesystem::remove_all(remove_at_exit, ignored);
    });
    return folder.string() + "/";
}

} // namespace

const std::string& prepare()
{
    static const std::string folder = makeFolder();
    return folder;
}

std::string modelDescription(const std::string& name)
{
    using model_text::description;
    using model_text::shape;
    const std::string cube = shape("box", "box", "x=\"1\" y=\"1\" z=\"1\"");
    if (name == "crate")
        return description(false, cube);
    if (name == "ball")
        return description(false, shape("ball", "sphere", "radius=\"0.5\""));
    if (name == "ground")
        return description(true, shape("floor", "box", "x=\"40\" y=\"1\" z=\"40\""));
    if (name == "debris")
        return description(false, cube, "  <ClientSide value=\"1\" />\n");
    if (name == "vase" || name == "vase-b/left" || name == "vase-b/right")
        return description(false, shape("box", "box", "x=\"0.5\" y=\"1\" z=\"0.5\""));
    if (name == "pool")
        return description(true, shape("surface", "box", "x=\"4\" y=\"4\" z=\"4\""));
    throw std::invalid_argument("no fuzz model " + name);
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes bytesOf(const udpeer::BitStream& stream)
{
    return Bytes(stream.getData(), stream.getData() + stream.getNumberOfBytesUsed());
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// A timestamp without a byte after it falls through and yields ID_TIMESTAMP itself; empty input
// yields 0.
std::uint8_t packetId(const Bytes& bytes)
{
    if (bytes.size() > udpeer::TIMESTAMP_HEADER_BYTES && bytes[0] == udpeer::ID_TIMESTAMP)
        return bytes[udpeer::TIMESTAMP_HEADER_BYTES];
    return bytes.empty() ? 0 : bytes[0];
}

bool reachesApplication(const Bytes& bytes)
{
    if (bytes.empty())
        return false;
    // A timestamp packet cut off before its inner id counts as reaching the application, so
    // truncated headers are not filtered out.
    if (bytes[0] == udpeer::ID_TIMESTAMP)
        return bytes.size() <= udpeer::TIMESTAMP_HEADER_BYTES ||
               !udpeer::isLibraryId(bytes[udpeer::TIMESTAMP_HEADER_BYTES]);
    return !udpeer::isLibraryId(bytes[0]);
}

std::uint8_t InputReader::byte() { return at_ < size_ ? data_[at_++] : 0; }

Bytes InputReader::piece(std::size_t max)
{
    std::size_t length = byte();
    // Low byte first: 0x2C then 0x01 make 0x012C, which is 300.
    if (max > 255)
        length = length | std::size_t(byte()) << 8;
    // at_ never passes size_, so the subtraction cannot wrap. A stated length of 200 with max 64
    // and 10 bytes left gives 10.
    length = std::min({length, max, size_ - at_});
    Bytes out(data_ + at_, data_ + at_ + length);
    at_ += length;
    return out;
}

Bytes InputReader::rest()
{
    Bytes out(data_ + at_, data_ + size_);
    at_ = size_;
    return out;
}

// max has to equal the one the reader passes, since it decides between one and two length bytes,
// and may not exceed 65535, the most two bytes can state.
void appendPiece(Bytes& out, const Bytes& piece, std::size_t max)
{
    const std::size_t length = std::min(piece.size(), max);
    out.push_back(std::uint8_t(length & 0xff));
    if (max > 255)
        out.push_back(std::uint8_t(length >> 8));
    out.insert(out.end(), piece.begin(), piece.begin() + std::ptrdiff_t(length));
}

std::vector<Bytes> seedsForEachMode(std::uint8_t modes, const std::vector<Bytes>& join,
                                    const std::vector<Bytes>& play, std::size_t max_packet)
{
    std::vector<Bytes> out;
    for (std::uint8_t m = 0; m < modes; ++m)
    {
        Bytes all{m};
        for (const Bytes& bytes : join)
            appendPiece(all, bytes, max_packet);
        for (const Bytes& bytes : play)
            appendPiece(all, bytes, max_packet);
        out.push_back(all);
        // Each mode yields one long input plus one per playing packet: 4 modes with 3 packets give
        // 4 * (1 + 3) = 16 seeds.
        for (const Bytes& bytes : play)
        {
            Bytes one{m};
            for (const Bytes& joining : join)
                appendPiece(one, joining, max_packet);
            appendPiece(one, bytes, max_packet);
            out.push_back(one);
        }
    }
    return out;
}

} // namespace fuzz
