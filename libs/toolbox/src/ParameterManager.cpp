/*
 * Loads typed parameters from XML files, keeps them in one cache per type, and writes their
 * current values back. An entry's type name picks a pair of handlers; the store handler converts
 * the text and calls add, which puts the value into the cache and may register a console variable
 * pointing at it. Command line values take the same path, but only for keys that already exist.
 * Since console variables hold pointers into the caches, assignment, restore and destruction
 * differ in how they treat old values.
 */
#include "ParameterManager.h"

#include <cstdio>

#include <tinyxml.h>

#include "Color.h"
#include "Console.h"
#include "Log.h"
#include "LogText.h"
#include "Matrix.h"
#include "RegisteredFpGroup.h"
#include "StringHelpers.h"
#include "Tokenizer.h"
#include "Vector.h"
#include "Vector2d.h"
#include "XmlHelpers.h"

namespace
{
// What one parameter type contributes to loading and saving: the conversion
// of a file's value text into a store, and of a stored value into text.
struct TypeHandlers
{
    void (*store)(ParameterManager& manager, const std::string& key, const std::string& value,
                  const std::string& typeName, bool console);
    std::string (*valueText)(const ParameterManager& manager, const std::string& key);
};

// The conversion runs before add is entered, so text that makes it throw changes neither the cache
// nor the console.
template<class T>
void storeEntry(ParameterManager& manager, const std::string& key, const std::string& value,
                const std::string& typeName, bool console)
{
    manager.add<T>(key, fromString<T>(value), typeName, console);
}

template<class T>
std::string valueText(const ParameterManager& manager, const std::string& key)
{
    return toString(*manager.get<T>(key));
}

template<class T>
std::pair<const std::string, TypeHandlers> handlersOf()
{
    return {getTypeName<T>(), TypeHandlers{&storeEntry<T>, &valueText<T>}};
}

const TypeHandlers* findHandlers(const std::string& typeName)
{
    // Built on the first call and kept, so the pointers handed out stay usable. A new parameter
    // type needs a line here, an instantiation of add at the end of the file, and one of its
    // ParameterCache.
    static const std::map<std::string, TypeHandlers> handlers = {
        handlersOf<bool>(),
        handlersOf<int>(),
        handlersOf<unsigned>(),
        handlersOf<float>(),
        handlersOf<std::string>(),
        handlersOf<std::vector<bool>>(),
        handlersOf<std::vector<float>>(),
        handlersOf<std::vector<std::string>>(),
        handlersOf<std::vector<unsigned>>(),
        handlersOf<std::vector<std::vector<std::string>>>(),
        handlersOf<std::vector<std::vector<float>>>(),
        handlersOf<std::vector<std::vector<unsigned>>>(),
        handlersOf<Vector>(),
        handlersOf<Vector2d>(),
        handlersOf<Color>(),
        handlersOf<Matrix>(),
    };
    const auto it = handlers.find(typeName);
    return it == handlers.end() ? nullptr : &it->second;
}

void logUnknownType(const std::string& typeName, const std::string& key)
{
    s_log << Log::error << " Unknown Datatype '" << typeName << "' in ParameterManager for key: '" << key
          << "' !!\n";
}

// Section "a" and variable "b" give "a.b"; with an empty section the key is just "b". Saving
// builds its keys here too, so both directions agree on the spelling.
std::string makeKey(const std::string& section, const std::string& variable)
{
    return section.empty() ? variable : section + "." + variable;
}

} // namespace

ParameterManager::ParameterManager() : console_fp_group_(new RegisteredFpGroup()) {}

// Copies the values but no console registrations: the delegated constructor gives the copy an
// empty group of its own. Because that constructor has finished by then, the destructor also runs
// if a clone throws.
ParameterManager::ParameterManager(const ParameterManager& other) : ParameterManager()
{
    for (const auto& entry : other.caches_)
        caches_.emplace(entry.first, entry.second->clone());
}

ParameterManager::~ParameterManager()
{
    // The console variables point into the caches: they go first.
    console_fp_group_->deregisterAll();
    caches_.clear();
    retired_caches_.clear();
}

ParameterManager& ParameterManager::operator=(const ParameterManager& other)
{
    if (this == &other)
        return *this;
    // Every clone is made before this manager is touched, so an exception while copying leaves it
    // as it was.
    Caches copies;
    for (const auto& entry : other.caches_)
        copies.emplace(entry.first, entry.second->clone());
    // Without console variables the old values are destroyed at once, and other pointers into them
    // end here. Where such pointers have to survive, restore is the method to use.
    if (console_fp_group_->empty())
        caches_.clear();
    else
    {
        // This manager's console variables still point into the old values;
        // they stay alive until the manager dies. A later load with the
        // console flag registers variables bound to the new values.
        for (auto& entry : caches_)
            retired_caches_.push_back(std::move(entry.second));
        caches_.clear();
        // Without this, add would take the keys for registered and leave the console on the
        // retired values.
        console_keys_.clear();
    }
    caches_.swap(copies);
    return *this;
}

// Unlike assignment, this keeps the cache objects and has each one take over the saved values in
// place, so console variables stay registered and held pointers stay valid. A type that saved
// lacks is passed as null, which empties its cache; a type found only in saved is cloned into this
// manager.
void ParameterManager::restore(const ParameterManager& saved)
{
    for (auto& [type, cache] : caches_)
    {
        const auto it = saved.caches_.find(type);
        cache->restore(it == saved.caches_.end() ? nullptr : it->second.get());
    }
    for (const auto& [type, cache] : saved.caches_)
        if (!caches_.count(type))
            caches_.emplace(type, cache->clone());
}

// Looks through all caches instead of stopping at the first hit, because add stores by type
// without asking the other caches. A key loaded once as an int and once as a float sits in two of
// them, and its type can then no longer be told, so this throws. Returns end() when no cache has
// the key.
ParameterManager::Caches::const_iterator ParameterManager::findCacheOfKey(const std::string& key) const
{
    Caches::const_iterator found = caches_.end();
    for (auto it = caches_.begin(); it != caches_.end(); ++it)
    {
        if (!it->second->contains(key))
            continue;
        if (found != caches_.end())
            throw Exception("Key " + key + " was used with different data types in config file.");
        found = it;
    }
    return found;
}

// Does not return normally. The exception type tells the two cases apart: ParamNotFoundException
// for a key no cache has, a plain Exception for one stored under another type.
void ParameterManager::throwMissingKey(const std::string& key, const std::string& typeName) const
{
    // Keys are also made of names from the network (a weapon's section): the
    // message stays one line of the log.
    const auto other = findCacheOfKey(key);
    if (other == caches_.end())
        throw ParamNotFoundException("Unable to find parameter: " + logText(key) + "\n");
    throw Exception("Parameter '" + logText(key) + "' found with type: " + other->first +
                    " but used with type: " + typeName + "\n");
}

// The type name has to be the one belonging to T, since it also becomes half of the entry in
// console_keys_. The pointer from setValue can be given to the console because cache entries do
// not move.
template<class T>
void ParameterManager::add(const std::string& key, const T& value, const std::string& typeName, bool console)
{
    if (typeName != getTypeName<T>())
        throw Exception("ParameterManager::add: type name " + typeName + " given for a value of type " +
                        getTypeName<T>());
    T* stored = getOrCreateCache<T>()->setValue(key, value);
    // A reload assigns in place, so the variable registered by the first load
    // already shows the new value; a second one would only pile up.
    if (console && console_keys_.count({typeName, key}) == 0)
    {
        // Registered first and noted second: if addVariable throws, the key is not marked, and a
        // later load tries again.
        Console::instance().addVariable(key, stored, *console_fp_group_);
        console_keys_.insert({typeName, key});
    }
}

void ParameterManager::writeToXml(TiXmlNode* node) const
{
    for (const auto& entry : caches_)
        entry.second->writeToXml(node);
}

// Returns false, after logging, for an unknown type, a malformed entry, or a super section that is
// missing or occurs twice. Other exceptions from reading the sections get the file and super
// section added to their history and go on to the caller. Nothing is rolled back: entries stored
// before the trouble keep their new values.
bool ParameterManager::loadParameters(const std::string& file, const std::string& superSection,
                                      const EntryCallback& callback)
{
    TiXmlDocument doc;
    TiXmlElement* root = loadXmlFile(file, doc);
    const std::string context = "ParameterManager::loadParameters(" + file + ", " + superSection + ")";

    bool complete = true;
    try
    {
        if (superSection.empty())
            return readSections(root, callback);

        bool matched = false;
        for (TiXmlElement* candidate = root->FirstChildElement("super_section"); candidate;
             candidate = candidate->NextSiblingElement())
        {
            if (getAttributeString(candidate, "name") != superSection)
                continue;
            // The first super section of the name has been read by now; a further one is only
            // reported, so its values cannot overwrite those.
            if (matched)
            {
                s_log << Log::error << "Super section " << superSection << " exists twice in " << file
                      << "\n";
                complete = false;
                continue;
            }
            matched = true;
            complete = readSections(candidate, callback) && complete;
        }
        if (!matched)
        {
            s_log << Log::error << "Could not find supersection " << superSection << " in file " << file
                  << ".\n";
            complete = false;
        }
    }
    catch (MalformedEntryException&)
    {
        // readSections throws this only after its last entry, so the well-formed ones are already
        // stored although the result is false.
        s_log << Log::error << "Malformed entry in " << context << "\n";
        return false;
    }
    catch (Exception& e)
    {
        e.addHistory(context);
        throw;
    }
    return complete;
}

// Parses the whole file on each call; to ask for several names, call superSectionNames once and
// search the set.
bool ParameterManager::hasSuperSection(const std::string& file, const std::string& superSection)
{
    return superSectionNames(file).count(superSection) > 0;
}

// The names are copied into the set because the document, and the attribute text with it, ends
// with this call. Elements without a name are passed over, and a name that occurs twice appears
// once.
std::set<std::string> ParameterManager::superSectionNames(const std::string& file)
{
    TiXmlDocument doc;
    const TiXmlElement* root = loadXmlFile(file, doc);
    std::set<std::string> names;
    for (const TiXmlElement* candidate = root->FirstChildElement("super_section"); candidate;
         candidate = candidate->NextSiblingElement("super_section"))
        if (const char* name = candidate->Attribute("name"))
            names.insert(name);
    return names;
}

// Drops the result of readSections, so an unknown type shows only in the log here. A missing
// element or a malformed entry still throws.
void ParameterManager::readSection(const TiXmlHandle& element, const EntryCallback& callback)
{
    readSections(element.ToElement(), callback);
}

bool ParameterManager::readSections(TiXmlElement* element, const EntryCallback& callback)
{
    if (!element)
        throw Exception("Missing top-lvl element");

    // Both flags are collected over the whole element, so one bad entry does not keep the ones
    // after it from loading.
    bool malformed = false;
    bool allKnown = true;
    for (TiXmlElement* section = element->FirstChildElement("section"); section;
         section = section->NextSiblingElement("section"))
    {
        const std::string sectionName = getAttributeString(section, "name");
        for (TiXmlElement* variable = section->FirstChildElement("variable"); variable;
             variable = variable->NextSiblingElement("variable"))
        {
            const char* name = variable->Attribute("name");
            const char* value = variable->Attribute("value");
            const char* type = variable->Attribute("type");
            const char* console = variable->Attribute("console");
            if (!name || !value || !type)
            {
                malformed = true;
                s_log << Log::warning << " Unable to read parameter from section " << sectionName
                      << ", either missing [key,value,datatype] [" << (name ? name : " ") << ","
                      << (value ? value : " ") << "," << (type ? type : " ") << "]  \n";
                continue;
            }
            const std::string key = makeKey(sectionName, name);
            // The call stands left of && so that it still runs once allKnown is false. Only the
            // first character of the console attribute counts: "1" registers the variable, "true"
            // does not.
            allKnown = setOnLoad(key, value, type, console && console[0] == '1') && allKnown;
            // Also called for an entry whose type is unknown, with text that was not stored.
            if (callback)
                callback(key, value);
        }
    }
    if (malformed)
        throw MalformedEntryException();
    return allKnown;
}

// An unknown type is logged and answered with false, while text that does not convert throws, with
// the key added to the history.
bool ParameterManager::setOnLoad(const std::string& key, const std::string& value,
                                 const std::string& typeName, bool console)
{
    const TypeHandlers* handlers = findHandlers(typeName);
    if (!handlers)
    {
        logUnknownType(typeName, key);
        return false;
    }
    try
    {
        handlers->store(*this, key, value, typeName, console);
    }
    catch (Exception& e)
    {
        e.addHistory("ParameterManager::setOnLoad(" + key + ")");
        throw;
    }
    return true;
}

// Updates the value attributes of variables the file already has; parameters it does not mention
// are not added. The changes are made in the loaded document, so an exception before saveXmlFile
// leaves the file on disk as it was.
bool ParameterManager::saveParameters(const std::string& file, const std::string& superSection)
{
    TiXmlDocument doc(file);
    if (!doc.LoadFile())
    {
        s_log << Log::error << "Unable to load " << file
              << " , either file does not exist or it is an invalid XML file\n";
        return false;
    }

    TiXmlElement* first = nullptr;
    TiXmlElement* root = doc.RootElement();
    if (root && root->ValueStr() == "parameters")
    {
        if (superSection.empty())
            first = root->FirstChildElement("section");
        else
        {
            // The last super section of that name takes the values.
            for (TiXmlElement* candidate = root->FirstChildElement("super_section"); candidate;
                 candidate = candidate->NextSiblingElement())
            {
                const char* name = candidate->Attribute("name");
                if (name && superSection == name)
                    first = candidate->FirstChildElement("section");
            }
        }
    }
    // Reached with null for a root of another name, a super section that was not found, and one
    // that holds no section.
    if (!first)
    {
        s_log << Log::warning << file << " no section found.\n";
        return false;
    }

    for (TiXmlElement* section = first; section; section = section->NextSiblingElement())
    {
        const char* sectionName = section->Attribute("name");
        if (!sectionName)
        {
            s_log << Log::warning << " Section without name attribute in file: " << file << "\n";
            continue;
        }
        for (TiXmlElement* variable = section->FirstChildElement("variable"); variable;
             variable = variable->NextSiblingElement())
        {
            const char* name = variable->Attribute("name");
            const char* value = variable->Attribute("value");
            const char* type = variable->Attribute("type");
            if (!name || !value || !type)
                continue;
            // Starts as the text from the file, because getValueText leaves it alone when the type
            // is unknown; the attribute is then written back unchanged.
            std::string text = value;
            getValueText(makeKey(sectionName, name), text, type);
            variable->SetAttribute("value", text);
        }
    }

    try
    {
        saveXmlFile(doc, file);
    }
    catch (const Exception& e)
    {
        s_log << Log::error << e.getMessage() << "\n";
        s_log << Log::error << "Unable to save " << file << "\n";
        return false;
    }
    return true;
}

void ParameterManager::getValueText(const std::string& key, std::string& text,
                                    const std::string& typeName) const
{
    const TypeHandlers* handlers = findHandlers(typeName);
    if (!handlers)
    {
        logUnknownType(typeName, key);
        return;
    }
    text = handlers->valueText(*this, key);
}

namespace
{
// Cuts text at every occurrence of the whole delimiter; pieces are trimmed
// of blanks and empty pieces dropped, as the tokenizer does for one
// character.
std::vector<std::string> splitAtDelimiter(const std::string& text, const std::string& delimiter)
{
    // The text "--a.b=1 --c.d=2 " cut at "--" gives an empty piece, which is dropped, then "a.b=1"
    // and "c.d=2". The delimiter must not be empty: start would never advance and the loop would
    // not end.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find(delimiter, start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        trimWhitespace(piece);
        if (!piece.empty())
            pieces.push_back(piece);
        if (end == std::string::npos)
            return pieces;
        start = end + delimiter.size();
    }
}
} // namespace

// Sets existing parameters from arguments of the form --key=value and returns the refused ones.
// The arguments are joined with blanks before they are cut at "--", so "--a.b", "=", "5" reads
// like "--a.b=5", and a value cannot itself contain "--". One refused piece does not stop the
// rest.
std::vector<std::string> ParameterManager::mergeCommandLineParams(int argc, const char* const* argv)
{
    std::vector<std::string> refused;
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i])
            line.append(argv[i]).append(" ");
    }

    for (const std::string& piece : splitAtDelimiter(line, "--"))
    {
        // Declared outside the try block because the handler needs it to find out whether the
        // parameter exists.
        std::string key;
        try
        {
            Tokenizer tokens(piece, '=');
            key = tokens.getNextToken();
            // A piece without a value, such as "--a.b", hands empty text to the conversion for the
            // parameter's type.
            const std::string value = tokens.isEmpty() ? std::string() : tokens.getNextToken();
            if (!tokens.isEmpty())
                throw Exception("More than one '='");

            // The type comes from the cache that holds the key, since the command line names none.
            // The store then assigns in place, so a console variable registered earlier shows the
            // new value.
            const auto cache = findCacheOfKey(key);
            if (cache == caches_.end())
                throw Exception("No param \"" + key + "\" exists.");
            // The value is converted before anything is stored, so a value that
            // does not read leaves the parameter as it was.
            setOnLoad(key, value, cache->first, false);
        }
        catch (Exception& e)
        {
            // Only pieces naming an existing parameter are reported to the caller, as "--a.b=x: "
            // and the message; a piece with an unknown key just goes to the log.
            if (findCacheOfKey(key) != caches_.end())
                refused.push_back("--" + piece + ": " + e.getOriginalMessage());
            e.addHistory("ParameterManager::mergeCommandLineParams");
            s_log << Log::warning << e << "\n";
        }
    }
    return refused;
}

// The body of add is visible only in this file, so other files can link only against the types
// listed here. They match the types in findHandlers.
#define OMBREL_INSTANTIATE_ADD(TYPE)                                                                         \
    template void ParameterManager::add<TYPE>(const std::string&, const TYPE&, const std::string&, bool);
OMBREL_INSTANTIATE_ADD(bool)
OMBREL_INSTANTIATE_ADD(int)
OMBREL_INSTANTIATE_ADD(unsigned)
OMBREL_INSTANTIATE_ADD(float)
OMBREL_INSTANTIATE_ADD(std::string)
OMBREL_INSTANTIATE_ADD(std::vector<bool>)
OMBREL_INSTANTIATE_ADD(std::vector<float>)
OMBREL_INSTANTIATE_ADD(std::vector<std::string>)
OMBREL_INSTANTIATE_ADD(std::vector<unsigned>)
OMBREL_INSTANTIATE_ADD(std::vector<std::vector<std::string>>)
OMBREL_INSTANTIATE_ADD(std::vector<std::vector<float>>)
OMBREL_INSTANTIATE_ADD(std::vector<std::vector<unsigned>>)
OMBREL_INSTANTIATE_ADD(Vector)
OMBREL_INSTANTIATE_ADD(Vector2d)
OMBREL_INSTANTIATE_ADD(Color)
OMBREL_INSTANTIATE_ADD(Matrix)
#undef OMBREL_INSTANTIATE_ADD
