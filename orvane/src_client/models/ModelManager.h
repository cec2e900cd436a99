#pragma once

#include <memory>
#include <string>

#include <loki/Singleton.h>

#include "level/ResourceManager.h"
#include "models/ModelResource.h"

// The client's cache of converted models by file path: every model file is
// read and converted at most once per run; nothing is evicted. A
// process-wide singleton (longevity 1). Main thread only.
class ModelManager : public ResourceManager<ModelResource>
{
public:
    ModelManager();
    ~ModelManager() override;

    static ModelManager& instance();

protected:
    std::unique_ptr<ModelResource> makeResource(const std::string& path) override;
};

inline unsigned int GetLongevity(ModelManager*) { return 1; }

using ModelManagerSingleton =
    Loki::SingletonHolder<ModelManager, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
