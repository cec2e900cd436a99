/*
 * Plugs model loading into the generic resource cache: makeResource answers a path with a new
 * ModelResource, whose constructor does the reading.
 */
#include "models/ModelManager.h"

#include "Log.h"

ModelManager::ModelManager() : ResourceManager<ModelResource>("models")
{
    s_log << Log::debugClass('i') << getKindName() << " manager constructor.\n";
}

ModelManager::~ModelManager()
{
    s_log << Log::debugClass('d') << getKindName() << " destructor\n";
    for (const std::string& name : getResourceNames())
        s_log << Log::debugClass('r') << "Unloading " << name << "\n";
}

ModelManager& ModelManager::instance() { return ModelManagerSingleton::Instance(); }

std::unique_ptr<ModelResource> ModelManager::makeResource(const std::string& path)
{
    // An exception from the constructor passes through to the caller, so a model that fails to
    // load yields no resource.
    return std::make_unique<ModelResource>(path);
}
