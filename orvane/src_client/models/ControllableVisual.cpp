#include "models/ControllableVisual.h"

#include <algorithm>
#include <cmath>

#include <osg/BlendFunc>
#include <osg/ComputeBoundsVisitor>
#include <osg/Geode>
#include <osg/Program>
#include <osgText/Text>
#include <osgUtil/CullVisitor>

#include "Console.h"
#include "render/ScreenFont.h"
#include "scene/NodeMasks.h"

const char* const ControllableVisual::LABEL_FONT = "data/fonts/DejaVuSans.ttf";

namespace
{
// Sizes the label for the camera that draws it: the text is kept in window
// pixels and follows the label's height in metres within the readable bounds.
class LabelSizeCallback : public osg::NodeCallback
{
public:
    explicit LabelSizeCallback(osgText::Text* text) : text_(text) {}

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        osgUtil::CullVisitor* cull = visitor->asCullVisitor();
        const osg::RefMatrix* model_view = cull ? cull->getModelViewMatrix() : nullptr;
        const osg::RefMatrix* projection = cull ? cull->getProjectionMatrix() : nullptr;
        const osg::Viewport* viewport = cull ? cull->getViewport() : nullptr;
        if (model_view && projection && viewport)
        {
            const osg::Vec3 eye = text_->getPosition() * (*model_view);
            // An orthographic projection keeps one scale at every depth.
            const bool perspective = (*projection)(3, 3) == 0.0;
            const float depth = perspective ? std::max(-eye.z(), 0.01f) : 1.0f;
            const float pixels_per_metre =
                float((*projection)(1, 1)) * float(viewport->height()) * 0.5f / depth;
            const float height = ControllableVisual::labelPixelHeight(pixels_per_metre);
            if (height != text_->getCharacterHeight())
                text_->setCharacterSize(height, 1.0f);
        }
        traverse(node, visitor);
    }

private:
    osgText::Text* text_;
};

// The top of the model in its own frame: the highest point of its shown
// children (a hidden part, such as equipment not carried, does not count).
float modelTop(osg::Group& model)
{
    osg::ComputeBoundsVisitor bounds;
    bounds.setTraversalMask(NODE_MASK_VISIBLE);
    for (unsigned i = 0; i < model.getNumChildren(); ++i)
        model.getChild(i)->accept(bounds);
    const osg::BoundingBox& box = bounds.getBoundingBox();
    return box.valid() ? box.yMax() : model.getBound().radius();
}
} // namespace

ControllableVisual::ControllableVisual() = default;

ControllableVisual::~ControllableVisual() = default;

std::string ControllableVisual::getType() const { return "ControllableVisual"; }

float ControllableVisual::labelPixelHeight(float pixels_per_metre)
{
    return std::round(std::clamp(LABEL_HEIGHT_METRES * pixels_per_metre, LABEL_MIN_PIXELS, LABEL_MAX_PIXELS));
}

bool& ControllableVisual::renderPlayerNames()
{
    static bool render = true;
    return render;
}

void ControllableVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    osg::Node* model = getModelNode();
    osg::Group* group = model ? model->asGroup() : nullptr;
    if (!group)
        return;

    const float top = modelTop(*group);
    label_text_ = new osgText::Text;
    // Sized in window pixels every frame: a tenth of a metre was a speck at
    // the distances tanks meet at.
    label_text_->setCharacterSizeMode(osgText::Text::SCREEN_COORDS);
    label_text_->setCharacterSize(LABEL_MAX_PIXELS, 1.0f);
    label_text_->setFont(readScreenFont(LABEL_FONT).get());
    label_text_->setText("Controllable");
    label_text_->setFontResolution(32, 32);
    label_text_->setAxisAlignment(osgText::Text::SCREEN);
    label_text_->setDrawMode(osgText::Text::TEXT);
    label_text_->setAlignment(osgText::Text::CENTER_BOTTOM);
    label_text_->setPosition(osg::Vec3(0.0f, top + LABEL_GAP_METRES, 0.0f));
    label_text_->setColor(osg::Vec4(1, 1, 1, 1));

    label_geode_ = new osg::Geode;
    label_geode_->setName("Player Label");
    label_geode_->addDrawable(label_text_.get());
    label_geode_->setCullCallback(new LabelSizeCallback(label_text_.get()));
    osg::StateSet* state = label_geode_->getOrCreateStateSet();
    // Fixed-function drawing: the model's shaders know no glyph textures.
    state->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    group->addChild(label_geode_.get());
}

void ControllableVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    RigidBodyVisual::operator()(node, visitor);
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        Console& console = Console::instance();
        console.addVariable("render_player_names", &renderPlayerNames(), console.getGlobalFpGroup());
    }
    if (label_geode_)
        label_geode_->setNodeMask(renderPlayerNames() ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
}

void ControllableVisual::setLabelText(const std::string& text)
{
    if (label_text_)
        label_text_->setText(text);
}

void ControllableVisual::setLabelColor(const Color& color)
{
    if (label_text_)
        label_text_->setColor(osg::Vec4(color.r_, color.g_, color.b_, color.a_));
}
