// The binary container of models, heightfields and waypoint graphs: a file
// read as a sequence of typed values. The first byte gives how many op
// bytes follow (each picks the next read); the rest is the file.

#include "Exception.h"
#include "FuzzSupport.h"
#include "serializer/Serializer.h"

namespace
{

// The values count up from 0, so OP_COUNT is the number of operations and serves as the modulus
// below. A new operation belongs before it; inserting one in the middle changes what existing
// inputs mean.
enum Op : std::uint8_t
{
    OP_U16,
    OP_U32,
    OP_FLOAT,
    OP_STRING,
    OP_BYTES,
    OP_TAG,
    OP_COUNT
};

const std::string& path()
{
    static const std::string file = fuzz::prepare() + "fuzz.bin";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::InputReader input(data, size);
    // The op bytes must be taken before rest(), as both draw on the same reader and the file is
    // what remains.
    const fuzz::Bytes ops = input.piece(255);
    fuzz::writeFile(path(), input.rest());
    try
    {
        // Opening stands inside the try as well, so a file refused at once ends the run just as a
        // failed read does. The first Exception drops all remaining operations.
        serializer::Serializer s(path(), serializer::SOF_READ);
        for (std::uint8_t op : ops)
        {
            switch (op % OP_COUNT)
            {
            case OP_U16:
                s.readU16();
                break;
            case OP_U32:
                s.readU32();
                break;
            case OP_FLOAT:
                s.readFloat();
                break;
            case OP_STRING:
                s.readString();
                break;
            case OP_BYTES:
            {
                std::uint8_t buffer[64];
                // The op byte also gives the length, at most 63, so the buffer is never overrun.
                // Byte 100 picks this case (100 % 6 is 4) and reads 36 bytes; byte 64 picks it too
                // and reads none.
                s.readBytes(buffer, op % sizeof buffer);
                break;
            }
            default:
                s.checkTag(serializer::TAG_U32);
                break;
            }
        }
    }
    catch (Exception&)
    {}
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    // These mirror the write calls below in type and order, so that each seed reads through to its
    // end. Change both together.
    const Bytes ops = {OP_U16, OP_U32, OP_FLOAT, OP_STRING, OP_STRING, OP_U32};
    // Covers plain, tagged, compressed and both at once, since each flag changes how the same six
    // values are stored.
    for (unsigned flags : {0u, unsigned(serializer::SOF_TAGGED), unsigned(serializer::SOF_COMPRESSED),
                           unsigned(serializer::SOF_TAGGED + serializer::SOF_COMPRESSED)})
    {
        {
            // The inner block destroys the writer before readFile runs, so that the file is
            // finished when it is read back.
            serializer::Serializer s(path(), serializer::SOF_WRITE + flags);
            s.writeU16(0xBEEF);
            s.writeU32(123456);
            s.writeFloat(2.5f);
            s.writeString("model");
            s.writeString("");
            s.writeU32(7);
        }
        Bytes seed;
        appendPiece(seed, ops, 255);
        const Bytes file = readFile(path());
        seed.insert(seed.end(), file.begin(), file.end());
        out.push_back(seed);
    }
    return out;
}

} // namespace fuzz
