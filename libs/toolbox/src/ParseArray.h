#pragma once

#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "Exception.h"

// The list grammar shared by every bracketed number list of the system
// ("[1;2;3]", nested lists "[[1;2];[3]]"). The element type decides how one
// element reads through readArrayElement; the grammar itself lives in
// splitArrayLine.
//
// parseArray reads one line. Elements replace those already in the list while
// its preset length lasts and are appended after that; a list handed in with n
// elements therefore demands at least n (WrongNumberOfElementsException
// otherwise, after the elements read so far were stored). An element that does
// not read throws Exception naming the element: a typo in a configuration file
// must not silently truncate a list.

// Reads one line, drops its first and last character (the brackets) and returns
// the element texts, joined back across nested brackets. Throws Exception "Bad
// format in array" for a line under 2 characters, and Exception for brackets
// that never balance (the list would otherwise lose elements unnoticed).
std::vector<std::string> splitArrayLine(std::istream& in);

template<class T>
std::istream& parseArray(std::istream& in, std::vector<T>& out);

// Standard formatted extraction: the longest prefix that reads as a T, trailing
// characters ignored ("1.5x" reads 1.5). False when nothing reads.
template<class T>
bool readArrayElement(const std::string& text, T& value)
{
    std::istringstream s(text);
    T v{};
    s >> v;
    if (s.fail())
        return false;
    value = v;
    return true;
}

// Words joined by single blanks; never fails.
bool readArrayElement(const std::string& text, std::string& value);

// A nested list of any length.
template<class T>
bool readArrayElement(const std::string& text, std::vector<T>& value)
{
    std::istringstream s(text);
    std::vector<T> v;
    parseArray(s, v);
    value.swap(v);
    return true;
}

template<class T>
std::istream& parseArray(std::istream& in, std::vector<T>& out)
{
    const std::vector<std::string> elements = splitArrayLine(in);
    const std::size_t preset = out.size();
    std::size_t i = 0;
    for (const std::string& text : elements)
    {
        T value{};
        if (!readArrayElement(text, value))
            throw Exception("Invalid array element \"") << text << "\" at position " << i;
        if (i < preset)
            out[i] = value;
        else
            out.push_back(value);
        ++i;
    }
    if (i < preset)
        throw WrongNumberOfElementsException();
    return in;
}
