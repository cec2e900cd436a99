// The life of a territory border: its scene nodes and render state, which
// beacons it knows and which of them are neighbours, the update pass that
// rebuilds only what changed, and the energy rays between connected beacons.
// The geometry of one beacon is in BeaconBoundaryClientGeometry.cpp.

#include "visuals/BeaconBoundaryClient.h"

#include <algorithm>
#include <sstream>

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/Program>
#include <osg/TexMat>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Matrix.h"
#include "ObserverFp.h"
#include "beaconstrike/Beacon.h"
#include "scene/DeleteNodeVisitor.h"
#include "scene/OsgConversions.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "physics/CollisionInfo.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeGeom.h"
#include "profiler/Profiler.h"

namespace
{
const char* const CONNECTION_MODEL = "energy_ray";
// The wall's texture name is below this folder.
const std::string TEXTURE_FOLDER = "data/textures/";
// Below this distance (m) two beacons have no ray between them.
constexpr float MIN_CONNECTION_LENGTH = 0.0001f;

// Scrolls the border's texture: the "tex_scroll" uniform follows the
// simulation time at "client.border.border_pan_speed".
class BeaconBoundaryClientUpdater : public osg::NodeCallback
{
public:
    // The state set uses this same uniform, so setting it here changes what the border's program
    // reads.
    explicit BeaconBoundaryClientUpdater(osg::Uniform* uniform) : uniform_(uniform) {}

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        // A node callback has to continue the traversal itself, or the nodes below would get no
        // update.
        traverse(node, visitor);
        const float time =
            float(visitor->getFrameStamp() ? visitor->getFrameStamp()->getSimulationTime() : 0.0);
        // The offset follows from the absolute time, not from the previous frame: at a speed of
        // 0.1 and 20 s it is 2.0. Changing the parameter while running therefore makes the texture
        // jump.
        uniform_->set(time * *GlobalParameters::instance().get<float>("client.border.border_pan_speed"));
    }

private:
    osg::ref_ptr<osg::Uniform> uniform_;
};

// Slides the texture of one energy ray along it at
// "client.border.connection_pan_speed".
class BeaconConnectionUpdater : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        traverse(node, visitor);
        auto* tex_mat_attrib = dynamic_cast<osg::TexMat*>(
            node->getOrCreateStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXMAT));
        // setConnections() puts the texture matrix on unit 0 before it installs this callback.
        OMBREL_ASSERT(tex_mat_attrib);
        if (!tex_mat_attrib)
            return;
        const double t = visitor->getFrameStamp() ? visitor->getFrameStamp()->getSimulationTime() : 0.0;
        // Only the time since the last pass is added, so a changed speed takes effect from here on
        // without a jump.
        const double delta = t - double(last_time_);
        osg::Matrixd m = tex_mat_attrib->getMatrix();
        // Element (3, 0) is the x translation in OSG's matrix layout. The length scale on the
        // diagonal stays as it was. At a speed of 0.5, a step of 0.02 s moves the texture by 0.01.
        m(3, 0) +=
            double(*GlobalParameters::instance().get<float>("client.border.connection_pan_speed")) * delta;
        tex_mat_attrib->setMatrix(m);
        last_time_ = float(t);
    }

private:
    // Starting at zero, the first pass adds the whole simulation time so far. Rays made at
    // different times thus run in step as long as the speed stays the same.
    float last_time_ = 0.0f;
};
} // namespace

// The hooks are the border's only way to the scene, programs, textures and models in this class's
// setup and connections. The users check each hook before calling it, so an empty one just leaves
// its part out.
BeaconBoundaryClient::SceneHooks BeaconBoundaryClient::defaultSceneHooks()
{
    SceneHooks hooks;
    hooks.insert_node = [](osg::Node* node) { SceneManager::instance().insertNode(node); };
    hooks.remove_node = [](osg::Node* node) {
        DeleteNodeVisitor remover(node);
        if (osg::Group* root = SceneManager::instance().getRootNode())
            root->accept(remover);
    };
    hooks.program = [](const std::string& name) { return SceneManager::instance().getProgram(name, ""); };
    hooks.texture = [](const std::string& file) -> osg::ref_ptr<osg::Texture2D> {
        try
        {
            Texture* texture = TextureManager::instance().getResource(TEXTURE_FOLDER + file, true);
            return texture ? texture->getOsgTexture() : nullptr;
        }
        catch (Exception&)
        {
            // A texture that fails to load gives null, and setupStateSets() then leaves the border
            // without one.
            return nullptr;
        }
    };
    hooks.load_model = [](const std::string& model) -> osg::ref_ptr<osg::Node> {
        osg::ref_ptr<OsgNodeWrapper> wrapper = ReaderWriterOvm::loadModel(model);
        return wrapper ? wrapper->getOsgNode() : nullptr;
    };
    return hooks;
}

// The hooks are shared by all borders and returned by reference, so they can be replaced. Each use
// reads them afresh: a border removes its nodes with the hooks set at that moment, not those it
// was made with.
BeaconBoundaryClient::SceneHooks& BeaconBoundaryClient::sceneHooks()
{
    static SceneHooks hooks = defaultSceneHooks();
    return hooks;
}

BeaconBoundaryClient::BeaconBoundaryClient(physics::OdeCollisionSpace* world_space,
                                           const std::string& texture)
    : BeaconBoundary(world_space)
{
    s_log << Log::debugClass('i') << "BeaconBoundaryClient constructor\n";
    boundary_geode_ = new osg::Geode;
    boundary_geode_->setName("Beacon Boundary");
    connection_group_ = new osg::Group;
    connection_group_->setName("Beacon Connections");
    outline_geode_ = new osg::Geode;
    outline_geode_->setName("Beacon Boundary Outline");
    // The render state is complete before the nodes enter the scene.
    setupStateSets(texture);
    const SceneHooks& hooks = sceneHooks();
    if (hooks.insert_node)
    {
        hooks.insert_node(boundary_geode_.get());
        hooks.insert_node(connection_group_.get());
    }
}

BeaconBoundaryClient::~BeaconBoundaryClient()
{
    s_log << Log::debugClass('d') << "BeaconBoundaryClient destructor\n";
    const SceneHooks& hooks = sceneHooks();
    if (hooks.remove_node)
    {
        // The nodes leave the scene while the members still hold them; the references are dropped
        // afterwards.
        hooks.remove_node(boundary_geode_.get());
        hooks.remove_node(connection_group_.get());
    }
    outline_geode_ = nullptr;
    connection_group_ = nullptr;
    boundary_geode_ = nullptr;
}

void BeaconBoundaryClient::setupStateSets(const std::string& texture_name)
{
    const SceneHooks& hooks = sceneHooks();
    osg::StateSet* state = boundary_geode_->getOrCreateStateSet();
    osg::ref_ptr<osg::CullFace> cull_face = new osg::CullFace(osg::CullFace::BACK);
    // Culling is switched off because the wall is seen from both sides.
    state->setAttributeAndModes(cull_face.get(), osg::StateAttribute::OFF);
    if (hooks.program)
        if (osg::ref_ptr<osg::Program> program = hooks.program("border"))
            state->setAttribute(program.get());
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    // Transparent walls have to be drawn from back to front, which this bin sorts by depth.
    state->setRenderBinDetails(4, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    // The depth is tested but not written, so solid objects hide the wall while one wall doesn't
    // cut out another behind it.
    state->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false));
    if (hooks.texture)
        if (osg::ref_ptr<osg::Texture2D> texture = hooks.texture(texture_name))
        {
            texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
            texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
            // The texture repeats along S, so the scrolling can go on without end. T is clamped,
            // so the upper edge doesn't blend into the lower one.
            texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
            texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
            state->setTextureAttributeAndModes(0, texture.get());
        }
    osg::ref_ptr<osg::Uniform> scroll = new osg::Uniform("tex_scroll", 0.0f);
    state->addUniform(scroll.get(), osg::StateAttribute::ON);
    boundary_geode_->setUpdateCallback(new BeaconBoundaryClientUpdater(scroll.get()));

    outline_geode_->getOrCreateStateSet()->setAttribute(new osg::LineWidth(3.0f));
}

// Null for an unknown beacon. The pointer leads into beacon_info_ itself, so it must not be kept
// once the beacon is deleted.
const BeaconBoundaryClient::BeaconInfo* BeaconBoundaryClient::getBeaconInfo(Beacon* beacon) const
{
    const auto it = beacon_info_.find(beacon);
    return it == beacon_info_.end() ? nullptr : &it->second;
}

// ---- beacons and neighbours ---------------------------------------------------------

void BeaconBoundaryClient::onBeaconAdded(Beacon* beacon)
{
    // Registered through handles_, from which onBeaconDeleted() takes it out again.
    beacon->addObserver([this, beacon]() { onDeployedChanged(beacon); }, BE_DEPLOYED_CHANGED, handles_);
    // Every added beacon gets an entry, static or not, because the other methods assert that one
    // exists.
    beacon_info_[beacon] = BeaconInfo();
    // A beacon that is already static is queued now instead of waiting for a change of its
    // deployed state.
    if (beacon->isStatic())
        beacons_to_collide_.insert(beacon);
}

// Nothing is rebuilt here: a beacon that became static is queued for collision, and one that is no
// longer static hands its old state to deleted_info_. The work happens in the next update().
void BeaconBoundaryClient::onDeployedChanged(Beacon* beacon)
{
    if (beacon->isStatic())
    {
        beacons_to_collide_.insert(beacon);
        return;
    }
    const auto it = beacon_info_.find(beacon);
    OMBREL_ASSERT(it != beacon_info_.end());
    if (it == beacon_info_.end())
        return;
    // This takes the beacon out of its neighbours' lists but leaves its own list alone. The copy
    // made next still names the neighbours, whose borders update() has to rebuild.
    removeFromNeighborLists(beacon);
    deleted_info_.push_back(it->second);
    // The beacon stays known with a fresh entry, and its old geometry is now reached through
    // deleted_info_ for clearing.
    it->second = BeaconInfo();
}

void BeaconBoundaryClient::onBeaconDeleted(Beacon* beacon)
{
    const auto it = beacon_info_.find(beacon);
    OMBREL_ASSERT(beacon_info_.find(beacon) != beacon_info_.end());
    if (it == beacon_info_.end())
        return;
    handles_.deregister(ObserverFp(&handles_, beacon, BE_DEPLOYED_CHANGED));
    removeFromNeighborLists(beacon);
    // The entry is copied before it is erased, as update() still needs its geometry and its
    // neighbours.
    deleted_info_.push_back(it->second);
    beacon_info_.erase(beacon);
    // Nothing queued may name a beacon that is gone.
    dirty_beacons_.erase(beacon);
}

// Neighbourhood is mutual: when one beacon lists another, the other lists it too. This undoes the
// far side of each pair and also takes the beacon out of the collision queue.
void BeaconBoundaryClient::removeFromNeighborLists(Beacon* b)
{
    const auto it = beacon_info_.find(b);
    OMBREL_ASSERT(beacon_info_.find(b) != beacon_info_.end());
    if (it == beacon_info_.end())
        return;
    for (Beacon* neighbor : it->second.neighbor_)
    {
        const auto other = beacon_info_.find(neighbor);
        OMBREL_ASSERT(beacon_info_.find(neighbor) != beacon_info_.end());
        if (other == beacon_info_.end())
            continue;
        BeaconInfo& neighbors_info = other->second;
        const auto back = std::find(neighbors_info.neighbor_.begin(), neighbors_info.neighbor_.end(), b);
        OMBREL_ASSERT(back != neighbors_info.neighbor_.end());
        if (back == neighbors_info.neighbor_.end())
            continue;
        neighbors_info.neighbor_.erase(back);
        s_log << Log::debugClass('B') << " removed " << *b << " from " << *neighbor << "'s neighbor list.\n";
    }
    // Entries waiting for update() may name this beacon as well. If A and B are neighbours and
    // both are deleted before the next update, A's waiting entry still lists B; without this loop
    // update() would queue the deleted B as dirty.
    for (BeaconInfo& deleted : deleted_info_)
        deleted.neighbor_.erase(std::remove(deleted.neighbor_.begin(), deleted.neighbor_.end(), b),
                                deleted.neighbor_.end());
    beacons_to_collide_.erase(b);
}

// Records a pair of overlapping territories in both beacons' lists. Every path returns false, as
// the result wanted is the lists.
physics::ContactGenerationWrapper BeaconBoundaryClient::neighborCallback(const physics::CollisionInfo& info)
{
    Beacon* beacon = info.geom1 ? dynamic_cast<Beacon*>(info.geom1->getUserData()) : nullptr;
    Beacon* other_beacon = info.geom2 ? dynamic_cast<Beacon*>(info.geom2->getUserData()) : nullptr;
    // Only the radius shape of another, static beacon counts; its other shapes and the beacon
    // itself are passed over.
    if (!beacon || !other_beacon || other_beacon == beacon || !other_beacon->isStatic() ||
        info.geom2 != other_beacon->getRadiusGeom())
        return false;
    const auto mine = beacon_info_.find(beacon);
    const auto theirs = beacon_info_.find(other_beacon);
    OMBREL_ASSERT(beacon_info_.find(beacon) != beacon_info_.end());
    OMBREL_ASSERT(beacon_info_.find(other_beacon) != beacon_info_.end());
    if (mine == beacon_info_.end() || theirs == beacon_info_.end())
        return false;
    std::vector<Beacon*>& neighbors = mine->second.neighbor_;
    std::vector<Beacon*>& other_neighbors = theirs->second.neighbor_;
    // When both beacons of a pair are queued, the pair can be reported from either side. The
    // second report finds it listed and adds nothing.
    if (std::find(neighbors.begin(), neighbors.end(), other_beacon) == neighbors.end())
    {
        OMBREL_ASSERT(find(other_neighbors.begin(), other_neighbors.end(), beacon) == other_neighbors.end());
        neighbors.push_back(other_beacon);
        if (std::find(other_neighbors.begin(), other_neighbors.end(), beacon) == other_neighbors.end())
            other_neighbors.push_back(beacon);
        // Only the other beacon is marked here, since update() marks the queued ones itself.
        dirty_beacons_.insert(other_beacon);
        s_log << Log::debugClass('B') << " " << *beacon << " now is neighbor of " << *other_beacon << "\n";
    }
    else
        OMBREL_ASSERT(find(other_neighbors.begin(), other_neighbors.end(), beacon) != other_neighbors.end());
    return false;
}

// Runs in a fixed order: find the new neighbours, clear what was removed, collect the dirty
// beacons, then rebuild those. If C is put next to B while A touches only B, then B and C are
// rebuilt and A is left as it is.
void BeaconBoundaryClient::update()
{
    profiler::ProfileScope scope("BeaconBoundaryClient::update");
    // Every change goes through one of these two queues, so with both empty there is nothing to
    // do.
    if (beacons_to_collide_.empty() && deleted_info_.empty())
        return;
    s_log << Log::debugClass('n') << "BeaconBoundaryClient::update\n";

    // The territory shapes stay where they were put, not with the body:
    // bring every beacon's to where it stands now before they are collided.
    for (Beacon* b : beacons_)
        b->updateGeomPositions();

    // Only queued beacons are collided; pairs of unchanged beacons are still in their lists.
    for (Beacon* b : beacons_to_collide_)
        beacon_space_->collide2(b->getRadiusGeom(), [this](const physics::CollisionInfo& info) {
            return neighborCallback(info);
        });

    s_log << Log::debugClass('B') << "removing deleted\n";
    for (BeaconInfo& deleted : deleted_info_)
    {
        clearGeometry(deleted);
        // A former neighbour's border was open where the removed territory overlapped it, so it
        // has to be computed again.
        for (Beacon* neighbor : deleted.neighbor_)
            dirty_beacons_.insert(neighbor);
    }
    deleted_info_.clear();
    dirty_beacons_.insert(beacons_to_collide_.begin(), beacons_to_collide_.end());

    s_log << Log::debugClass('B') << "updating dirty\n";
    for (Beacon* b : dirty_beacons_)
    {
        const auto it = beacon_info_.find(b);
        // A beacon may have been marked as a neighbour and no longer be static; it has no border
        // to build.
        if (it == beacon_info_.end() || !b->isStatic())
            continue;
        std::ostringstream line;
        line << "updating " << *b << ". Neighbors: ";
        for (Beacon* n : it->second.neighbor_)
            line << *n << "; ";
        s_log << Log::debugClass('B') << line.str() << "\n";
        std::vector<Interval> intervals;
        std::vector<BorderStrip> strips;
        std::vector<Polyline> polylines;
        // The free intervals give the strips and outlines, and those give the geometry. The
        // neighbour lists must be final by now, which is why the collisions come first.
        computeFreeIntervals(b, intervals);
        createStrips(b, intervals, strips, polylines);
        createGeometry(b, strips, polylines);
    }
    // Both sets are emptied only after the rebuild, so the next call can return early.
    beacons_to_collide_.clear();
    dirty_beacons_.clear();
}

void BeaconBoundaryClient::setOutlineEnabled(bool enabled)
{
    // Without a change, the rebuild of all the borders is saved.
    if (enabled == outline_enabled_)
        return;
    outline_enabled_ = enabled;
    // The outline is part of what a rebuild produces, so every static beacon is queued. Colliding
    // them again adds no neighbour twice.
    for (Beacon* beacon : beacons_)
        if (beacon->isStatic())
            beacons_to_collide_.insert(beacon);
    update();
}

// ---- connections ---------------------------------------------------------------------

void BeaconBoundaryClient::setConnections(const std::vector<std::pair<Beacon*, Beacon*>>& pairs)
{
    // The new pairs replace all earlier rays, so an empty list removes them all.
    connection_group_->removeChildren(0, connection_group_->getNumChildren());
    const SceneHooks& hooks = sceneHooks();
    for (const auto& [a, b] : pairs)
    {
        osg::ref_ptr<osg::Node> ray_model;
        try
        {
            if (hooks.load_model)
                ray_model = hooks.load_model(CONNECTION_MODEL);
        }
        catch (Exception& e)
        {
            s_log << Log::error << e.getMessage() << "\n";
        }
        // A missing hook, a null result and a caught exception all end here.
        if (!ray_model)
        {
            s_log << Log::error << "Couldn't load beacon connection model.\n";
            // The model is the same for each pair, so the rest are given up too. Rays added before
            // this one stay.
            return;
        }
        ray_model->setUserData(nullptr);
        OMBREL_ASSERT(ray_model->asTransform());
        osg::ref_ptr<osg::MatrixTransform> transform =
            ray_model->asTransform() ? ray_model->asTransform()->asMatrixTransform() : nullptr;
        OMBREL_ASSERT(transform.get());
        // The ray is placed through the model's top node, so a model without a matrix transform
        // there is skipped.
        if (!transform)
            continue;

        const Vector d = b->getPosition() - a->getPosition();
        const float len = d.length();
        // Two beacons in one place give no direction to turn the ray to.
        if (len > -MIN_CONNECTION_LENGTH && len < MIN_CONNECTION_LENGTH)
            continue;
        Matrix s;
        s.loadIdentity();
        // The model is stretched along its own z axis, which must happen before the turn, or the
        // stretch would follow the world's z axis. For beacons at (0, 0, 0) and (4, 0, 0) the
        // scale is 4.
        s.scale(1.0f, 1.0f, len);
        Matrix r;
        r.loadIdentity();
        r.loadOrientation(d, Vector(0.0f, 1.0f, 0.0f));
        // The ray is placed by its middle: in the same example at (2, 0, 0).
        r.setTranslation((a->getPosition() + b->getPosition()) * 0.5f);
        Matrix placed;
        r.multiply(placed, s);
        transform->setMatrix(toOsgMatrix(placed));

        // The texture coordinates grow with the length, so the pattern keeps its size: a ray of 4
        // m shows four times the repeats of a 1 m ray instead of a stretched image.
        osg::ref_ptr<osg::TexMat> tex_mat = new osg::TexMat(osg::Matrixd::scale(len, 1.0, 1.0));
        transform->getOrCreateStateSet()->setTextureAttribute(0, tex_mat.get());
        // Each ray has its own updater, because the updater remembers the time of its last pass.
        transform->setUpdateCallback(new BeaconConnectionUpdater);
        connection_group_->addChild(transform.get());
    }
}
