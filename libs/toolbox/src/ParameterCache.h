#pragma once

#include <iterator>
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
    // The entries only; what restore took out of reach stays with the original.
    ParameterCache(const ParameterCache& other) : entries_(other.entries_) {}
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
    // A key that restore took out of reach comes back in its old place.
    T* setValue(const std::string& key, const T& value)
    {
        auto it = entries_.find(key);
        if (it == entries_.end())
        {
            const auto old = retired_.find(key);
            if (old == retired_.end())
                return &entries_.emplace(key, value).first->second;
            it = entries_.insert(retired_.extract(old)).position;
        }
        it->second = value;
        return &it->second;
    }

    bool contains(const std::string& key) const override { return entries_.count(key) != 0; }
    std::unique_ptr<ParameterCacheBase> clone() const override
    {
        return std::unique_ptr<ParameterCacheBase>(new ParameterCache<T>(*this));
    }
    // Defined for the sixteen parameter types.
    void writeToXml(TiXmlNode* parent) const override;

    const Entries& getEntries() const { return entries_; }

    // Back to saved's entries (none when null): its values assigned in
    // place, keys it lacks taken out of reach but kept alive, so that a held
    // pointer never dangles and sees the key again when it is stored again.
    void restore(const ParameterCacheBase* saved) override
    {
        const auto* from = static_cast<const ParameterCache*>(saved);
        for (auto it = entries_.begin(); it != entries_.end();)
        {
            const auto next = std::next(it);
            if (const T* value = from ? from->find(it->first) : nullptr)
                it->second = *value;
            else
                retired_.insert(entries_.extract(it));
            it = next;
        }
        if (from)
            for (const auto& [key, value] : from->entries_)
                if (!entries_.count(key))
                    setValue(key, value);
    }

private:
    Entries entries_;
    Entries retired_;
};
