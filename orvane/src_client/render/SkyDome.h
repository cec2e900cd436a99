#pragma once

#include <string>

#include <osg/ref_ptr>

class OsgNodeWrapper;
namespace osg
{
class Node;
}

// The level's sky: a dome model drawn after the terrain, on the far plane
// behind everything (it tests depth but never writes it), centred on the camera in
// every frame so that the player never comes near its edge. With shaders
// on, the program "sky" draws it and blends its horizon into the level's
// fog colour. The level loading makes it and drops it with the level.
class SkyDome
{
public:
    // Loads the model (as every model is loaded) and places it in the scene.
    // Throws Exception when the model cannot be loaded or its program not
    // built.
    explicit SkyDome(const std::string& model);
    ~SkyDome();

    SkyDome(const SkyDome&) = delete;
    SkyDome& operator=(const SkyDome&) = delete;

    osg::Node* getNode();

private:
    osg::ref_ptr<OsgNodeWrapper> visual_;
};
