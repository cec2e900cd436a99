#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Exception.h"
#include "Matrix.h"
#include "Vector.h"
#include "Vector2d.h"
#include "serializer/Serializer.h"

// The composite values of the model format, each write beside its read. Private
// to the loader library. Every read checks what it reads: floats are finite and
// a list count is checked against a bound before anything is allocated; lists
// then grow as their elements are read, so a count beyond the file's size ends
// with the serializer's read error instead of a huge allocation.
namespace ovm::stream
{

// Bounds far above any model we make (indices are 16 bits, so a mesh addresses
// at most 65536 vertices) and far below what would exhaust memory.
constexpr std::uint32_t MAX_LIST_ELEMENTS = 1u << 22;
constexpr std::uint32_t MAX_TEX_COORD_SETS = 8;
constexpr std::uint32_t MAX_MESHES = 1u << 16;
constexpr std::uint32_t MAX_CHILDREN = 1u << 16;
// Nesting depth of the node tree; deeper files are refused rather than
// allowed to exhaust the stack.
constexpr unsigned MAX_DEPTH = 128;

inline float readFloat(serializer::Serializer& s, const char* what)
{
    const float f = s.readFloat();
    if (!std::isfinite(f))
        throw Exception("Non-finite value in ") << what << " of " << s.getFileName();
    return f;
}

inline void writeVector(serializer::Serializer& s, const Vector& v)
{
    s.writeFloat(v.x_);
    s.writeFloat(v.y_);
    s.writeFloat(v.z_);
}

inline Vector readVector(serializer::Serializer& s)
{
    const float x = readFloat(s, "a vector");
    const float y = readFloat(s, "a vector");
    const float z = readFloat(s, "a vector");
    return Vector(x, y, z);
}

inline void writeVector2d(serializer::Serializer& s, const Vector2d& v)
{
    s.writeFloat(v.x_);
    s.writeFloat(v.y_);
}

inline Vector2d readVector2d(serializer::Serializer& s)
{
    const float x = readFloat(s, "a texture coordinate");
    const float y = readFloat(s, "a texture coordinate");
    return Vector2d(x, y);
}

inline void writeU16(serializer::Serializer& s, std::uint16_t v) { s.writeU16(v); }
inline std::uint16_t readU16(serializer::Serializer& s) { return s.readU16(); }

// Sixteen floats in the matrix's storage order.
inline void writeMatrix(serializer::Serializer& s, const Matrix& m)
{
    for (float f : m.m_)
        s.writeFloat(f);
}

inline Matrix readMatrix(serializer::Serializer& s)
{
    float entries[16];
    for (float& f : entries)
        f = readFloat(s, "a transform");
    return Matrix(entries);
}

// A count checked against its bound. The error carries the list reader's
// context, as every failure to size a list does.
inline std::uint32_t readCount(serializer::Serializer& s, std::uint32_t limit, const char* context)
{
    const std::uint32_t n = s.readU32();
    if (n > limit)
    {
        Exception e("A list of ");
        e << n << " elements in " << s.getFileName() << " exceeds the limit of " << limit << ".";
        e.addHistory(context);
        throw e;
    }
    return n;
}

// List of T: u32 count, then the elements.
template<class T, class WriteElement>
void writeList(serializer::Serializer& s, const std::vector<T>& list, WriteElement writeElement)
{
    s.writeU32(std::uint32_t(list.size()));
    for (const T& element : list)
        writeElement(s, element);
}

template<class T, class ReadElement>
void readList(serializer::Serializer& s, std::vector<T>& list, ReadElement readElement,
              std::uint32_t limit = MAX_LIST_ELEMENTS)
{
    list.clear();
    const std::uint32_t n = readCount(s, limit, "getFrom(Serializer & s, std::vector<T> & v)");
    // Reserve only what a small file could plausibly hold; the rest grows as read.
    list.reserve(std::min<std::uint32_t>(n, 4096));
    for (std::uint32_t i = 0; i < n; ++i)
        list.push_back(readElement(s));
}

} // namespace ovm::stream
