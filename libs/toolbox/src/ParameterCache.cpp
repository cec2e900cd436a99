/*
 * Writes the entries of a typed cache into an XML tree, splitting each key into a section and a
 * variable name, and instantiates the cache for the sixteen parameter types. Sections already
 * under the parent are reused, so caches of several types can write into one tree in turn.
 */
#include "ParameterCache.h"

#include <tinyxml.h>

#include "Color.h"
#include "Matrix.h"
#include "Vector.h"
#include "Vector2d.h"

namespace
{
// A section without a name attribute counts as having the empty name, which is where keys without
// a dot go.
TiXmlElement* findOrAppendSection(TiXmlNode* parent, const std::string& name)
{
    for (TiXmlElement* section = parent->FirstChildElement("section"); section;
         section = section->NextSiblingElement("section"))
    {
        const char* sectionName = section->Attribute("name");
        if ((sectionName ? std::string(sectionName) : std::string()) == name)
            return section;
    }
    TiXmlElement* section = new TiXmlElement("section");
    section->SetAttribute("name", name);
    // The tree owns the section from here on.
    parent->LinkEndChild(section);
    return section;
}
} // namespace

template<class T>
void ParameterCache<T>::writeToXml(TiXmlNode* parent) const
{
    if (!parent)
        throw Exception("ParameterCache::writeToXml: no parent node");
    for (const auto& entry : entries_)
    {
        // The section part may itself hold dots; loading joins it back with
        // the last dot, so the key survives unchanged.
        const std::string& key = entry.first;
        // Key "a.b.c" becomes variable "c" in section "a.b".
        const std::size_t dot = key.rfind('.');
        const std::string sectionName = dot == std::string::npos ? std::string() : key.substr(0, dot);
        const std::string variableName = dot == std::string::npos ? key : key.substr(dot + 1);

        TiXmlElement* variable = new TiXmlElement("variable");
        variable->SetAttribute("name", variableName);
        variable->SetAttribute("value", toString(entry.second));
        variable->SetAttribute("type", getTypeName<T>());
        findOrAppendSection(parent, sectionName)->LinkEndChild(variable);
    }
}

// The body of writeToXml is visible only here, so a cache of a further type does not link until it
// has its line below.
template class ParameterCache<bool>;
template class ParameterCache<int>;
template class ParameterCache<unsigned>;
template class ParameterCache<float>;
template class ParameterCache<std::string>;
template class ParameterCache<std::vector<bool>>;
template class ParameterCache<std::vector<float>>;
template class ParameterCache<std::vector<std::string>>;
template class ParameterCache<std::vector<unsigned>>;
template class ParameterCache<std::vector<std::vector<std::string>>>;
template class ParameterCache<std::vector<std::vector<float>>>;
template class ParameterCache<std::vector<std::vector<unsigned>>>;
template class ParameterCache<Vector>;
template class ParameterCache<Vector2d>;
template class ParameterCache<Color>;
template class ParameterCache<Matrix>;
