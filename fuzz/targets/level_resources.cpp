// The client's per-level resource lists "resources.xml": a level's file
// loaded into two caches, saved back as the client does when it leaves the
// level, and loaded again.

#include <filesystem>
#include <memory>

#include "Exception.h"
#include "FuzzGame.h"
#include "FuzzSupport.h"
#include "level/LevelResources.h"
#include "level/ResourceManager.h"

namespace
{

// Makes each listed name into a resource holding it.
class NameCache : public ResourceManager<std::string>
{
public:
    using ResourceManager::ResourceManager;

protected:
    std::unique_ptr<std::string> makeResource(const std::string& name) override
    {
        return std::make_unique<std::string>(name);
    }
};

const std::string& path()
{
    static const std::string file = [] {
        std::filesystem::create_directories(fuzz::prepare() + "data/levels/fuzz");
        return fuzz::prepare() + "data/levels/fuzz/resources.xml";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareGame();
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    NameCache textures("textures");
    NameCache models("models");
    LevelResources resources({&textures, &models});
    fuzz::FuzzClientLogic logic;
    logic.loadLevel("fuzz");
    try
    {
        resources.load("fuzz");
        resources.save(&logic);
        resources.load("fuzz");
    }
    catch (Exception&)
    {}
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareGame();
    NameCache textures("textures");
    NameCache models("models");
    textures.createResource("grass");
    textures.createResource("tank/hull");
    models.createResource("crate");
    LevelResources resources({&textures, &models});
    FuzzClientLogic logic;
    logic.loadLevel("fuzz");
    resources.save(&logic);
    return {readFile(path())};
}

} // namespace fuzz
