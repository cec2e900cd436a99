#include "render/SkyDome.h"

#include <osg/Depth>
#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osg/Program>

#include "GlobalParameters.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"

namespace
{
// After the terrain (bin 1), with the opaque models (bin 2), before the
// blended water (bin 3) and the transparent bins: the dome is drawn only
// where nothing opaque has been drawn yet, so that the pixels the terrain
// covers are not shaded twice. The converted meshes carry their own bin, so
// the dome's bin overrides theirs.
constexpr int SKY_RENDER_BIN = 2;

// Keeps the dome centred on the camera, which the scene manager has placed
// before this frame's update traversal.
class FollowCamera : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        if (auto* transform = dynamic_cast<osg::MatrixTransform*>(node))
        {
            const Vector eye = SceneManager::instance().getCamera().getPosition();
            transform->setMatrix(osg::Matrix::translate(eye.x_, eye.y_, eye.z_));
        }
        traverse(node, visitor);
    }
};
} // namespace

SkyDome::SkyDome(const std::string& model) : visual_(ReaderWriterOvm::loadModel(model))
{
    osg::Node* node = visual_->getOsgNode();
    osg::StateSet* state = node->getOrCreateStateSet();
    // Every fragment of the dome lies on the far plane (a depth range of
    // [1, 1]) and passes only where the depth buffer still holds its clear
    // value; it never writes depth.
    state->setAttributeAndModes(new osg::Depth(osg::Depth::LEQUAL, 1.0, 1.0, false));
    // Only ever seen from inside.
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    state->setRenderBinDetails(SKY_RENDER_BIN, "RenderBin", osg::StateSet::OVERRIDE_RENDERBIN_DETAILS);
    if (*GlobalParameters::instance().get<unsigned>("client.graphics.shader_quality") != 0)
        state->setAttributeAndModes(SceneManager::instance().getProgram("sky", "").get(),
                                    osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    // The dome moves with the camera: its bound never says where it is.
    node->setCullingActive(false);
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            group->getChild(i)->setCullingActive(false);
    node->setUpdateCallback(new FollowCamera);
    visual_->addToScene();
}

SkyDome::~SkyDome() { visual_->removeFromScene(); }

osg::Node* SkyDome::getNode() { return visual_->getOsgNode(); }
