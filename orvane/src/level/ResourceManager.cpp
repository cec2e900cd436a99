/*
 * Reads one kind's name list out of a level's resource file and words the log lines for
 * ResourceManager, whose template code calls these functions. The reader walks from the root to
 * the "level" section, then to the entry named after the kind, and converts its text through a
 * temporary parameter set. An Exception on that path ends as a warning and an empty list, with
 * which loadResourceSet unloads everything the cache held.
 */
#include "level/ResourceManager.h"

#include <tinyxml.h>

#include "Exception.h"
#include "LocalParameters.h"
#include "Log.h"
#include "XmlHelpers.h"

namespace resource_set
{
namespace
{
// The "level" section of a parameter file; anything else in the file is not
// ours to read.
const TiXmlElement* findLevelSection(const TiXmlElement* root)
{
    for (const TiXmlElement* section = root->FirstChildElement("section"); section;
         section = section->NextSiblingElement("section"))
    {
        // Attribute returns null when the attribute is absent, and building a std::string from
        // null is undefined, so the pointer is tested first.
        const char* name = section->Attribute("name");
        if (name && std::string(name) == "level")
            return section;
    }
    return nullptr;
}
} // namespace

std::vector<std::string> readList(const std::string& file, const std::string& kind)
{
    s_log << Log::debugClass('r') << "Loading " << kind << " resource set from " << file << "\n";
    const std::string type = "vector<string>";
    try
    {
        TiXmlDocument doc;
        const TiXmlElement* root = loadXmlFile(file, doc);
        const TiXmlElement* section = findLevelSection(root);
        if (!section)
            throw Exception("No section \"level\" in " + file);
        for (const TiXmlElement* variable = section->FirstChildElement("variable"); variable;
             variable = variable->NextSiblingElement("variable"))
        {
            const char* name = variable->Attribute("name");
            // Entries carry the bare kind, without the section prefix: "level.textures" is the
            // variable "textures" inside section "level". The first match decides the result, by
            // returning or throwing.
            if (!name || kind != name)
                continue;
            const char* value = variable->Attribute("value");
            const char* variable_type = variable->Attribute("type");
            if (!value || !variable_type || type != variable_type)
                throw Exception("Entry " + kind + " in " + file + " is not a " + type);
            // A scratch set converts the value with the parameter format's own
            // rules, and leaves the process-wide settings alone.
            LocalParameters scratch;
            scratch.setOnLoad("level." + kind, value, type, false);
            // Returned by value, since scratch is destroyed on leaving this block.
            return *scratch.get<std::vector<std::string>>("level." + kind);
        }
        // Also the normal end for a kind whose cache was empty at saving, because writeLists
        // leaves such kinds out.
        throw Exception("No entry " + kind + " in " + file);
    }
    catch (Exception& e)
    {
        // The exact cause goes to the debug log only; the warning names just the kind.
        s_log << Log::debugClass('r') << e.getMessage() << "\n";
        s_log << Log::warning << "Could not read " << kind << " resource list.\n";
    }
    return {};
}

// createResource calls this before makeResource, so the line appears even when making the resource
// then fails.
void logCreating(const std::string& name) { s_log << Log::debugClass('r') << "Creating " << name << "\n"; }

void logCreatingWarning(const std::string& kind, const std::string& name)
{
    s_log << Log::warning << "Creating " << kind << " resource " << name << "\n";
}

void logUnloading(const std::string& kind, const std::string& name)
{
    s_log << Log::debugClass('r') << "Unloading " << kind << " resource " << name << "\n";
}

// Called when a name is already in the newly built set; the repeat is skipped, so afterEach does
// not run for it.
void logDuplicate(const std::string& kind, const std::string& name, const std::string& file)
{
    s_log << Log::warning << "Resource " << name << " is listed twice in the " << kind << " list of " << file
          << "; loaded once.\n";
}

} // namespace resource_set
