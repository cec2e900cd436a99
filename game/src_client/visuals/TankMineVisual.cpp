/*
 * Adds a billboard marker above a mine's model and switches its visibility in the update
 * traversal. setupNode builds the marker and attaches it hidden; the update callback then shows it
 * while the mine reports that it is shown normally. If the marker can't be created, warning_ stays
 * null and the update leaves it at that.
 */
#include "visuals/TankMineVisual.h"

#include <osg/AlphaFunc>
#include <osg/Geode>
#include <osg/Program>

#include "Exception.h"
#include "Log.h"
#include "effects/DrawBillboardStyle.h"
#include "hud/HudTextureElement.h"
#include "scene/NodeMasks.h"
#include "dyn_class_loading/ClassLoader.h"
#include "weapons/TankMine.h"

namespace
{
const dyn_class_loading::ClassRegistrar<GameObjectVisual, TankMineVisual> registrar("TankMineVisual");
} // namespace

TankMineVisual::TankMineVisual() = default;

TankMineVisual::~TankMineVisual() = default;

std::string TankMineVisual::getType() const { return "TankMineVisual"; }

void TankMineVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    osg::Node* model = getModelNode();
    osg::Group* group = model ? model->asGroup() : nullptr;
    if (warning_ || !group)
        return;
    osg::ref_ptr<HudTextureElement> marker;
    try
    {
        marker = new HudTextureElement(WARNING_ELEMENT);
    }
    catch (Exception& e)
    {
        // The mine works without its sign; only its layer misses the warning.
        s_log << Log::error << "No " << WARNING_ELEMENT << " sign over the mines: " << e.getMessage() << "\n";
        return;
    }
    // Measured before the marker is attached, so the marker doesn't enlarge the bound. A radius of
    // 0.5 m puts it 0.6 m up.
    const float radius = model->getBound().radius();
    marker->setDrawCallback(new DrawBillboardStyle(Vector(0.0f, radius + MARKER_GAP, 0.0f)));

    warning_ = new osg::Geode;
    warning_->setName(WARNING_ELEMENT);
    warning_->addDrawable(marker.get());
    osg::StateSet* state = warning_->getOrCreateStateSet();
    // A program without shaders selects the fixed-function pipeline, which the alpha test below
    // belongs to.
    state->setAttributeAndModes(new osg::Program, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Bin 4 is drawn after the default bin 0, and its contents are sorted by depth.
    state->setRenderBinDetails(4, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    // The sign's cut-out edges are dropped, not blended.
    state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.5f), osg::StateAttribute::ON);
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
