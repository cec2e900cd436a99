/*
 * Fills a level record from its XML file: placed objects first, then the level-wide settings, then
 * the numbered detail textures with their grass. The parsed document is local to the load, and the
 * record keeps its own data.
 */
#include "ovm/LevelData.h"

#include <tinyxml.h>

#include "Assert.h"
#include "XmlHelpers.h"
#include "ovm/DataPaths.h"

namespace ovm
{

void LevelData::load(const std::string& levelName)
{
    // Entries are appended and the lists are not cleared first, so loading twice into one record
    // would mix two levels.
    OMBREL_ASSERT(object_info_.empty());
    OMBREL_ASSERT(detail_texture_.empty());

    const std::string path = getLevelFolder(levelName) + "objects.xml";
    name_ = levelName;

    TiXmlDocument doc;
    TiXmlElement* root = loadXmlFile(path, doc);

    for (TiXmlElement* element = root->FirstChildElement("Object"); element;
         element = element->NextSiblingElement("Object"))
    {
        ObjectInfo info;
        info.transform_ = getTransform(element);
        info.name_ = getAttributeString(element, "name");
        // An object may lack this section; it then keeps default-constructed settings.
        if (TiXmlElement* properties = element->FirstChildElement("Properties"))
            info.properties_.readSection(TiXmlHandle(properties));
        object_info_.push_back(std::move(info));
    }

    // Mandatory: the section reader fails with "Missing top-lvl element".
    properties_.readSection(TiXmlHandle(root->FirstChildElement("Properties")));

    // The numbering must start at 0 and have no gaps: with DetailTex0 and DetailTex2 present, the
    // loop stops at the missing DetailTex1 and loads one texture.
    for (unsigned n = 0;; ++n)
    {
        TiXmlElement* element = root->FirstChildElement("DetailTex" + std::to_string(n));
        if (!element)
            break;
        DetailTexture texture;
        texture.transform_ = getTransform(element);
        texture.name_ = getAttributeString(element, "name");
        texture.grass_density_ = getAttributeFloat(element, "grass_density");
        for (TiXmlElement* grass = element->FirstChildElement("Grass"); grass;
             grass = grass->NextSiblingElement("Grass"))
        {
            GrassInfo info;
            info.model_ = getAttributeString(grass, "model");
            info.probability_ = getAttributeFloat(grass, "prob");
            texture.grass_.push_back(std::move(info));
        }
        detail_texture_.push_back(std::move(texture));
    }
}

} // namespace ovm
