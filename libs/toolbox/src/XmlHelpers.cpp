/*
 * Wraps TinyXML for reading and writing documents. Every attribute reader first asks the element
 * for the raw text and treats a null pointer as the missing case, so null elements and absent
 * attributes share one path. getAttributeBool builds on getAttributeString and getTransform on
 * getAttributeFloat, and so they inherit the logging and fallback values. Element pointers handed
 * out point into the document, which must outlive their use.
 */
#include "XmlHelpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tinyxml.h>

#include "Exception.h"
#include "FileReplacement.h"
#include "Log.h"
#include "Matrix.h"

namespace
{
// Tolerates null because the attribute readers also report a missing attribute for a null element.
std::string nameOf(const TiXmlNode* node) { return node ? node->ValueStr() : std::string("(null)"); }

std::string missingAttribute(const TiXmlNode* node, const std::string& name)
{
    return "element " + nameOf(node) + " is missing attribute \"" + name + "\".\n";
}
} // namespace

TiXmlElement* loadXmlFile(const std::string& fileName, TiXmlDocument& doc)
{
    if (!doc.LoadFile(fileName.c_str()))
        throw Exception("Can't read xml file ") << fileName;
    // Skips a declaration or comments in front of the root, since only elements count here.
    TiXmlElement* root = doc.FirstChildElement();
    if (!root)
        throw Exception("Can't find root element in ") << fileName;
    return root;
}

void saveXmlFile(const TiXmlDocument& doc, const std::string& fileName)
{
    replaceFile(fileName, [&doc](const std::string& temporary) {
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        if (!out)
            throw Exception("Cannot open ") << temporary << ": " << std::strerror(errno);
        // The document's own save checks no write error: the flush and the
        // close are where a full disk shows.
        errno = 0;
        bool written = doc.SaveFile(out);
        // The flush stands first in the condition so that it runs even when SaveFile has already
        // reported failure.
        written = std::fflush(out) == 0 && !std::ferror(out) && written;
        // Saved before fclose, which may overwrite errno; the close's own errno is used only if
        // this one is zero.
        const int error = errno;
        written = std::fclose(out) == 0 && written;
        if (!written)
            throw Exception("Cannot write ") << temporary << ": " << std::strerror(error ? error : errno);
    });
}

TiXmlElement* getChildNode(TiXmlElement* element, const std::string& childName)
{
    // The cast is legitimate because the element came in as non-const; the lookup itself lives in
    // the const overload.
    return const_cast<TiXmlElement*>(getChildNode(static_cast<const TiXmlElement*>(element), childName));
}

const TiXmlElement* getChildNode(const TiXmlElement* element, const std::string& childName)
{
    if (!element)
        return nullptr;
    const TiXmlElement* child = element->FirstChildElement(childName.c_str());
    if (!child)
    {
        Exception e("Missing ");
        e << childName << " in " << element->ValueStr();
        e.addHistory("getChildNode");
        throw e;
    }
    return child;
}

float getAttributeFloat(const TiXmlNode* node, const std::string& name)
{
    // ToElement gives null for text, comment and other nodes, so they end in the same branch as a
    // null node.
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    const char* text = element ? element->Attribute(name.c_str()) : nullptr;
    if (!text)
    {
        s_log << Log::error << missingAttribute(node, name);
        return 0.0f;
    }
    return static_cast<float>(std::atof(text));
}

int getAttributeInt(const TiXmlElement* element, const std::string& name)
{
    const char* text = element ? element->Attribute(name.c_str()) : nullptr;
    if (!text)
    {
        s_log << Log::warning << missingAttribute(element, name);
        return 0;
    }
    // strtol rather than atoi: an out-of-range text is clamped instead of
    // being undefined.
    const long value = std::strtol(text, nullptr, 10);
    // Matters where long is wider than int: "3000000000" becomes 2147483647. With a 32-bit long,
    // strtol has already clamped.
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::string getAttributeString(const TiXmlElement* element, const std::string& name)
{
    const char* text = element ? element->Attribute(name.c_str()) : nullptr;
    if (!text)
    {
        s_log << Log::warning << missingAttribute(element, name);
        return std::string();
    }
    return text;
}

bool getAttributeBool(const TiXmlElement* element, const std::string& name)
{
    // A missing attribute arrives as an empty text that matches neither pair, so it logs two
    // warnings: one from getAttributeString and one below.
    const std::string text = getAttributeString(element, name);
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    s_log << Log::warning << " Could not identify bool value for element " << nameOf(element)
          << " attribute \"" << name << "\".\n";
    return false;
}

Matrix getTransform(const TiXmlElement* element)
{
    Matrix m;
    const TiXmlElement* transform = element ? element->FirstChildElement("Transform") : nullptr;
    if (!transform)
        return m;
    // "_rc" is row r, column c of the column-vector notation: row c, column r here.
    static const char* const names[4][3] = {
        {"_11", "_21", "_31"}, {"_12", "_22", "_32"}, {"_13", "_23", "_33"}, {"_14", "_24", "_34"}};
    // Example: names[3][0] is "_14" and goes to m_[12]. Index 3 of each row is not read and keeps
    // its default. An attribute missing from an existing "Transform" stores 0, even on the
    // diagonal.
    for (unsigned row = 0; row < 4; ++row)
        for (unsigned col = 0; col < 3; ++col)
            m.m_[row * 4 + col] = getAttributeFloat(transform, names[row][col]);
    return m;
}
