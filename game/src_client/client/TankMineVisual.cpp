/*
 * Shows a mine with a warning sign above its model. setupNode() builds the sign once and hangs it,
 * hidden, under the model's group; the node callback then switches the sign's node mask by the
 * state of the mine.
 */
#include "client/TankMineVisual.h"

#include <osg/AlphaFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Program>

#include "client/DrawBillboardStyle.h"
#include "client/NodeMasks.h"
#include "dyn_class_loading/ClassLoader.h"
#include "weapons/TankMine.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, TankMineVisual> registrar("TankMineVisual");

// A warning sign: a yellow square with a red border, facing +z, centred on
// the origin.
osg::ref_ptr<osg::Geometry> makeMarker()
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    // Appends four corners, counter-clockwise seen from +z, and one colour for each, so both
    // arrays stay equally long as BIND_PER_VERTEX needs.
    const auto quad = [&](float half, const osg::Vec4& colour, float depth) {
        vertices->push_back(osg::Vec3(-half, -half, depth));
        vertices->push_back(osg::Vec3(half, -half, depth));
        vertices->push_back(osg::Vec3(half, half, depth));
        vertices->push_back(osg::Vec3(-half, half, depth));
        for (int i = 0; i < 4; ++i)
            colours->push_back(colour);
    };
    const float half = TankMineVisual::MARKER_SIZE * 0.5f;
    quad(half, osg::Vec4(0.9f, 0.1f, 0.05f, 1.0f), 0.0f);
    // The yellow square is 70 percent as wide as the red one, leaving a border of 15 percent on
    // each side. The small depth offset keeps the two from lying in the same plane.
    quad(half * 0.7f, osg::Vec4(1.0f, 0.85f, 0.1f, 1.0f), 0.001f);
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 8));
    geometry->setUseDisplayList(false);
    return geometry;
}
} // namespace

TankMineVisual::TankMineVisual() = default;

TankMineVisual::~TankMineVisual() = default;

std::string TankMineVisual::getType() const { return "TankMineVisual"; }

void TankMineVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    osg::Node* model = getModelNode();
    osg::Group* group = model ? model->asGroup() : nullptr;
    // A repeated call keeps the existing sign, and a model that is not a group cannot take one as
    // a child.
    if (warning_ || !group)
        return;
    osg::ref_ptr<osg::Geometry> marker = makeMarker();
    // Measured before the sign is added, so the radius covers the model alone.
    const float radius = model->getBound().radius();
    marker->setDrawCallback(new DrawBillboardStyle(Vector(0.0f, radius + MARKER_GAP, 0.0f)));

    warning_ = new osg::Geode;
    warning_->setName("mine_warning");
    warning_->addDrawable(marker.get());
    osg::StateSet* state = warning_->getOrCreateStateSet();
    // An empty program selects fixed-function drawing, so the sign is not drawn with a shader
    // inherited from the model.
    state->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Bin 4 is drawn after the lower-numbered bins, its contents sorted by depth.
    state->setRenderBinDetails(4, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    state->setMode(GL_ALPHA_TEST, osg::StateAttribute::ON);
    // Hidden until the callback has seen the mine's state.
    warning_->setNodeMask(NODE_MASK_INVISIBLE);
    group->addChild(warning_.get());
}

void TankMineVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    RigidBodyVisual::operator()(node, visitor);
    const auto* mine = dynamic_cast<const TankMine*>(getGameObject());
    if (!warning_ || !mine)
        return;
    warning_->setNodeMask(mine->isShownNormally() ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
}
