/*
 * Connects the model library to the scene graph and hands out models for placing. loadModel checks
 * the name, asks ModelManager for the converted model and returns an instance proxy or a private
 * copy, depending on the root flags. The cache fills its entries through the osgDB registry, which
 * calls readNode for ".ovm" files; that loads the tree and runs an OvmOsgVisitor over it. Two
 * small pieces of state shared by the visuals, the current terrain and the render-target switch,
 * are kept here as well.
 */
#include "models/ReaderWriterOvm.h"

#include <osg/MatrixTransform>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "scene/CloneUserDataVisitor.h"
#include "instancing/InstanceManager.h"
#include "instancing/InstanceProxy.h"
#include "models/ModelManager.h"
#include "models/OvmOsgVisitor.h"
#include "scene/PlainOsgNode.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneManager.h"
#include "ovm/DataPaths.h"
#include "ovm/Node.h"
#include "profiler/Profiler.h"

const char* const ReaderWriterOvm::MODEL_FOLDER = "data/models/";

namespace
{
const terrain::TerrainData* s_current_terrain = nullptr;
bool s_render_targets = false;
} // namespace

ReaderWriterOvm::ReaderWriterOvm() { supportsExtension("ovm", "Orvane Model"); }

ReaderWriterOvm::~ReaderWriterOvm() = default;

const char* ReaderWriterOvm::className() const { return "Orvane Model .ovm reader"; }

bool ReaderWriterOvm::acceptsExtension(const std::string& extension) const
{
    return osgDB::equalCaseInsensitive(extension, "ovm");
}

osgDB::ReaderWriter::ReadResult ReaderWriterOvm::readNode(const std::string& file_name,
                                                          const Options* options) const
{
    // The search is case-sensitive, although acceptsExtension ignores the case of the extension.
    const std::string path = osgDB::findDataFile(file_name, options, osgDB::CASE_SENSITIVE);
    if (path.empty())
    {
        ReadResult result(ReadResult::FILE_NOT_FOUND);
        result.message() = "Could not find " + file_name;
        return result;
    }
    s_log << Log::debugClass('r') << "ReaderWriterOvm::readNode( \"" << path << "\" )\n";

    const std::unique_ptr<ovm::Node> tree = ovm::Node::loadFromFile(path);
    OvmOsgVisitor visitor;
    tree->traverse(visitor);
    // Old files read alike; the reader never writes over a model file, whose
    // name may have come from the network. The data tools write version 2.
    if (tree->getVersion() == 1)
        s_log << Log::warning << "Model " << file_name << " is of format version 1; it is read as it is.\n";
    // The result holds its own reference to the root, so the graph outlives the visitor. The model
    // tree is freed on return.
    return ReadResult(visitor.getRoot(), ReadResult::FILE_LOADED);
}

osgDB::ReaderWriter::WriteResult ReaderWriterOvm::writeNode(const osg::Node&, const std::string&,
                                                            const Options*) const
{
    s_log << Log::error << "Orvane Model writing not supportet yet.\n";
    return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
}

osg::ref_ptr<OsgNodeWrapper> ReaderWriterOvm::loadModel(const std::string& name)
{
    profiler::ProfileScope scope("ReaderWriterOvm::loadModel");
    if (!ovm::isPlainRelativePath(name))
        throw Exception("ReaderWriterOvm::loadModel:Invalid model name \"")
            << name << "\": it must name a file below " << MODEL_FOLDER << ".\n";
    // The name "a/b" becomes "data/models/a/b.ovm". This full path is the cache key, while
    // instance descriptions go by the bare name.
    const std::string path = MODEL_FOLDER + name + ".ovm";
    osg::MatrixTransform* model = ModelManager::instance().getResource(path, true)->getModel();

    auto* user_data = dynamic_cast<RootNodeUserData*>(model->getUserData());
    OMBREL_ASSERT(user_data);
    // An instanced model is not copied: the proxy refers to the description obtained for this name
    // and the cached model.
    if (user_data && (user_data->flags_ & RootNodeUserData::RNUDF_INSTANCED))
    {
        InstancedGeometryDescription* description =
            SceneManager::instance().getInstanceManager().getDescription(name, model);
        return new InstanceProxy(description);
    }

    // Copies the nodes only, so geometries and their state sets stay shared with the cached model,
    // and changing them through one copy changes them for all.
    osg::ref_ptr<osg::MatrixTransform> copy =
        static_cast<osg::MatrixTransform*>(model->clone(osg::CopyOp::DEEP_COPY_NODES));
    // A copy of the nodes alone still points to the cached model's user data, so this visitor
    // follows before the copy is handed out.
    CloneUserDataVisitor clone_user_data;
    copy->accept(clone_user_data);
    return new PlainOsgNode(copy.get());
}

// Keeps the bare pointer, so the caller must set null or another terrain before the current one is
// destroyed.
void setCurrentTerrainData(const terrain::TerrainData* terrain) { s_current_terrain = terrain; }
const terrain::TerrainData* getCurrentTerrainData() { return s_current_terrain; }
bool getRenderTargets() { return s_render_targets; }
void toggleRenderTargets() { s_render_targets = !s_render_targets; }
