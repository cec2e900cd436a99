/*
 * Pins the on-disk format of the Serializer by comparing files byte for byte, then reading them
 * back through the same class. The fixture gives each test its own folder and supplies helpers
 * that bypass the Serializer, so that a writer and a reader sharing the same mistake cannot hide
 * it. Two byte tables hold one sample without and with tags. The remaining tests cover tag
 * mismatches, damaged files, open modes and the math types. Where a test reads back what it wrote,
 * the writer sits in an inner block, so it is destroyed before the file is opened again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#include <zlib.h>

#include "Exception.h"
#include "ThrownMessage.h"
#include "Matrix.h"
#include "Vector.h"
#include "Vector2d.h"
#include "serializer/Serializer.h"

using namespace serializer;
using Bytes = std::vector<unsigned char>;

namespace
{
// A scratch folder per test, removed afterwards.
class SerializerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/serializer_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The quotes keep the path one shell word, and the return value is ignored, so a failed
    // removal does not fail the test.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static Bytes readFile(const std::string& name)
    {
        // A file that cannot be opened yields an empty vector, which then fails the caller's
        // comparison.
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& name, const Bytes& bytes)
    {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // What a standard gzip reader makes of the file.
    static Bytes gunzip(const std::string& name)
    {
        Bytes result;
        gzFile f = gzopen(name.c_str(), "rb");
        // An ASSERT needs a function returning void, so this only records the failure. gzread then
        // returns -1 for the null handle and the loop ends at once.
        EXPECT_NE(f, nullptr);
        unsigned char buffer[256];
        int n;
        // gzread gives 0 at the end and -1 on an error. Both stop the loop, so a damaged stream
        // yields only the bytes decoded before it.
        while ((n = gzread(f, buffer, sizeof(buffer))) > 0)
            result.insert(result.end(), buffer, buffer + n);
        gzclose(f);
        return result;
    }

    // One value of every kind, in a fixed order.
    static void writeSample(Serializer& s)
    {
        s.writeU16(0x1234);
        s.writeU32(0xA1B2C3D4);
        s.writeFloat(1.0f);
        s.writeString("ab");
    }
    // Reads in the order of writeSample. An untagged file does not record its types: reading the
    // u32 first would give 0xC3D41234 instead of an error.
    static void expectSample(Serializer& s)
    {
        EXPECT_EQ(s.readU16(), 0x1234);
        EXPECT_EQ(s.readU32(), 0xA1B2C3D4u);
        EXPECT_EQ(s.readFloat(), 1.0f);
        EXPECT_EQ(s.readString(), "ab");
    }

    std::string dir_;
};

// Numbers are stored low byte first, so 0x1234 becomes 34 12. A string is a four-byte length
// followed by its characters, without a terminator.
const Bytes UNTAGGED_SAMPLE = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00,
                               0x80, 0x3F, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62};

// Each value gets a four-byte tag. A string has its own tag, then a tagged u32 as length, then a
// tag before each character, so the 16 untagged bytes grow to 48 with the magic.
const Bytes TAGGED_SAMPLE = {0xCE, 0xAF, 0x0D, 0xFA,                         // magic
                             0x11, 0x16, 0x61, 0x11, 0x34, 0x12,             // u16
                             0x32, 0xE1, 0x32, 0xE1, 0xD4, 0xC3, 0xB2, 0xA1, // u32
                             0xFF, 0x32, 0x2F, 0xF3, 0x00, 0x00, 0x80, 0x3F, // float
                             0xAA, 0xAA, 0xAA, 0xAA, 0x32, 0xE1, 0x32, 0xE1, 0x02, 0x00,
                             0x00, 0x00,                                                  // string, length
                             0x11, 0x08, 0x81, 0x10, 0x61, 0x11, 0x08, 0x81, 0x10, 0x62}; // tagged characters
} // namespace

TEST_F(SerializerTest, GoldenBytesForEveryFormAndReadBack)
{
    struct Case
    {
        const char* name;
        unsigned writeFlags;
        unsigned readFlags;
        // Must stay a reference: the test recognises the tagged cases by comparing this address
        // with that of TAGGED_SAMPLE, and a copy would never match.
        const Bytes& expected;
        bool gzip;
    };
    // Both tagged files are read with SOF_READ alone, so the reader has to detect the tags, and in
    // the last case the compression too, from the content.
    const Case cases[] = {
        {"untagged_plain", SOF_WRITE, SOF_READ, UNTAGGED_SAMPLE, false},
        {"untagged_gz", SOF_WRITE + SOF_COMPRESSED, SOF_READ + SOF_COMPRESSED, UNTAGGED_SAMPLE, true},
        {"tagged_plain", SOF_WRITE + SOF_TAGGED, SOF_READ, TAGGED_SAMPLE, false},
        {"tagged_gz", SOF_WRITE + SOF_TAGGED + SOF_COMPRESSED, SOF_READ, TAGGED_SAMPLE, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        {
            Serializer s(file, c.writeFlags);
            writeSample(s);
        }
        const Bytes raw = readFile(file);
        if (c.gzip)
        {
            ASSERT_GE(raw.size(), 2u);
            // The two bytes that open a gzip file. They are checked separately because gzread
            // passes a plain file through unchanged, so gunzip alone would also accept
            // uncompressed output.
            EXPECT_EQ(raw[0], 0x1F);
            EXPECT_EQ(raw[1], 0x8B);
            EXPECT_EQ(gunzip(file), c.expected);
        }
        else
        {
            EXPECT_EQ(raw, c.expected);
        }
        Serializer s(file, c.readFlags);
        EXPECT_EQ(s.isTagged(), &c.expected == &TAGGED_SAMPLE);
        expectSample(s);
        // The sample used up the whole file, so one more read has to report the end instead of
        // returning a value.
        EXPECT_THROW(s.readU16(), IoException);
    }
}

TEST_F(SerializerTest, EmptyStringTakesOnlyItsLength)
{
    {
        Serializer s(path("u"), SOF_WRITE);
        s.writeString("");
    }
    {
        Serializer s(path("t"), SOF_WRITE + SOF_TAGGED);
        s.writeString("");
    }
    // Untagged, only the zero length remains. Tagged, it is 16 bytes: magic, string tag, u32 tag
    // and length, with no character tags.
    EXPECT_EQ(readFile(path("u")), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(readFile(path("t")),
              (Bytes{0xCE, 0xAF, 0x0D, 0xFA, 0xAA, 0xAA, 0xAA, 0xAA, 0x32, 0xE1, 0x32, 0xE1, 0, 0, 0, 0}));
    Serializer s(path("t"), SOF_READ);
    EXPECT_EQ(s.readString(), "");
}

TEST_F(SerializerTest, MagicMakesAReaderTaggedAndTagMismatchIsReported)
{
    {
        Serializer s(path("f"), SOF_WRITE + SOF_TAGGED);
        // Two values are written so that data is still left after the failed read below. The
        // second error therefore comes from the closed stream and not from the end of the file.
        s.writeU32(42);
        s.writeU32(7);
    }
    Serializer s(path("f"), SOF_READ);
    EXPECT_TRUE(s.isTagged());
    EXPECT_EQ(thrownMessage<InvalidTagException>([&] { s.readFloat(); }),
              "Invalid tag encountered. Expected F32F32FF, read E132E132");
    // The stream that threw is closed.
    EXPECT_EQ(thrownMessage<IoException>([&] { s.readU32(); }), "Stream is not open for reading.");
}

TEST_F(SerializerTest, TagFlagOnAnUntaggedFileChecksTags)
{
    {
        Serializer s(path("f"), SOF_WRITE);
        s.writeU32(42);
    }
    // The missing magic does not make the constructor throw. The first read then takes the bytes
    // 2A 00 00 00, the stored 42, for a tag.
    Serializer s(path("f"), SOF_READ + SOF_TAGGED);
    EXPECT_EQ(thrownMessage<InvalidTagException>([&] { s.readU32(); }),
              "Invalid tag encountered. Expected E132E132, read 0000002A");
}

TEST_F(SerializerTest, CorruptCharacterTagInTaggedString)
{
    // Keeps only the magic of the sample. The string that follows has valid tags and length 1, but
    // 2A 00 00 00 stands where its character's tag belongs.
    Bytes bytes(TAGGED_SAMPLE.begin(), TAGGED_SAMPLE.begin() + 4);
    const Bytes str = {0xAA, 0xAA, 0xAA, 0xAA, 0x32, 0xE1, 0x32, 0xE1, 0x01, 0, 0, 0, 0x2A, 0, 0, 0, 0x61};
    bytes.insert(bytes.end(), str.begin(), str.end());
    writeFile(path("f"), bytes);
    Serializer s(path("f"), SOF_READ);
    EXPECT_EQ(thrownMessage<InvalidTagException>([&] { s.readString(); }),
              "Invalid tag encountered. Expected 10810811, read 0000002A");
}

TEST_F(SerializerTest, ShortAndCorruptFilesGiveIoExceptions)
{
    const std::string shortFile = path("short");
    // Three bytes are fewer than the magic has, and the constructor itself throws, before any read
    // call.
    writeFile(shortFile, {1, 2, 3});
    EXPECT_EQ(thrownMessage<IoException>([&] { Serializer s(shortFile, SOF_READ); }),
              "Couldn't read from file " + shortFile);

    // A length near 4 GiB followed by three characters: the reader must run out
    // of file, not try to allocate what the length claims.
    const std::string corrupt = path("corrupt");
    writeFile(corrupt, {0xF0, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'});
    {
        Serializer s(corrupt, SOF_READ);
        EXPECT_EQ(thrownMessage<IoException>([&] { s.readString(); }), "Couldn't read from file " + corrupt);
    }

    // The same inside a gzip file.
    {
        gzFile f = gzopen(path("corrupt.gz").c_str(), "wb");
        // The length is 0x7FFFFFF0, just under 2 GiB, so unlike the one above it also fits a
        // signed 32-bit int. Only one character follows.
        const unsigned char bytes[] = {0xF0, 0xFF, 0xFF, 0x7F, 'a'};
        gzwrite(f, bytes, sizeof(bytes));
        gzclose(f);
    }
    Serializer s(path("corrupt.gz"), SOF_READ);
    EXPECT_THROW(s.readString(), IoException);
}

TEST_F(SerializerTest, OpenErrorsAndWrongDirection)
{
    const std::string missing = path("missing");
    EXPECT_EQ(thrownMessage<IoException>([&] { Serializer s(missing, SOF_READ); }),
              "Failed to open file " + missing + " for reading");
    // The parent folders do not exist, so opening fails whatever the user's permissions are, and
    // the writer must not create them.
    const std::string unwritable = path("no/such/folder");
    EXPECT_EQ(thrownMessage<IoException>([&] { Serializer s(unwritable, SOF_WRITE); }),
              "Failed to open file " + unwritable + " for writing");

    {
        Serializer w(path("f"), SOF_WRITE);
        w.writeU32(1);
        // Asking a writer to read is refused, yet the 1 written before still reaches the file, as
        // the reader below shows.
        EXPECT_EQ(thrownMessage<IoException>([&] { w.readU32(); }), "Stream is not open for reading.");
    }
    Serializer r(path("f"), SOF_READ + SOF_WRITE); // reading wins
    // Unlike a tag mismatch, a call in the wrong direction leaves the stream open: the next line
    // still reads the 1. It also shows that the write flag did not truncate the file.
    EXPECT_EQ(thrownMessage<IoException>([&] { r.writeU32(1); }), "Stream is not open for writing.");
    EXPECT_EQ(r.readU32(), 1u);

    // With neither direction set the constructor succeeds, and the error comes with the first read
    // or write.
    Serializer none(path("f"), 0);
    EXPECT_THROW(none.readU32(), IoException);
    EXPECT_THROW(none.writeU32(1), IoException);
}

TEST_F(SerializerTest, NoTruncateOverwritesFromTheStart)
{
    writeFile(path("f"), {9, 9, 9, 9, 9, 9});
    {
        // Two bytes replace the first two of six and the four nines behind them stay. Without the
        // flag, below, the file is cut to the two new bytes.
        Serializer s(path("f"), SOF_WRITE + SOF_NO_TRUNCATE);
        s.writeU16(0x0102);
    }
    EXPECT_EQ(readFile(path("f")), (Bytes{2, 1, 9, 9, 9, 9}));
    {
        Serializer s(path("f"), SOF_WRITE);
        s.writeU16(0x0102);
    }
    EXPECT_EQ(readFile(path("f")), (Bytes{2, 1}));
}

TEST_F(SerializerTest, RawBytesAndLongStringsRoundTrip)
{
    std::string big(200000, 'x');
    // A zero byte inside the text shows that the stored length, not a terminator, decides where
    // the string ends.
    big[12345] = '\0';
    {
        Serializer s(path("f"), SOF_WRITE + SOF_COMPRESSED);
        s.writeString(big);
        s.writeU32(0x01020304);
    }
    Serializer s(path("f"), SOF_READ);
    EXPECT_EQ(s.readString(), big);
    unsigned char raw[4];
    // Reading the u32 as raw bytes shows its stored order, and that the string before it consumed
    // exactly its own bytes.
    s.readBytes(raw, sizeof(raw));
    EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{4, 3, 2, 1}));
}

TEST_F(SerializerTest, MathTypesRoundTripAndRejectNonFiniteValues)
{
    Matrix m;
    m.loadRotation(0.7f, Vector(1, 2, 3));
    m.setTranslation(Vector(4, -5, 6.5f));
    {
        Serializer s(path("f"), SOF_WRITE + SOF_TAGGED + SOF_COMPRESSED);
        Vector(1.5f, -2, 3).serialize(s);
        Vector2d(7, 8).serialize(s);
        m.serialize(s);
    }
    Serializer s(path("f"), SOF_READ);
    Vector v;
    Vector2d v2;
    Matrix read;
    // The objects carry no names in the file, so they must be read in the order they were written.
    v.deserialize(s);
    v2.deserialize(s);
    read.deserialize(s);
    EXPECT_EQ(v, Vector(1.5f, -2, 3));
    EXPECT_EQ(v2, Vector2d(7, 8));
    EXPECT_EQ(read, m);

    {
        Serializer w(path("nan"), SOF_WRITE);
        w.writeFloat(1);
        // writeFloat accepts NaN; the check belongs to deserialize. With the NaN in the middle, a
        // valid first component has already been read when it throws, and the target must still
        // keep all its nines.
        w.writeFloat(std::numeric_limits<float>::quiet_NaN());
        w.writeFloat(3);
    }
    Serializer r(path("nan"), SOF_READ);
    Vector target(9, 9, 9);
    EXPECT_THROW(target.deserialize(r), Exception);
    EXPECT_EQ(target, Vector(9, 9, 9));
}
