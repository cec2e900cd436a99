#pragma once

#include <memory>
#include <string>

class TiXmlNode;

// The type-independent face of one typed store of a parameter set. The set
// owns its caches and reaches them through this base.
class ParameterCacheBase
{
public:
    virtual ~ParameterCacheBase() = default;

    // Appends every entry, in ascending key order, as a "variable" element to
    // the "section" child of parent named by the part of the key before its
    // last "."; a missing section is appended. Existing elements are left alone.
    virtual void writeToXml(TiXmlNode* parent) const = 0;
    virtual bool contains(const std::string& key) const = 0;
    // An independent copy of every entry.
    virtual std::unique_ptr<ParameterCacheBase> clone() const = 0;
    // Back to the entries of saved, a cache of the same type (none when
    // null); see ParameterManager::restore.
    virtual void restore(const ParameterCacheBase* saved) = 0;
};
