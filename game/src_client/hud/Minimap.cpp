/*
 * Draws a round map around the camera, in a projection whose coordinates run from 0 to 1. A circle
 * marks the stencil, the level image and background nodes are cut to it, and the icons go on top
 * uncut. update() takes one camera transform and derives from it the texture matrix, the icon
 * transforms and the background matrix; these must agree on centre, scale and heading, or icons
 * drift against the map. Icons of bodies are keyed by the body and removed through its observer,
 * and flashing is a chain of scheduled steps that look the icon up again each time.
 */
#include "hud/Minimap.h"

#include <cmath>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Projection>
#include <osg/Stencil>
#include <osg/TexMat>
#include <osg/Viewport>

#include "Assert.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "ovm/DataPaths.h"
#include "objects/RigidBody.h"
#include "Scheduler.h"
#include "scene/DeleteNodeVisitor.h"
#include "hud/HudTextureElement.h"
#include "hud/MinimapCircle.h"
#include "scene/NodeMasks.h"
#include "scene/SceneManager.h"

namespace
{
const char* const ICON_FOLDER = "data/textures/hud/minimap/";
// Drawing order: the stencil circle, the level image, the icons.
constexpr int STENCIL_BIN = 105;
constexpr int BACKGROUND_BIN = 106;
constexpr int ICON_BIN = 108;

float param(const char* key) { return *GlobalParameters::instance().get<float>(key); }

osg::Matrix rotation(float angle) { return osg::Matrix::rotate(angle, 0.0, 0.0, 1.0); }
} // namespace

// Builds the three branches under the root. Their order as children does not matter, since the
// render bins decide what is drawn first.
Minimap::Minimap(CameraSource camera)
    : camera_(std::move(camera)), root_(new osg::Projection(osg::Matrix::ortho2D(0, 1, 0, 1))),
      icon_group_(new osg::Group), background_group_(new osg::Group), texture_matrix_(new osg::TexMat)
{
    root_->setName("Minimap root group");
    SceneManager& scene = SceneManager::instance();
    scene.addHudNode(root_.get());

    const float icon_size = param("hud.minimap.icon_size");
    osg::ref_ptr<osg::Geode> mask = new osg::Geode;
    mask->setName("Stencil mask");
    // With an icon size of 0.1 the radius is 0.45, the same limit computeIconMatrix() uses: an
    // icon at the rim sits centred on the edge and keeps half its size inside the square.
    mask->addDrawable(new MinimapCircle(0.5f, 0.5f, 0.5f - icon_size * 0.5f));
    osg::StateSet* mask_state = mask->getOrCreateStateSet();
    osg::ref_ptr<osg::Stencil> write = new osg::Stencil;
    // The circle writes 1 wherever it covers, whatever the stencil held and even where the depth
    // test fails.
    write->setFunction(osg::Stencil::ALWAYS, 1, 0xFFFFFFFFu);
    write->setOperation(osg::Stencil::REPLACE, osg::Stencil::REPLACE, osg::Stencil::REPLACE);
    mask_state->setAttributeAndModes(write.get(), osg::StateAttribute::ON);
    mask_state->setRenderBinDetails(STENCIL_BIN, "RenderBin");
    root_->addChild(mask.get());

    icon_group_->setName("icon group");
    icon_group_->getOrCreateStateSet()->setRenderBinDetails(ICON_BIN, "RenderBin");
    root_->addChild(icon_group_.get());

    background_group_->setName("bg group");
    osg::StateSet* background_state = background_group_->getOrCreateStateSet();
    background_state->setRenderBinDetails(BACKGROUND_BIN, "RenderBin");
    osg::ref_ptr<osg::Stencil> test = new osg::Stencil;
    // Passes just where the circle wrote 1, and KEEP leaves the mask unchanged for the next
    // background node.
    test->setFunction(osg::Stencil::EQUAL, 1, 0xFFFFFFFFu);
    test->setOperation(osg::Stencil::KEEP, osg::Stencil::KEEP, osg::Stencil::KEEP);
    background_state->setAttributeAndModes(test.get(), osg::StateAttribute::ON);
    root_->addChild(background_group_.get());

    // The observer captures this, so the destructor has to deregister fp_group_. The direct call
    // sets the first viewport without waiting for a notification.
    scene.addObserver([this] { updateViewport(); }, 0, fp_group_);
    updateViewport();
}

Minimap::~Minimap()
{
    if (osg::Group* root = SceneManager::instance().getRootNode())
    {
        DeleteNodeVisitor remove(root_.get());
        root->accept(remove);
    }
    clear();
    fp_group_.deregisterAll();
}

// The angle of the camera's z axis in the ground plane: 0 along world z, a quarter turn along
// world x.
float Minimap::computeHeading(const Matrix& camera)
{
    const Vector z = camera.getZ();
    return std::atan2(z.x_, z.z_);
}

// Turns the icon by the body's heading and moves it by its offset from the camera, in units of the
// map width, with world z pointing down. Offsets beyond the rim are shortened to it, so distant
// bodies still show their direction. Camera at (0, 0), body at (30, 40), extents 100 and icon size
// 0.1: the length 0.5 exceeds 0.45, and the icon goes to (0.27, -0.36).
osg::Matrix Minimap::computeIconMatrix(const Matrix& body, const Vector2d& camera, float extents,
                                       float icon_size)
{
    const Vector z = body.getZ();
    const float heading = std::atan2(z.x_, z.z_);
    const Vector position = body.getTranslation();
    Vector2d q((camera.x_ - position.x_) / extents, (camera.y_ - position.z_) / extents);
    const float limit = 0.5f - icon_size * 0.5f;
    const float length = std::sqrt(q.x_ * q.x_ + q.y_ * q.y_);
    if (length > limit)
    {
        q.x_ = q.x_ / length * limit;
        q.y_ = q.y_ / length * limit;
    }
    return rotation(heading) * osg::Matrix::translate(-q.x_, q.y_, 0.0);
}

// Reads from left to right: size, place relative to the camera, turn against the camera's heading,
// then shift to the middle. The turn must come before the shift, or the icons would circle the
// corner (0, 0). A body with the camera's heading ends up unrotated, as the two turns cancel.
osg::Matrix Minimap::computeIconTransform(const Matrix& body, const Matrix& camera, float extents,
                                          float icon_size)
{
    const Vector p = camera.getTranslation();
    return osg::Matrix::scale(icon_size, icon_size, 1.0) *
           computeIconMatrix(body, Vector2d(p.x_, p.z_), extents, icon_size) *
           rotation(-computeHeading(camera)) * osg::Matrix::translate(0.5, 0.5, 0.0);
}

// Moves the texture coordinates, not the picture, so the heading has the opposite sign to the
// icons. With map size 400, centre (200, 200), extents 100, heading 0 and the camera at (100,
// 100), the middle (0.5, 0.5) reads the texture at (0.25, 0.75), and the visible part is a quarter
// of the image wide. map_size must not be 0.
osg::Matrix Minimap::computeTextureMatrix(const Matrix& camera, const Vector2d& map_centre, float map_size,
                                          float extents)
{
    const Vector p = camera.getTranslation();
    return osg::Matrix::translate(-0.5, -0.5, 0.0) *
           osg::Matrix::scale(extents / map_size, extents / map_size, 1.0) *
           rotation(computeHeading(camera)) *
           osg::Matrix::translate((p.x_ - map_centre.x_) / map_size + 0.5,
                                  0.5 - (p.z_ - map_centre.y_) / map_size, 0.0);
}

// Expects nodes drawn in world units with y as minus world z; then a point falls where an
// unclamped icon at that place would. Nothing is shortened to the rim here, the stencil cuts
// instead.
osg::Matrix Minimap::computeBackgroundMatrix(const Matrix& camera, float extents)
{
    const Vector p = camera.getTranslation();
    return osg::Matrix::scale(1.0 / extents, 1.0 / extents, 1.0) *
           osg::Matrix::translate(-p.x_ / extents, p.z_ / extents, 0.0) * rotation(-computeHeading(camera)) *
           osg::Matrix::translate(0.5, 0.5, 0.0);
}

void Minimap::update()
{
    const Matrix camera = camera_ ? camera_() : Matrix();
    const float extents = param("hud.minimap.map_extents");
    const float icon_size = param("hud.minimap.icon_size");
    texture_matrix_->setMatrix(computeTextureMatrix(camera, map_centre_, map_size_, extents));
    // Dereferences each body, so an entry must be gone before its body is.
    for (auto& [body, icon] : icon_)
        icon.transform->setMatrix(
            computeIconTransform(body->getTransform(false), camera, extents, icon_size));
    for (FixedIcon& icon : fixed_icons_)
        icon.transform->setMatrix(computeIconTransform(icon.world, camera, extents, icon_size));
    const osg::Matrix background = computeBackgroundMatrix(camera, extents);
    for (auto& node : background_nodes_)
        node->setMatrix(background);
}

// Only the node mask changes; update() goes on computing the matrices of a hidden map.
void Minimap::setVisible(bool visible)
{
    root_->setNodeMask(visible ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
}

void Minimap::updateViewport()
{
    unsigned width = 0;
    unsigned height = 0;
    SceneManager::instance().getWindowSize(width, height);
    Vector2d p = HudTextureElement::readPosition("minimap");
    const float side = HudTextureElement::readSize("minimap", p, 1.0f);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Positions and sizes are in units of the window height, with x counted from a centred square.
    // In a 1600 x 900 window x = 0.5 gives 450 + 350 = 800, the middle, and a side of 0.2 gives
    // 180 pixels.
    p.x_ = p.x_ * h + (w - h) * 0.5f;
    p.y_ = p.y_ * h;
    root_->getOrCreateStateSet()->setAttribute(new osg::Viewport(p.x_, p.y_, side * h, side * h));
}

// Half the size as the centre means that the level has one corner at the world origin and spans
// size along x and z. An earlier image is removed together with its geode, so calling this again
// swaps the map.
void Minimap::setMapTexture(const std::string& path, float size)
{
    map_centre_ = Vector2d(size * 0.5f, size * 0.5f);
    map_size_ = size;
    if (map_texture_)
    {
        OMBREL_ASSERT(map_texture_->getNumParents() == 1);
        if (map_texture_->getNumParents() == 1)
        {
            const bool r = background_group_->removeChild(map_texture_->getParent(0));
            OMBREL_ASSERT(r);
        }
    }
    map_texture_ = new HudTextureElement("minimap_background", path);
    // All images share this one TexMat, so update() need not know which image is shown.
    map_texture_->getOrCreateStateSet()->setTextureAttribute(0, texture_matrix_.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("level minimap");
    geode->addDrawable(map_texture_.get());
    background_group_->addChild(geode.get());
}

osg::ref_ptr<osg::MatrixTransform> Minimap::createIcon(const std::string& icon_file) const
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(icon_file);
    geode->addDrawable(new HudTextureElement("minimap_icons", ICON_FOLDER + icon_file));
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->addChild(geode.get());
    return transform;
}

// A body has at most one icon: past the assert, a second request keeps the first icon and drops
// the new transform.
void Minimap::addIcon(RigidBody* body, const std::string& icon_file)
{
    OMBREL_ASSERT(body);
    if (!body)
        return;
    // Icon names are made of object names, which come from the server.
    if (!ovm::isPlainPathComponent(icon_file))
    {
        s_log << Log::error << "No minimap icon " << icon_file << " for " << *body
              << ": not a plain file name\n";
        return;
    }
    osg::ref_ptr<osg::MatrixTransform> transform = createIcon(icon_file);
    OMBREL_ASSERT(icon_.find(body) == icon_.end());
    if (icon_.find(body) != icon_.end())
        return;
    Icon& icon = icon_[body];
    icon.transform = transform;
    // Two groups, because stopFlashing() clears all tasks and must not lose the observer that
    // removes the icon.
    icon.observer = std::make_unique<RegisteredFpGroup>();
    icon.tasks = std::make_unique<RegisteredFpGroup>();
    icon_group_->addChild(transform.get());
    body->addObserver(
        [this, body] {
            const bool b = removeIcon(body);
            OMBREL_ASSERT(b);
        },
        0, *icon.observer);
}

// Returns false when the body has no icon. The observer goes first, so that no later notification
// asks for an icon that is already gone.
bool Minimap::removeIcon(RigidBody* body)
{
    const auto it = icon_.find(body);
    if (it == icon_.end())
        return false;
    it->second.observer->deregisterAll();
    DeleteNodeVisitor remove(it->second.transform.get());
    icon_group_->accept(remove);
    icon_.erase(it);
    return true;
}

bool Minimap::hasIcon(RigidBody* body) const { return icon_.find(body) != icon_.end(); }

osg::MatrixTransform* Minimap::getIconTransform(RigidBody* body) const
{
    const auto it = icon_.find(body);
    return it == icon_.end() ? nullptr : it->second.transform.get();
}

// Belongs to no body and keeps its world transform; it stays until clear().
void Minimap::addFixedIcon(const Matrix& world_transform, const std::string& icon_file)
{
    FixedIcon icon{world_transform, createIcon(icon_file)};
    icon_group_->addChild(icon.transform.get());
    fixed_icons_.push_back(icon);
}

// The wrapping transform takes the matrix from update(), so the node's own content stays
// untouched.
void Minimap::addBackgroundNode(osg::Node* node)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->addChild(node);
    background_nodes_.push_back(transform);
    background_group_->addChild(transform.get());
}

// Empties the map of icons and background nodes but leaves the level image in place.
void Minimap::clear()
{
    for (auto& node : background_nodes_)
    {
        DeleteNodeVisitor remove(node.get());
        background_group_->accept(remove);
    }
    background_nodes_.clear();
    for (auto& [body, icon] : icon_)
    {
        icon.observer->deregisterAll();
        DeleteNodeVisitor remove(icon.transform.get());
        icon_group_->accept(remove);
    }
    icon_.clear();
    // The fixed icons are still children here, since the loop above took out just those of bodies.
    icon_group_->removeChildren(0, icon_group_->getNumChildren());
    fixed_icons_.clear();
}

// Turning it off also works for an icon that is not flashing; it simply ends up visible.
void Minimap::flashIcon(RigidBody* body, bool on)
{
    const auto it = icon_.find(body);
    if (it == icon_.end())
    {
        s_log << "Cannot flash " << *body << " because there is no icon for it.\n";
        return;
    }
    // A second start would run a second chain of flash steps beside the first.
    stopFlashing(it->second);
    if (on)
        flashStep(body);
}

void Minimap::flashIconFor(RigidBody* body, float seconds)
{
    const auto it = icon_.find(body);
    if (it == icon_.end())
    {
        s_log << "Cannot flash " << *body << " for " << seconds << " secs because there is no icon for it.\n";
        return;
    }
    stopFlashing(it->second);
    flashStep(body);
    // The stop event sits in the same group as the flash steps, so a new flashIcon() or
    // flashIconFor() cancels it and an old deadline cannot end the new flashing. The lookup is
    // repeated because the icon may be gone by then.
    Scheduler::instance().addEvent(
        [this, body](void*) {
            const auto found = icon_.find(body);
            if (found != icon_.end())
                stopFlashing(found->second);
        },
        seconds, nullptr, "stop flashing Icon", *it->second.tasks);
}

// The chain may be cut while the icon is hidden, so it is made visible again.
void Minimap::stopFlashing(Icon& icon)
{
    icon.tasks->deregisterAll();
    icon.transform->setNodeMask(NODE_MASK_VISIBLE);
}

// Toggles the icon and schedules itself for the next change; the chain ends when the icon is gone
// or its tasks are deregistered. As stopFlashing() ran before, the first step hides the icon.
void Minimap::flashStep(RigidBody* body)
{
    const auto it = icon_.find(body);
    if (it == icon_.end())
        return;
    const float period = param("hud.minimap.icon_flash_period");
    // Used as a fraction from 0 to 1 despite the key's name: with a period of 1 s and 0.75 the
    // icon shows for 0.75 s and hides for 0.25 s.
    const float shown = param("hud.minimap.icon_flash_percentage");
    osg::MatrixTransform& transform = *it->second.transform;
    float delay = 0.0f;
    if (transform.getNodeMask() == NODE_MASK_INVISIBLE)
    {
        transform.setNodeMask(NODE_MASK_VISIBLE);
        delay = shown * period;
    }
    else
    {
        transform.setNodeMask(NODE_MASK_INVISIBLE);
        delay = (1.0f - shown) * period;
    }
    Scheduler::instance().addEvent([this, body](void*) { flashStep(body); }, delay, nullptr, "Icon Flash",
                                   *it->second.tasks);
}
