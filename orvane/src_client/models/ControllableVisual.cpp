#include "models/ControllableVisual.h"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Program>
#include <osgText/Text>

#include "Console.h"
#include "scene/NodeMasks.h"

const char* const ControllableVisual::LABEL_FONT = "data/fonts/DejaVuSans.ttf";

ControllableVisual::ControllableVisual() = default;

ControllableVisual::~ControllableVisual() = default;

std::string ControllableVisual::getType() const { return "ControllableVisual"; }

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

    label_text_ = new osgText::Text;
    label_text_->setCharacterSize(0.1f, 1.0f);
    label_text_->setFont(LABEL_FONT);
    label_text_->setText("Controllable");
    label_text_->setFontResolution(40, 40);
    label_text_->setAxisAlignment(osgText::Text::SCREEN);
    label_text_->setDrawMode(osgText::Text::TEXT);
    label_text_->setAlignment(osgText::Text::CENTER_TOP);
    label_text_->setPosition(osg::Vec3(0.0f, model->getBound().radius(), 0.0f));
    label_text_->setColor(osg::Vec4(1, 1, 1, 1));

    label_geode_ = new osg::Geode;
    label_geode_->setName("Player Label");
    label_geode_->addDrawable(label_text_.get());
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
