#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Exception.h"
#include "ParameterCache.h"
#include "TextValue.h"

class RegisteredFpGroup;
class TiXmlElement;
class TiXmlHandle;
class TiXmlNode;

// A typed store of settings by key: one cache per parameter type, created on
// the first store of that type. Readers may keep the pointer that get returns:
// the value never moves while the manager lives, and stores, reloads and
// console commands change it in place. Loaded from and written back to XML
// parameter files. Main thread only.
class ParameterManager
{
public:
    using Caches = std::map<std::string, std::unique_ptr<ParameterCacheBase>>;
    // Receives the key and the raw value text of every complete entry loaded.
    using EntryCallback = std::function<void(const std::string& key, const std::string& value)>;

    ParameterManager();
    // Independent copies of every value; no console variables are copied.
    ParameterManager(const ParameterManager& other);
    virtual ~ParameterManager();
    ParameterManager& operator=(const ParameterManager& other);

    // Throws ParamNotFoundException when the key is not stored under T, or a
    // plain Exception when it is stored under another type only: a handler for
    // optional parameters must not hide a parameter of the wrong type.
    template<class T>
    T* get(const std::string& key);
    template<class T>
    const T* get(const std::string& key) const;

    // Creates or assigns in place; registers no console variable.
    template<class T>
    void set(const std::string& key, const T& value);

    // The store used by loading: like set, and with console true also a console
    // variable named by the key, bound to the stored value for the manager's
    // life. One console variable per key and type, however often it is loaded.
    // Defined for the sixteen parameter types.
    template<class T>
    void add(const std::string& key, const T& value, const std::string& typeName, bool console);

    // The cache that holds the key, or caches end. Throws Exception when two
    // caches hold it.
    Caches::const_iterator findCacheOfKey(const std::string& key) const;
    const Caches& getCaches() const { return caches_; }

    // For tests, which must leave the process's parameters as they found
    // them: every value back to saved's (a copy made earlier), in place, and
    // keys stored since taken out of reach. Pointers handed out stay valid;
    // one to a key taken out of reach sees the key again once it is stored
    // again. Console variables registered since stay registered.
    void restore(const ParameterManager& saved);

    // Appends the entries of every cache, caches in ascending type name order.
    void writeToXml(TiXmlNode* node) const;

    // Reads the root's sections (superSection empty) or those of the named
    // "super_section". Unreadable files throw; a value that does not read as
    // its type throws with the file as context. Incomplete entries, unknown
    // types and a missing super section are logged and skipped: the result is
    // then false, true when everything asked for was stored.
    bool loadParameters(const std::string& file, const std::string& superSection = std::string(),
                        const EntryCallback& callback = EntryCallback());

    // True when the file has a "super_section" of that name; unreadable files
    // throw as for loadParameters.
    static bool hasSuperSection(const std::string& file, const std::string& superSection);
    // The names of the file's "super_section"s; unreadable files throw as for
    // loadParameters.
    static std::set<std::string> superSectionNames(const std::string& file);

    // Reads the "section" children of the element. Throws
    // MalformedEntryException after the whole element when an entry lacked
    // name, value or type; every complete entry is stored by then.
    void readSection(const TiXmlHandle& element, const EntryCallback& callback = EntryCallback());

    // Converts and stores one loaded entry. False when the type is unknown.
    bool setOnLoad(const std::string& key, const std::string& value, const std::string& typeName,
                   bool console);

    // Replaces the value attribute of every variable the file already holds by
    // the current value, and replaces the file as a whole: on any failure the
    // file keeps its old content. False (logged) when it cannot be read, has no
    // section to update or cannot be written. Throws the getter's exception
    // when the file holds a key this manager lacks.
    bool saveParameters(const std::string& file, const std::string& superSection = std::string());

    // Sets text to the current value of key read as the named type; logs an
    // unknown type and leaves text alone.
    void getValueText(const std::string& key, std::string& text, const std::string& typeName) const;

    // Overrides existing parameters from command-line pieces "--key=value"
    // (argv[0], the program, is skipped). Each piece is applied whole or not
    // at all: a piece with more than one "=", an unknown key or a value that
    // does not read as the parameter's type is logged as a warning and
    // skipped. New keys are never created. Never throws. Returns what was
    // said of each piece that names an existing key but was skipped (its
    // value did not read), so that a caller may refuse to go on with it.
    std::vector<std::string> mergeCommandLineParams(int argc, const char* const* argv);

private:
    template<class T>
    ParameterCache<T>* findCache() const;
    template<class T>
    ParameterCache<T>* getOrCreateCache();
    // False when an entry of unknown type was skipped.
    bool readSections(TiXmlElement* element, const EntryCallback& callback);
    [[noreturn]] void throwMissingKey(const std::string& key, const std::string& typeName) const;

    Caches caches_;
    // Caches replaced by an assignment stay alive, because pointers handed
    // out earlier and console variables may still point into them.
    std::vector<std::unique_ptr<ParameterCacheBase>> retired_caches_;
    // (type name, key) of every console variable registered for this manager.
    std::set<std::pair<std::string, std::string>> console_keys_;
    std::unique_ptr<RegisteredFpGroup> console_fp_group_;
};

template<class T>
ParameterCache<T>* ParameterManager::findCache() const
{
    const auto it = caches_.find(getTypeName<T>());
    return it == caches_.end() ? nullptr : static_cast<ParameterCache<T>*>(it->second.get());
}

template<class T>
ParameterCache<T>* ParameterManager::getOrCreateCache()
{
    std::unique_ptr<ParameterCacheBase>& slot = caches_[getTypeName<T>()];
    if (!slot)
        slot.reset(new ParameterCache<T>());
    return static_cast<ParameterCache<T>*>(slot.get());
}

template<class T>
T* ParameterManager::get(const std::string& key)
{
    return const_cast<T*>(static_cast<const ParameterManager*>(this)->get<T>(key));
}

template<class T>
const T* ParameterManager::get(const std::string& key) const
{
    const ParameterCache<T>* cache = findCache<T>();
    if (!cache)
        throw ParamNotFoundException("No ParameterCache available for this datatype: " + getTypeName<T>() +
                                     ". Queried key: " + key);
    if (const T* value = cache->find(key))
        return value;
    throwMissingKey(key, getTypeName<T>());
}

template<class T>
void ParameterManager::set(const std::string& key, const T& value)
{
    getOrCreateCache<T>()->setValue(key, value);
}
