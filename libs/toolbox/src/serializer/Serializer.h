#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// zlib's handle type, declared here so zlib.h stays out of this header.
struct gzFile_s;

namespace serializer
{

// Open flags, combined by addition. Readers use SOF_READ (or with
// SOF_COMPRESSED, which reading ignores: every file goes through the gzip
// reader, which passes plain files through). Writers use SOF_WRITE +
// SOF_COMPRESSED.
enum SerializerOpenFlags : unsigned
{
    SOF_READ = 1, // wins when SOF_WRITE is also set
    SOF_WRITE = 2,
    SOF_TAGGED = 4,      // a writer writes magic and tags; a reader checks tags even without the magic
    SOF_COMPRESSED = 8,  // a writer writes the gzip format
    SOF_NO_TRUNCATE = 16 // the file is written from its start without being truncated first
};

// File layout (little-endian, no padding).
constexpr std::uint32_t MAGIC = 0xFA0DAFCE;
constexpr std::uint32_t TAG_U16 = 0x11611611;
constexpr std::uint32_t TAG_U32 = 0xE132E132;
constexpr std::uint32_t TAG_FLOAT = 0xF32F32FF;
constexpr std::uint32_t TAG_STRING = 0xAAAAAAAA;
constexpr std::uint32_t TAG_CHAR = 0x10810811;

// Reads or writes one binary file as a sequence of typed values: the one binary
// container of the system (models, heightfields, waypoint graphs). Tagged
// streams put a tag before every value so a reader notices when it reads in
// another order than the writer wrote. Every error throws IoException,
// InvalidTagException or Exception and closes the input; a serializer that threw
// is not used again. The output is complete only after destruction.
class Serializer
{
public:
    // Throws IoException when the file cannot be opened. With neither SOF_READ
    // nor SOF_WRITE nothing is opened and every read or write throws.
    Serializer(const std::string& fileName, unsigned flags);
    virtual ~Serializer();

    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    void writeU16(std::uint16_t value);
    void writeU32(std::uint32_t value);
    void writeFloat(float value);
    void writeString(const std::string& text);

    std::uint16_t readU16();
    std::uint32_t readU32();
    float readFloat();
    // The length is trusted only as far as the file holds characters: the text
    // grows as it is read, so a corrupt length ends with IoException, not with
    // a huge allocation.
    std::string readString();
    // count raw bytes, never tagged.
    void readBytes(void* buffer, std::size_t count);

    // In a tagged stream reads 4 bytes and throws InvalidTagException when they
    // differ from expected; does nothing in an untagged stream.
    void checkTag(std::uint32_t expected);

    // Discards the input stream.
    void close();
    // Completes the output (buffered data and the gzip trailer) and throws
    // IoException when that fails; a writer that must know its file is whole
    // calls it instead of leaving it to the destructor, which can only log.
    void finishWriting();

    const std::string& getFileName() const { return file_name_; }
    bool isTagged() const { return tagged_; }

private:
    struct GzCloser
    {
        void operator()(gzFile_s* file) const;
    };
    struct FileCloser
    {
        void operator()(std::FILE* file) const;
    };

    void openForReading();
    void openForWriting(unsigned flags);
    void writeRaw(const void* data, std::size_t size);
    void readRaw(void* data, std::size_t size);
    void writeU32Raw(std::uint32_t value);
    std::uint32_t readU32Raw();

    std::string file_name_;
    bool tagged_ = false;
    std::unique_ptr<gzFile_s, GzCloser> input_;
    std::unique_ptr<gzFile_s, GzCloser> gz_output_;
    std::unique_ptr<std::FILE, FileCloser> plain_output_;
};

} // namespace serializer
