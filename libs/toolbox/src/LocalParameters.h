#pragma once

#include <string>
#include <vector>

#include "ParameterManager.h"

// A parameter set that belongs to one object (a level, a level object, a
// tank), or a scratch set for reading one file apart from the global settings.
// Copies hold independent clones of every value and no console variables.
class LocalParameters : public ParameterManager
{
public:
    LocalParameters() = default;
    LocalParameters(const LocalParameters& other) = default;
    LocalParameters& operator=(const LocalParameters& other) = default;
    ~LocalParameters() override = default;

    // Every entry of one type in ascending key order, for walking keys that
    // are not known in advance. Throws ParamNotFoundException "No
    // ParameterCache available for this datatype: " + type name when the set
    // has no value of that type.
    template<class T>
    const typename ParameterCache<T>::Entries& getCache() const;
};

template<class T>
const typename ParameterCache<T>::Entries& LocalParameters::getCache() const
{
    const auto it = getCaches().find(getTypeName<T>());
    if (it == getCaches().end())
        throw ParamNotFoundException("No ParameterCache available for this datatype: " + getTypeName<T>());
    return static_cast<const ParameterCache<T>*>(it->second.get())->getEntries();
}
