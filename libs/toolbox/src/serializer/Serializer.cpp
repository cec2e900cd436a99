/*
 * Stores numbers and strings in a binary file, lowest byte first, through stdio or zlib. The typed
 * methods write or check an optional 32-bit tag and then pass the bytes to writeRaw or readRaw,
 * which turn a short transfer into an exception. A magic number at the start tells a reader that
 * the file is tagged. After a failed read the input is closed, so further reads throw too. Writers
 * call finishWriting to get a failed close as an exception, because the destructor can only log
 * it.
 */
#include "serializer/Serializer.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <unistd.h>
#include <zlib.h>

#include "Exception.h"
#include "Log.h"

namespace serializer
{

namespace
{
// Strings are read in slices of this size, so memory grows with what the file
// really holds rather than with the length it claims.
constexpr std::size_t STRING_SLICE = 64 * 1024;
// gzread and gzwrite take an unsigned length; larger requests are split.
constexpr std::size_t MAX_IO_CHUNK = 1u << 30;

// Shifts make the order independent of the host: 0x01020304 is stored as 04 03 02 01.
void putU32(unsigned char* bytes, std::uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getU32(const unsigned char* bytes)
{
    std::uint32_t v = 0;
    // The cast comes before the shift, since a byte promoted to int could overflow into the sign
    // bit when shifted by 24.
    for (unsigned i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return v;
}
} // namespace

// Ignores the result of gzclose; code that needs it releases the pointer and closes the file
// itself.
void Serializer::GzCloser::operator()(gzFile_s* file) const { gzclose(file); }

void Serializer::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

Serializer::Serializer(const std::string& fileName, unsigned flags)
    : file_name_(fileName), tagged_((flags & SOF_TAGGED) != 0)
{
    // Reading wins if both flags are set. With neither, no stream is opened and raw reads and
    // writes throw.
    if (flags & SOF_READ)
        openForReading();
    else if (flags & SOF_WRITE)
        openForWriting(flags);
}

Serializer::~Serializer()
{
    // Closing writes what is still buffered (and the gzip trailer); a failure
    // here cannot be thrown from a destructor, but it must not pass unnoticed.
    if (gz_output_ && gzclose(gz_output_.release()) != Z_OK)
        s_log << Log::error << "Couldn't write to file " << file_name_ << " when closing it.\n";
    if (plain_output_ && std::fclose(plain_output_.release()) != 0)
        s_log << Log::error << "Couldn't write to file " << file_name_ << " when closing it.\n";
}

void Serializer::openForReading()
{
    // gzopen also reads files that are not compressed, so no flag is needed to tell the two apart.
    input_.reset(gzopen(file_name_.c_str(), "rb"));
    if (!input_)
    {
        close();
        throw IoException("Failed to open file " + file_name_ + " for " + "reading");
    }

    unsigned char bytes[4];
    // readRaw wants the full count, so a file shorter than four bytes already fails here.
    readRaw(bytes, sizeof(bytes));
    if (getU32(bytes) == MAGIC)
    {
        tagged_ = true;
        s_log << Log::debugClass('s') << "Reading " << file_name_ << " in tagged mode.\n";
        return;
    }

    s_log << Log::debugClass('s') << "Reading " << file_name_ << " in untagged mode.\n";
    // Pushed back last byte first, so they are read again in file order.
    for (int i = 3; i >= 0; --i)
    {
        if (gzungetc(bytes[i], input_.get()) < 0)
        {
            close();
            throw IoException("Unable to unget");
        }
    }
}

void Serializer::openForWriting(unsigned flags)
{
    int openFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // Without truncation writing still starts at the beginning, so a longer old file keeps its
    // tail behind the new data.
    if (!(flags & SOF_NO_TRUNCATE))
        openFlags |= O_TRUNC;
    const int fd = ::open(file_name_.c_str(), openFlags, 0644);
    bool opened = false;
    if (fd >= 0)
    {
        if (flags & SOF_COMPRESSED)
        {
            gz_output_.reset(gzdopen(fd, "wb"));
            opened = gz_output_ != nullptr;
        }
        else
        {
            plain_output_.reset(fdopen(fd, "wb"));
            opened = plain_output_ != nullptr;
        }
        // A successfully opened stream owns the descriptor and closes it. Only on failure is it
        // still ours to close, and the global close is meant, not the member.
        if (!opened)
            ::close(fd);
    }
    if (!opened)
    {
        close();
        throw IoException("Failed to open file " + file_name_ + " for " + "writing");
    }
    // Must be the first thing in the file, because openForReading looks for it in the first four
    // bytes.
    if (tagged_)
        writeU32Raw(MAGIC);
}

// Drops the input only; output streams end in finishWriting or the destructor.
void Serializer::close() { input_.reset(); }

// Releases each stream before closing it, so the destructor cannot close it twice. A second call
// does nothing, and a write afterwards throws.
void Serializer::finishWriting()
{
    bool ok = true;
    if (gz_output_)
        ok = gzclose(gz_output_.release()) == Z_OK;
    if (plain_output_)
        ok = std::fclose(plain_output_.release()) == 0 && ok;
    if (!ok)
        throw IoException("Couldn't write to file ") << file_name_ << " when closing it.";
}

void Serializer::writeRaw(const void* data, std::size_t size)
{
    if (!gz_output_ && !plain_output_)
        throw IoException("Stream is not open for writing.");

    bool ok = true;
    if (gz_output_)
    {
        const char* p = static_cast<const char*>(data);
        while (ok && size > 0)
        {
            // The chunk limit also fits an int, so the comparison with gzwrite's int result is
            // exact.
            const unsigned n = static_cast<unsigned>(std::min(size, MAX_IO_CHUNK));
            ok = gzwrite(gz_output_.get(), p, n) == static_cast<int>(n);
            p += n;
            size -= n;
        }
    }
    else
    {
        ok = std::fwrite(data, 1, size, plain_output_.get()) == size;
    }
    if (!ok)
    {
        close();
        throw IoException("Couldn't write to file " + file_name_);
    }
}

void Serializer::readRaw(void* data, std::size_t size)
{
    if (!input_)
        throw IoException("Stream is not open for reading.");

    char* p = static_cast<char*>(data);
    while (size > 0)
    {
        const unsigned n = static_cast<unsigned>(std::min(size, MAX_IO_CHUNK));
        // A short read counts as an error, so a truncated file throws instead of returning a
        // partly filled buffer as if complete.
        if (gzread(input_.get(), p, n) != static_cast<int>(n))
        {
            close();
            throw IoException("Couldn't read from file " + file_name_);
        }
        p += n;
        size -= n;
    }
}

void Serializer::writeU32Raw(std::uint32_t value)
{
    unsigned char bytes[4];
    putU32(bytes, value);
    writeRaw(bytes, sizeof(bytes));
}

std::uint32_t Serializer::readU32Raw()
{
    unsigned char bytes[4];
    readRaw(bytes, sizeof(bytes));
    return getU32(bytes);
}

// Consumes nothing in untagged mode. On a mismatch the position in the file no longer means
// anything, so the input is closed before throwing.
void Serializer::checkTag(std::uint32_t expected)
{
    if (!tagged_)
        return;
    const std::uint32_t read = readU32Raw();
    if (read != expected)
    {
        close();
        throw InvalidTagException(expected, read);
    }
}

void Serializer::writeU16(std::uint16_t value)
{
    if (tagged_)
        writeU32Raw(TAG_U16);
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    writeRaw(bytes, sizeof(bytes));
}

void Serializer::writeU32(std::uint32_t value)
{
    if (tagged_)
        writeU32Raw(TAG_U32);
    writeU32Raw(value);
}

void Serializer::writeFloat(float value)
{
    static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
                  "floats are stored as IEEE 754 single");
    if (tagged_)
        writeU32Raw(TAG_FLOAT);
    std::uint32_t bits;
    // Copies the bit pattern without a pointer cast, which would break the aliasing rules: 1.0f
    // becomes 0x3F800000.
    std::memcpy(&bits, &value, sizeof(bits));
    writeU32Raw(bits);
}

void Serializer::writeString(const std::string& text)
{
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw IoException("String too long for file " + file_name_);
    if (tagged_)
        writeU32Raw(TAG_STRING);
    // The length goes through writeU32 and so carries its own tag in tagged mode. "ab" takes 4 + 2
    // = 6 bytes untagged, and 4 + 8 + 2 * 5 = 22 tagged.
    writeU32(static_cast<std::uint32_t>(text.size()));
    if (!tagged_)
    {
        writeRaw(text.data(), text.size());
        return;
    }
    for (char c : text)
    {
        unsigned char bytes[5];
        putU32(bytes, TAG_CHAR);
        bytes[4] = static_cast<unsigned char>(c);
        writeRaw(bytes, sizeof(bytes));
    }
}

std::uint16_t Serializer::readU16()
{
    checkTag(TAG_U16);
    unsigned char bytes[2];
    readRaw(bytes, sizeof(bytes));
    // Bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t Serializer::readU32()
{
    checkTag(TAG_U32);
    return readU32Raw();
}

float Serializer::readFloat()
{
    checkTag(TAG_FLOAT);
    const std::uint32_t bits = readU32Raw();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string Serializer::readString()
{
    checkTag(TAG_STRING);
    const std::uint32_t length = readU32();

    std::string text;
    try
    {
        text.reserve(std::min<std::size_t>(length, STRING_SLICE));
        if (!tagged_)
        {
            while (text.size() < length)
            {
                const std::size_t old = text.size();
                // A length of 150000 is read as 65536, 65536 and 18928 bytes, and each slice must
                // arrive before the next is allocated.
                const std::size_t n = std::min<std::size_t>(length - old, STRING_SLICE);
                text.resize(old + n);
                readRaw(&text[old], n);
            }
            return text;
        }
        for (std::uint32_t i = 0; i < length; ++i)
        {
            // Read raw, because readU32 would expect a TAG_U32 in front of this tag.
            const std::uint32_t tag = readU32Raw();
            if (tag != TAG_CHAR)
            {
                close();
                throw InvalidTagException(TAG_CHAR, tag);
            }
            unsigned char c;
            readRaw(&c, 1);
            text.push_back(static_cast<char>(c));
        }
    }
    catch (const std::bad_alloc&)
    {
        // The input stands in the middle of the string, so nothing sensible could be read after
        // it.
        close();
        throw Exception("Failed to allocate a string of ") << length << " characters.";
    }
    return text;
}

// Checks no tag even in tagged mode; the caller must know the exact count.
void Serializer::readBytes(void* buffer, std::size_t count) { readRaw(buffer, count); }

} // namespace serializer
