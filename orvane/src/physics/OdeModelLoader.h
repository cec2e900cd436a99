#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <loki/Singleton.h>

class TiXmlElement;

namespace physics
{

class OdeGeom;
class OdeRigidBody;
class OdeSimulator;

// Reads rigid-body descriptions ("data/models/" + model name + ".xml", root
// element RigidBody) into prototype bodies, once per model name, and makes
// live bodies from them in any simulator. Both programs build every physical
// object this way. Owns its prototypes; the bodies it hands out belong to the
// simulator they were made in. Process-wide through OdeModelLoaderSingleton
// (longevity 8); tests may make their own.
class OdeModelLoader
{
public:
    OdeModelLoader();
    virtual ~OdeModelLoader();

    OdeModelLoader(const OdeModelLoader&) = delete;
    OdeModelLoader& operator=(const OdeModelLoader&) = delete;

    static OdeModelLoader& instance();

    // A new body of the model in the simulator (which lists it). Throws
    // Exception when the description cannot be read or the name is not a
    // plain file name; nothing is cached or created then.
    OdeRigidBody* instantiateModel(OdeSimulator* simulator, const std::string& modelName);

    // A prototype shape (without ODE geom) from a Shape element.
    std::unique_ptr<OdeGeom> loadShape(const std::string& modelName, const TiXmlElement* element);

    // Models read so far, in the order they were first loaded.
    std::size_t getNumCachedModels() const { return cache_.size(); }

    // Drops every model read so far, so that the next body of a name reads
    // its file again. For tests, whose working folders hold models of the
    // same names; only while no body made from them lives.
    void forgetModels() { cache_.clear(); }

private:
    std::unique_ptr<OdeRigidBody> loadModel(const std::string& modelName);
    std::unique_ptr<OdeGeom> loadTrimesh(const std::string& modelName, const TiXmlElement* element);

    std::vector<std::pair<std::string, std::unique_ptr<OdeRigidBody>>> cache_;
};

// 8: after the scheduler (7), before the log (9). Found by argument-dependent
// lookup, so it lives in this namespace.
unsigned GetLongevity(OdeModelLoader*);

} // namespace physics

using OdeModelLoaderSingleton =
    Loki::SingletonHolder<physics::OdeModelLoader, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
