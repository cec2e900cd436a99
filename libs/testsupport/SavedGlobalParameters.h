#pragma once

#include "GlobalParameters.h"

// Puts the process's parameters back as they were at its making when it
// goes (ParameterManager::restore), so that a test leaves them as it found
// them. A fixture holds it as its first member, before anything that reads
// or stores parameters.
class SavedGlobalParameters
{
public:
    SavedGlobalParameters() : saved_(GlobalParameters::instance()) {}
    ~SavedGlobalParameters() { GlobalParameters::instance().restore(saved_); }
    SavedGlobalParameters(const SavedGlobalParameters&) = delete;
    SavedGlobalParameters& operator=(const SavedGlobalParameters&) = delete;

private:
    ParameterManager saved_;
};
