/*
 * Reads a model file through the osgDB registry, throws when that fails and otherwise keeps the
 * root transform alive by reference count.
 */
#include "models/ModelResource.h"

#include <osgDB/Registry>

#include "Assert.h"
#include "Exception.h"

ModelResource::ModelResource(const std::string& path)
{
    osgDB::ReaderWriter::ReadResult result = osgDB::Registry::instance()->readNode(path, nullptr);
    if (result.status() != osgDB::ReaderWriter::ReadResult::FILE_LOADED &&
        result.status() != osgDB::ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE)
        throw Exception("ReaderWriterOvm::loadModel:") << result.message() << "\n";
    // A root of another node type casts to null and ends in the exception below, as an empty
    // result does.
    model_ = dynamic_cast<osg::MatrixTransform*>(result.getNode());
    OMBREL_ASSERT(model_.get());
    if (!model_)
        throw Exception("ReaderWriterOvm::loadModel:") << path << " holds no model.\n";
}
