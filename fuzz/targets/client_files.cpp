// The client's own file readers: the first byte picks the reader, the rest
// is the file. Particle effect descriptions (read, then an instance built),
// effect groups (with the particle effects they name), key maps (loaded into
// the input handler and unloaded again) and models ".ovm" converted to the
// scene graph as the client shows them. Each file goes under a fresh name,
// as the readers cache by name. An Exception is the reader's refusal; any
// other failure is a finding.

#include <filesystem>
#include <memory>
#include <string>

#include <osg/Node>

#include "Exception.h"
#include "FuzzClientGame.h"
#include "FuzzSupport.h"
#include "Matrix.h"
#include "effects/EffectGroup.h"
#include "effects/ParticleEffect.h"
#include "models/ReaderWriterOvm.h"
#include "input/InputHandler.h"
#include "ovm/GroupNode.h"
#include "ovm/Mesh.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"
#include "Vector2d.h"

namespace
{

enum Reader : std::uint8_t
{
    PARTICLE_EFFECT,
    EFFECT_GROUP,
    KEY_MAP,
    MODEL,
    READERS
};

// A name no earlier input used: the particle and effect managers keep what
// they loaded by name for the whole run.
std::string freshName()
{
    static unsigned count = 0;
    return "fuzz" + std::to_string(count++);
}

void read(Reader reader, const fuzz::Bytes& file)
{
    const std::string name = freshName();
    switch (reader)
    {
    case PARTICLE_EFFECT:
    {
        fuzz::writeFile("data/particle_effects/" + name + ".xml", file);
        const ParticleEffect effect(name);
        effect.createInstance();
        std::filesystem::remove("data/particle_effects/" + name + ".xml");
        break;
    }
    case EFFECT_GROUP:
    {
        fuzz::writeFile("data/effects/" + name + ".xml", file);
        const EffectGroup group(name);
        std::filesystem::remove("data/effects/" + name + ".xml");
        break;
    }
    case KEY_MAP:
    {
        const std::string path = "keymap.xml";
        fuzz::writeFile(path, file);
        input_handler::InputHandler& handler = input_handler::InputHandler::instance();
        for (const char* section : {"default_keymap", "configurable_keymap"})
        {
            try
            {
                handler.loadKeymap(path, section);
            }
            catch (Exception&)
            {}
            // Whatever the load bound, or the next input finds it bound.
            handler.unloadKeymap(path, section);
        }
        break;
    }
    case MODEL:
    {
        const std::string path = "data/models/" + name + ".ovm";
        fuzz::writeFile(path, file);
        osg::ref_ptr<ReaderWriterOvm> reader_writer = new ReaderWriterOvm;
        osgDB::ReaderWriter::ReadResult result = reader_writer->readNode(path, nullptr);
        (void)result.getNode();
        std::filesystem::remove(path);
        break;
    }
    default:
        break;
    }
}

fuzz::Bytes input(Reader reader, const fuzz::Bytes& file)
{
    fuzz::Bytes out{reader};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepareClientGame();
    if (size == 0)
        return 0;
    try
    {
        read(Reader(data[0] % READERS), fuzz::Bytes(data + 1, data + size));
    }
    catch (Exception&)
    {}
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    prepareClientGame();
    namespace fs = std::filesystem;
    const fs::path tree = OMBREL_SOURCE_DIR;
    std::vector<Bytes> out;
    // The shipped descriptions and the user settings template's key maps.
    for (const auto& [reader, folder] :
         {std::pair<Reader, const char*>{PARTICLE_EFFECT, "data/particle_effects"},
          {EFFECT_GROUP, "data/effects"}})
        for (const auto& entry : fs::directory_iterator(tree / folder))
            if (entry.path().extension() == ".xml")
                out.push_back(input(reader, readFile(entry.path().string())));
    out.push_back(input(KEY_MAP, readFile((tree / "data/config/user_config_template.xml").string())));

    // A model written by the model library.
    ovm::Node root;
    auto group = std::make_unique<ovm::GroupNode>();
    group->setName("group");
    auto meshes = std::make_unique<ovm::MeshNode>();
    meshes->setName("meshes");
    auto mesh = std::make_unique<ovm::Mesh>();
    mesh->setName("hull");
    mesh->getVertexData() = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
    mesh->getNormalData() = {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)};
    mesh->getTexCoordData().resize(1);
    mesh->getTexCoordData()[0] = {Vector2d(0, 0), Vector2d(1, 0), Vector2d(0, 1)};
    mesh->getIndexData() = {0, 1, 2};
    mesh->setTextureName("hull");
    meshes->getMeshes().push_back(std::move(mesh));
    group->addChild(std::move(meshes));
    root.addChild(std::move(group));
    root.saveToFile("seed.ovm");
    out.push_back(input(MODEL, readFile("seed.ovm")));
    fs::remove("seed.ovm");
    return out;
}

} // namespace fuzz
