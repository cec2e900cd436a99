#pragma once

#include <map>
#include <string>

#include "Exception.h"
#include "ParameterCacheBase.h"
#include "TextValue.h"

// The parameters of one type, by key. Entries are nodes of an ordered map, so
// an entry never moves and is never removed while its cache lives: pointers
// handed out by getValue stay valid and show every later store.
template<class T>
class ParameterCache : public ParameterCacheBase
{
public:
    using Entries = std::map<std::string, T>;

    ParameterCache() = default;
    ParameterCache(const ParameterCache&) = default;
    ParameterCache& operator=(const ParameterCache&) = delete;

    // Throws ParamNotFoundException "Unable to find parameter: " + key + "\n".
    T* getValue(const std::string& key)
    {
        T* value = find(key);
        if (!value)
            throw ParamNotFoundException("Unable to find parameter: " + key + "\n");
        return value;
    }
    // Null when the key has no entry.
    T* find(const std::string& key)
    {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const T* find(const std::string& key) const
    {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // Assigns in place when the key exists, so held pointers see the value.
    T* setValue(const std::string& key, const T& value)
    {
        const auto it = entries_.find(key);
        if (it != entries_.end())
        {
            it->second = value;
            return &it->second;
        }
        return &entries_.emplace(key, value).first->second;
    }

    bool contains(const std::string& key) const override { return entries_.count(key) != 0; }
    std::unique_ptr<ParameterCacheBase> clone() const override
    {
        return std::unique_ptr<ParameterCacheBase>(new ParameterCache<T>(*this));
    }
    // Defined for the sixteen parameter types.
    void writeToXml(TiXmlNode* parent) const override;

    const Entries& getEntries() const { return entries_; }

private:
    Entries entries_;
};
