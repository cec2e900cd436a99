#pragma once

#include <string>

#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

class OsgNodeWrapper;
namespace terrain
{
class TerrainData;
}

// The scene graph registry's reader of the engine's model files (".ovm"):
// loads the tree with the model library and converts it with OvmOsgVisitor.
// The scene manager registers one at start-up. loadModel is the one way the
// client places models.
class ReaderWriterOvm : public osgDB::ReaderWriter
{
public:
    static const char* const MODEL_FOLDER;

    ReaderWriterOvm();

    const char* className() const override;
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readNode(const std::string& file_name, const Options* options) const override;
    // Models are written by the data tools only.
    WriteResult writeNode(const osg::Node& node, const std::string& file_name,
                          const Options* options) const override;

    // The model "data/models/" + name + ".ovm", read and converted once per
    // run: a private copy for a plain model, an instance for an instanced
    // one. The name may come from the network: it must be plain path
    // components joined by "/" (Exception otherwise, as for a file that does
    // not load).
    static osg::ref_ptr<OsgNodeWrapper> loadModel(const std::string& name);

protected:
    ~ReaderWriterOvm() override;
};

// The terrain of the level being played, for the visuals' ground queries;
// null between levels. Not owned.
void setCurrentTerrainData(const terrain::TerrainData* terrain);
const terrain::TerrainData* getCurrentTerrainData();

// Whether rigid-body visuals also show their interpolation targets; the
// console function "toggleRenderTargets" flips it.
bool getRenderTargets();
void toggleRenderTargets();
