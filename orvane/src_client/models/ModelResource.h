#pragma once

#include <string>

#include <osg/MatrixTransform>
#include <osg/ref_ptr>

// One converted model file, as the model cache holds it: the root transform
// with its RootNodeUserData. Never placed in the scene itself; plain models
// are copied, instanced ones drawn through their instance description.
class ModelResource
{
public:
    // Reads the file through the scene graph's reader registry (the ".ovm"
    // reader). Throws Exception "ReaderWriterOvm::loadModel:" + the reader's
    // message when it fails; the model library's own exceptions pass through.
    explicit ModelResource(const std::string& path);

    osg::MatrixTransform* getModel() const { return model_.get(); }

private:
    osg::ref_ptr<osg::MatrixTransform> model_;
};
