/*
 * Renders the depth of nearby casters as seen from the light and gives receivers the texture and
 * matrix to compare against it. After each update traversal of the receiver group, a small state
 * machine first finds out which way up the frame buffer image is, using a test quad, and from then
 * on refits the light's camera. A refit picks the casters whose shadows can reach the view, fits a
 * perspective frustum around them and stores the matrix in one shared uniform. Debug mode rebuilds
 * the texture and the camera, in that order, because the camera renders into the texture it finds.
 */
#include "render/Shadow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <osg/BoundingBox>
#include <osg/Camera>
#include <osg/CullFace>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/GL>
#include <osg/MatrixTransform>
#include <osg/PolygonOffset>
#include <osg/Program>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "Assert.h"
#include "Console.h"
#include "Frustum.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Matrix.h"
#include "scene/CameraGeode.h"
#include "scene/NodeMasks.h"
#include "scene/NonTraversingBlocker.h"
#include "scene/OsgConversions.h"
#include "scene/SceneManager.h"
#include "render/TextureUnits.h"

namespace
{

// The receiver group's update callback. The scene manager holds the shadow
// by its interface, so the shadow cannot be an osg::NodeCallback itself; the
// callback reaches it through this, and the shadow takes it off again when
// it goes.
class ShadowUpdateCallback : public osg::NodeCallback
{
public:
    explicit ShadowUpdateCallback(Shadow* shadow) : shadow_(shadow) {}

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        // The receivers are updated whether or not the shadow follows the
        // camera: freezing the shadow for a look at it must not freeze the
        // terrain and every other receiver with it.
        traverse(node, visitor);
        shadow_->update(node, visitor);
    }

private:
    Shadow* shadow_;
};

// Plane indices of the frustum record and the corner rays each side plane
// holds: left (0, 1), right (2, 3), top (0, 3), bottom (1, 2).
constexpr unsigned NEAR_PLANE = 0;
constexpr unsigned FAR_PLANE = 5;
constexpr unsigned SIDE_RAYS[4][2] = {{0, 1}, {2, 3}, {0, 3}, {1, 2}};
// The pairs of planes that meet in an edge of the frustum; opposite planes are absent. The smaller
// index comes first, which computeCasterVolume relies on when it looks for the near plane in the
// first place and the far plane in the second.
constexpr unsigned EDGES[12][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 3}, {1, 4},
                                   {2, 3}, {2, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 5}};

// The corner ray two side planes share.
unsigned sharedRay(unsigned p, unsigned q)
{
    // SIDE_RAYS has no row for the near plane, hence the - 1. For right (2, 3) and top (0, 3), ray
    // 2 is not in the second pair, so the answer is 3. Opposite sides share no ray and trip the
    // assertion.
    const unsigned* a = SIDE_RAYS[p - 1];
    const unsigned* b = SIDE_RAYS[q - 1];
    const unsigned shared = (a[0] == b[0] || a[0] == b[1]) ? a[0] : a[1];
    OMBREL_ASSERT(shared == b[0] || shared == b[1]);
    return shared;
}

// Scales d along with the normal, so that distances to the plane come out in world units and can
// be compared with a bounding radius. A plane without a normal is returned unchanged, to avoid
// dividing by zero.
Plane normalised(const Plane& plane)
{
    const float length = plane.normal_.length();
    return length > 0.0f ? Plane(plane.normal_.x_ / length, plane.normal_.y_ / length,
                                 plane.normal_.z_ / length, plane.d_ / length)
                         : plane;
}

osg::Vec3d toVec3d(const Vector& v) { return osg::Vec3d(v.x_, v.y_, v.z_); }

// A mask without bits matches no traversal mask, which keeps the casters out of the image while
// the test quad is drawn.
const osg::Node::NodeMask CASTERS_TESTING = 0;

} // namespace

Shadow::Shadow(osg::Group* receiver_group)
    : blocker_(new osg::Group), receiver_group_(receiver_group), polygon_offset_(new osg::PolygonOffset),
      texture_matrix_(new osg::Uniform("proj_texture_mat", osg::Matrixf()))
{
    s_log << Log::debugClass('i') << "Shadow constructor\n";
    OMBREL_ASSERT(receiver_group);
    Console& console = Console::instance();
    console.addFunctionWithoutArgs(
        "toggleShadowDebug", [this] { toggleShadowDebug(); }, fp_group_);
    console.addVariable("update_shadow", &update_, fp_group_);

    blocker_->setName("ShadowBlockerGroup");
    blocker_->setUpdateCallback(new NonTraversingBlocker);
    // The same uniform object serves the group and the state sets of shareReceiverState, so one
    // set() per update reaches them all.
    receiver_group_->getOrCreateStateSet()->addUniform(texture_matrix_.get(), osg::StateAttribute::ON);
    update_callback_ = new ShadowUpdateCallback(this);
    receiver_group_->setUpdateCallback(update_callback_.get());

    // The camera takes its viewport size from the texture and attaches it, so the texture has to
    // exist first.
    createDepthTexture(true);
    createShadowCamera();
}

Shadow::~Shadow()
{
    s_log << Log::debugClass('d') << "Shadow destructor\n";
    // The console entries hold this object and the address of update_, so they must go before the
    // members do.
    fp_group_.deregisterAll();
    // A callback that somebody else has put on the group in the meantime is left in place.
    if (receiver_group_->getUpdateCallback() == update_callback_.get())
        receiver_group_->setUpdateCallback(nullptr);
    removeFromScene(debug_hud_camera_.get());
    removeFromScene(debug_camera_frustum_render_.get());
    removeFromScene(shadow_camera_node_.get());
}

void Shadow::addReceiver(osg::Node* node) { receiver_group_->addChild(node); }

// findCastersInRange considers only osg::MatrixTransform nodes; a caster of another type trips its
// assertion or is skipped there.
void Shadow::addCaster(osg::Node* node) { blocker_->addChild(node); }

void Shadow::removeCaster(osg::Node* node)
{
    // Only the caster group: the node stays wherever else it hangs.
    blocker_->removeChild(node);
}

void Shadow::setLightDirection(const Vector& direction)
{
    Vector d = direction;
    // A direction that cannot be made a finite unit vector is dropped and the last good one stays,
    // so no NaN reaches the light's matrices.
    if (d.normalizeChecked() > 0.0f && std::isfinite(d.length()))
        light_dir_ = d;
    else
        s_log << Log::warning << "Shadow: ignoring the light direction " << direction << ".\n";
}

void Shadow::shareReceiverState(osg::StateSet& state)
{
    state.setTextureAttributeAndModes(SHADOW_TEXTURE_UNIT, depth_tex_.get(), osg::StateAttribute::ON);
    state.addUniform(texture_matrix_.get(), osg::StateAttribute::ON);
    // Remembered so that createDepthTexture can hand over a new texture. The list only observes
    // and does not keep the state set alive. The uniform needs no such renewal, since its object
    // stays the same.
    shared_states_.emplace_back(&state);
}

void Shadow::removeFromScene(osg::Node* node)
{
    if (!node)
        return;
    // Every parent, whatever became of the scene root in the meantime.
    while (node->getNumParents() != 0)
        node->getParent(0)->removeChild(node);
}

void Shadow::createDepthTexture(bool compare)
{
    const unsigned size = *GlobalParameters::instance().get<unsigned>("client.shadows.map_size");
    depth_tex_ = new osg::Texture2D;
    depth_tex_->setTextureSize(static_cast<int>(size), static_cast<int>(size));
    depth_tex_->setInternalFormat(GL_DEPTH_COMPONENT);
    // With comparison on, a lookup returns the result of the depth test, as the receivers need it;
    // with it off, it returns the stored depth, which the debug view shows as grey.
    depth_tex_->setShadowComparison(compare);
    depth_tex_->setShadowTextureMode(osg::Texture::LUMINANCE);
    depth_tex_->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    depth_tex_->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    depth_tex_->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_BORDER);
    depth_tex_->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_BORDER);
    // Outside the map a lookup finds the greatest depth, 1.0, so receivers beyond the fitted area
    // count as lit.
    depth_tex_->setBorderColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    receiver_group_->getOrCreateStateSet()->setTextureAttributeAndModes(SHADOW_TEXTURE_UNIT, depth_tex_.get(),
                                                                        osg::StateAttribute::ON);
    shared_states_.erase(std::remove_if(shared_states_.begin(), shared_states_.end(),
                                        [](const osg::observer_ptr<osg::StateSet>& s) { return !s.valid(); }),
                         shared_states_.end());
    for (const osg::observer_ptr<osg::StateSet>& state : shared_states_)
    {
        osg::ref_ptr<osg::StateSet> live;
        if (state.lock(live))
            live->setTextureAttributeAndModes(SHADOW_TEXTURE_UNIT, depth_tex_.get(), osg::StateAttribute::ON);
    }
}

void Shadow::createShadowCamera()
{
    removeFromScene(shadow_camera_node_.get());
    OMBREL_ASSERT(blocker_.get());
    OMBREL_ASSERT(depth_tex_.get());

    GlobalParameters& p = GlobalParameters::instance();
    shadow_camera_node_ = new osg::Camera;
    osg::Camera* camera = shadow_camera_node_.get();
    camera->setName("ShadowCamera");
    camera->setCullMask(SceneManager::CULL_MASK);
    // Without this the camera would take over the cull mask of the camera above it in place of the
    // one just set.
    camera->setInheritanceMask(camera->getInheritanceMask() & ~osg::CullSettings::CULL_MASK);
    camera->setClearMask(GL_DEPTH_BUFFER_BIT);
    // The texture matrix is computed from the same projection, so OSG must not adjust the near and
    // far planes on its own.
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setViewport(0, 0, depth_tex_->getTextureWidth(), depth_tex_->getTextureHeight());

    osg::StateSet* state = camera->getOrCreateStateSet();
    const unsigned override_on = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;
    // An empty program means fixed-function drawing, and the override lets it win over the
    // casters' own shaders, whose colour work a depth-only pass does not need.
    state->setAttributeAndModes(new osg::Program, override_on);
    polygon_offset_->setFactor(*p.get<float>("client.shadows.polygon_offset_factor"));
    polygon_offset_->setUnits(*p.get<float>("client.shadows.polygon_offset_units"));
    state->setAttributeAndModes(polygon_offset_.get(), override_on);
    state->setAttributeAndModes(new osg::CullFace(osg::CullFace::FRONT), override_on);

    // The map has to be complete before the main scene samples it in the same frame.
    camera->setRenderOrder(osg::Camera::PRE_RENDER, 0);
    camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    camera->attach(osg::Camera::DEPTH_BUFFER, depth_tex_.get());
    // A depth-only target: no colour buffer to draw to or read from.
    camera->setDrawBuffer(GL_NONE);
    camera->setReadBuffer(GL_NONE);

    if (osg::Group* root = SceneManager::instance().getRootNode())
        root->addChild(camera);
    // Has to be child 0: readOrientation takes child 1, the test quad, away again and checks that
    // the casters remain.
    camera->addChild(blocker_.get());

    // The orientation of the frame buffer object's image is found once; a
    // camera rebuilt after that (the debug view) needs no calibration quad,
    // which nothing would take away again.
    if (state_ == UPRIGHT || state_ == UPSIDE_DOWN)
        return;
    state_ = WAITING_FOR_TEXTURE;
    const float h = static_cast<float>(depth_tex_->getTextureWidth()) * 0.5f;
    // The camera still has identity matrices, so the quad reaches far past the clip volume and
    // fills everything below y = 0. Its depth is (-0.5 + 1) / 2 = 0.25. The corners run clockwise,
    // which makes it a back face; in the opposite order the front-face culling set above would
    // remove it.
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    corners->push_back(osg::Vec3(h, 0.0f, -0.5f));
    corners->push_back(osg::Vec3(h, -h, -0.5f));
    corners->push_back(osg::Vec3(-h, -h, -0.5f));
    corners->push_back(osg::Vec3(-h, 0.0f, -0.5f));
    osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
    quad->setVertexArray(corners.get());
    quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("ShadowOrientationQuad");
    geode->addDrawable(quad.get());
    camera->addChild(geode.get());
    blocker_->setNodeMask(CASTERS_TESTING);
}

void Shadow::update(osg::Node*, osg::NodeVisitor*)
{
    if (!update_)
        return;
    switch (state_)
    {
    case WAITING_FOR_TEXTURE:
        // OSG creates the texture object when the texture is first used for drawing. The step to
        // the next state puts the read-back off until another update.
        if (depth_tex_->getTextureObject(SceneManager::instance().getContextId()))
            state_ = TESTING_ORIENTATION;
        return;
    case TESTING_ORIENTATION:
        readOrientation();
        return;
    default:
        updateCamera();
    }
}

void Shadow::readOrientation()
{
    osg::Texture::TextureObject* object =
        depth_tex_->getTextureObject(SceneManager::instance().getContextId());
    OMBREL_ASSERT(object);
    if (!object)
        return;
    const int width = depth_tex_->getTextureWidth();
    const int height = depth_tex_->getTextureHeight();
    // One float per texel: a map of 2048 by 2048 takes 16 MiB here. This happens only while the
    // orientation is unknown.
    std::vector<float> depth(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    // OSG tracks bindings itself and skips those it believes to be in place, so the binding it
    // left must be restored. These calls need the GL context to be current during the update
    // traversal.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, object->id());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // The quad covers the lower half of an upright image: its first texel
    // holds the quad's depth 0.25, an upside-down image's the cleared 1.0.
    state_ = depth[0] > 0.5f ? UPSIDE_DOWN : UPRIGHT;
    s_log << Log::debugClass('r') << "Shadow: the depth image is "
          << (state_ == UPRIGHT ? "upright" : "upside down") << "\n";

    OMBREL_ASSERT(shadow_camera_node_->getNumChildren() == 2);
    if (shadow_camera_node_->getNumChildren() == 2)
        shadow_camera_node_->removeChild(1);
    OMBREL_ASSERT(shadow_camera_node_->getChild(0) == blocker_.get());
    blocker_->setNodeMask(NODE_MASK_VISIBLE);
}

void Shadow::updateCamera()
{
    GlobalParameters& p = GlobalParameters::instance();
    polygon_offset_->setFactor(*p.get<float>("client.shadows.polygon_offset_factor"));
    polygon_offset_->setUnits(*p.get<float>("client.shadows.polygon_offset_units"));

    const Camera& camera = SceneManager::instance().getCamera();
    // The search reads the children's bounds, not the group's mask, so it still finds casters
    // after an earlier update hid the group.
    casters_in_range_ = findCastersInRange(*blocker_, computeCasterVolume(camera.getFrustum(), light_dir_),
                                           camera.getPosition());
    if (casters_in_range_.empty())
    {
        blocker_->setNodeMask(NODE_MASK_INVISIBLE);
        return;
    }
    blocker_->setNodeMask(NODE_MASK_VISIBLE);

    osg::Matrixd view;
    osg::Matrixd projection;
    // When nothing can be fitted, the light's camera and the uniform both keep their last matrices
    // and so still agree with each other.
    if (!fitLightFrustum(camera.getTransform(), camera.getNear(), camera.getFar(), light_dir_,
                         casters_in_range_, view, projection))
        return;
    shadow_camera_node_->setViewMatrix(view);
    // The flip applies only to drawing, where it cancels the upside-down image. The texture matrix
    // below uses the projection without it, because the stored image is then upright.
    shadow_camera_node_->setProjectionMatrix(
        state_ == UPSIDE_DOWN ? projection * osg::Matrixd::scale(1, -1, 1) : projection);
    // The eye-to-world matrix of the frame being drawn comes from the scene
    // camera, which the scene manager set before this traversal; the GL
    // model-view matrix at this point belongs to whatever was drawn last.
    world_to_texture_ =
        view * projection * osg::Matrixd::translate(1, 1, 1) * osg::Matrixd::scale(0.5, 0.5, 0.5);
    // The translate and scale at the end of world_to_texture_ turn the clip range -1..1 into the
    // texture range 0..1: -1 gives 0 and 0.5 gives 0.75.
    texture_matrix_->set(osg::Matrixf(textureMatrixFor(toOsgMatrix(camera.getTransform()))));
}

// Returns the space from which a caster can throw a shadow into the view up to RANGE, as planes
// whose normals point outward. It is the view frustum extended against the light. Faces turned
// toward the light are dropped, and the edges between dropped and kept faces are swept along the
// light instead. For a level camera with light straight down, the top plane goes and its four
// edges become upright walls, leaving the volume open above.
std::vector<Plane> Shadow::computeCasterVolume(const Frustum& frustum, const Vector& light)
{
    const Plane* planes = frustum.getPlanes();
    const Vector* rays = frustum.getCornerDirections();
    const Vector& eye = frustum.getEyePosition();
    const float near_plane = frustum.getNear();

    std::vector<Plane> out;
    bool away[6];
    for (unsigned i = 0; i < 6; ++i)
    {
        away[i] = dot(planes[i].normal_, light) >= 0.0f;
        if (!away[i])
            continue;
        Plane plane = normalised(planes[i]);
        // Moves the plane from the far distance in to RANGE. The shift is in world units, so the
        // plane has to be normalised first.
        if (i == FAR_PLANE)
            plane.d_ += frustum.getFar() - RANGE;
        out.push_back(plane);
    }

    // Rays 0 and 2 belong to opposite corners, so their sum runs through the middle of the
    // frustum. The point lies at twice the near distance and serves to tell inside from outside.
    const Vector inner = eye + (rays[0] + rays[2]) * near_plane;
    for (const auto& edge : EDGES)
    {
        const unsigned p = edge[0];
        const unsigned q = edge[1];
        // Two kept faces already bound the volume at their edge, and two dropped ones leave
        // nothing to bound; only an edge between the two kinds forms the outline seen from the
        // light.
        if (away[p] == away[q])
            continue;
        Vector direction;
        Vector point;
        if (q == FAR_PLANE)
        {
            direction = cross(planes[p].normal_, planes[FAR_PLANE].normal_);
            // Taken at RANGE and not at the real far distance, to match the far plane moved above.
            point = eye + rays[SIDE_RAYS[p - 1][0]] * RANGE;
        }
        else if (p == NEAR_PLANE)
        {
            direction = cross(planes[NEAR_PLANE].normal_, planes[q].normal_);
            point = eye + rays[SIDE_RAYS[q - 1][0]] * near_plane;
        }
        else
        {
            direction = rays[sharedRay(p, q)];
            point = eye + direction * RANGE;
        }
        // At right angles to both the edge and the light, so the face contains the edge and runs
        // along the light. The sign depends on the edge's direction and is put right below, so
        // that the inner point lies behind the plane.
        Vector normal = cross(light, direction);
        // An edge along the light sweeps no face.
        if (normal.normalizeChecked() < 1e-6f)
            continue;
        if (dot(normal, inner - point) > 0.0f)
            normal = -normal;
        out.emplace_back(point, normal);
    }
    return out;
}

std::vector<osg::Node*> Shadow::findCastersInRange(const osg::Group& casters,
                                                   const std::vector<Plane>& volume, const Vector& viewer)
{
    std::vector<osg::Node*> found;
    for (unsigned i = 0; i < casters.getNumChildren(); ++i)
    {
        osg::Node* child = const_cast<osg::Node*>(casters.getChild(i));
        auto* blocker_node = dynamic_cast<osg::MatrixTransform*>(child);
        OMBREL_ASSERT(blocker_node);
        if (!blocker_node)
            continue;
        const osg::BoundingSphere& bound = blocker_node->getBound();
        if (!bound.valid())
            continue;
        const Vector centre(bound.center().x(), bound.center().y(), bound.center().z());
        // A sphere is rejected only when it lies wholly outside one plane. One near a corner of
        // the volume may pass without touching it, which costs some map area but loses no shadow.
        const bool touches = std::all_of(volume.begin(), volume.end(), [&](const Plane& plane) {
            return plane.getDistance(centre) <= bound.radius();
        });
        if (!touches)
            continue;
        // The distance is measured to the node's origin, not to the centre of its bound, and a
        // caster exactly at RANGE is left out.
        const osg::Vec3d origin = blocker_node->getMatrix().getTrans();
        const Vector offset = Vector(origin.x(), origin.y(), origin.z()) - viewer;
        if (offset.length() < RANGE)
            found.push_back(blocker_node);
    }
    return found;
}

// Builds a perspective view whose axis is at right angles to the light, so that casters near the
// viewer get more texels than distant ones. The outputs are written only on success.
bool Shadow::fitLightFrustum(const Matrix& camera, float near_plane, float far_plane, const Vector& light,
                             const std::vector<osg::Node*>& casters, osg::Matrixd& view,
                             osg::Matrixd& projection)
{
    std::vector<osg::BoundingSphere> spheres;
    for (osg::Node* caster : casters)
        if (caster && caster->getBound().valid())
            spheres.push_back(caster->getBound());
    if (spheres.empty())
        return false;

    osg::Vec3d l = toVec3d(light);
    l.normalize();
    const osg::Vec3d view_dir = -toVec3d(camera.getZ());
    const osg::Vec3d c = toVec3d(camera.getTranslation());
    const double cos_g = view_dir * l;
    // Rounding can carry the cosine slightly past 1; fabs keeps the square root from becoming NaN.
    const double sin_g = std::sqrt(std::fabs(1.0 - cos_g * cos_g));
    const bool along_light = sin_g < 0.0001;
    // When the viewer looks along the light or straight against it, the cross product of the two
    // vanishes and cannot be normalised, so the camera's Y axis stands in.
    osg::Vec3d x = along_light ? l ^ toVec3d(camera.getY()) : l ^ view_dir;
    x.normalize();
    // This axis points back toward the viewer's side, at right angles to the light. Together with
    // x and -l it forms the axes of the light's view.
    const osg::Vec3d light_view_z = x ^ (-l);
    OMBREL_ASSERT(view_dir * light_view_z < 0.0001);

    double y_min = DBL_MAX;
    double y_max = -DBL_MAX;
    double z_min = DBL_MAX;
    double z_max = -DBL_MAX;
    const double root3 = std::sqrt(3.0);
    for (const osg::BoundingSphere& sphere : spheres)
    {
        const osg::Vec3d m = sphere.center();
        // The fit below uses the corners of a cube around each sphere, and these lie root 3 radii
        // from the centre: for radius 2, the corner (2, 2, 2) is 3.46 away. A margin of one radius
        // would let corners fall in front of the near plane.
        const double e = root3 * sphere.radius();
        y_min = std::min(y_min, m * (-l) - e);
        y_max = std::max(y_max, m * (-l) + e);
        z_min = std::min(z_min, m * light_view_z - e);
        z_max = std::max(z_max, m * light_view_z + e);
    }

    // A greater n means weaker perspective. With a near plane of 1 and near * RANGE equal to 100,
    // light across the view gives 1 + 10 = 11, and a sine of 0.5 gives 22. Close to the light's
    // direction the quotient would grow without bound, so the far distance is used.
    const double n = along_light ? far_plane : (near_plane + std::sqrt(near_plane * RANGE)) / sin_g;
    const double f = n + (z_max - z_min);
    // Level with the viewer along x, halfway up the casters along the light, and n in front of the
    // foremost one, so that the near plane just touches its cube.
    const osg::Vec3d eye = x * (x * c) + (-l) * ((y_min + y_max) * 0.5) + light_view_z * (z_max + n);
    const osg::Matrixd v = osg::Matrixd::lookAt(eye, eye - light_view_z, -l);
    // A trial window from -1 to 1 at distance n, so a projected coordinate equals a position on
    // the near plane. The box of all projected corners can therefore serve directly as the bounds
    // of the final frustum.
    const osg::Matrixd vu = v * osg::Matrixd::frustum(-1.0, 1.0, -1.0, 1.0, n, f);

    osg::BoundingBoxd p_aabb;
    for (const osg::BoundingSphere& sphere : spheres)
    {
        const double r = sphere.radius();
        for (int corner = 0; corner < 8; ++corner)
        {
            const osg::Vec3d offset((corner & 1) ? r : -r, (corner & 2) ? r : -r, (corner & 4) ? r : -r);
            p_aabb.expandBy((osg::Vec3d(sphere.center()) + offset) * vu);
        }
    }
    OMBREL_ASSERT(p_aabb.zMin() >= -1.0 - 1e-6);
    // A caster of no size leaves nothing to fit a frustum to.
    if (!(p_aabb.xMax() > p_aabb.xMin() && p_aabb.yMax() > p_aabb.yMin()) || !p_aabb.valid())
        return false;
    view = v;
    // The quarter turn after the projection swaps the axes: y, which grows toward the light,
    // becomes -z. The side nearest the light thus gets the smallest depth, and the direction of
    // the perspective ends up as the image's y.
    projection = osg::Matrixd::frustum(p_aabb.xMin(), p_aabb.xMax(), p_aabb.yMin(), p_aabb.yMax(), n, f) *
                 osg::Matrixd::rotate(-1.5707963267948966, osg::Vec3d(1.0, 0.0, 0.0));
    return true;
}

void Shadow::toggleShadowDebug()
{
    debug_ = !debug_;
    if (debug_)
    {
        // The debug view takes both the texture and the camera from the members, so both are
        // rebuilt before it is shown; when switching off, the view goes first.
        createDepthTexture(false);
        createShadowCamera();
        showDebugView();
    }
    else
    {
        hideDebugView();
        createDepthTexture(true);
        createShadowCamera();
    }
}

void Shadow::showDebugView()
{
    OMBREL_ASSERT(!debug_camera_frustum_render_.get());
    osg::Group* root = SceneManager::instance().getRootNode();

    osg::ref_ptr<CameraGeode> frustum = new CameraGeode(shadow_camera_node_.get());
    frustum->setName("Depth tex debug camera");
    // Bin 2 is drawn after the default bin 0, so the frustum's outline comes after the ordinary
    // opaque scene.
    frustum->getOrCreateStateSet()->setRenderBinDetails(2, "RenderBin");
    debug_camera_frustum_render_ = frustum;

    debug_hud_camera_ = new osg::Camera;
    osg::Camera* hud = debug_hud_camera_.get();
    hud->setProjectionMatrix(osg::Matrixd::ortho2D(0, 100, 0, 100));
    hud->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    hud->setViewMatrix(osg::Matrixd::identity());
    // A square of 100 by 100 pixels, 50 from the window's left and lower edges. Only depth is
    // cleared, so the picture around it survives.
    hud->setViewport(50, 50, 100, 100);
    hud->setClearMask(GL_DEPTH_BUFFER_BIT);
    hud->setRenderOrder(osg::Camera::POST_RENDER, 0);

    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    const float xs[4] = {0, 100, 100, 0};
    const float ys[4] = {0, 0, 100, 100};
    for (int i = 0; i < 4; ++i)
    {
        corners->push_back(osg::Vec3(xs[i], ys[i], 0.0f));
        uv->push_back(osg::Vec2(xs[i] / 100.0f, ys[i] / 100.0f));
    }
    osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
    quad->setVertexArray(corners.get());
    quad->setTexCoordArray(0, uv.get());
    quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, depth_tex_.get(), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    hud->addChild(geode.get());

    if (root)
    {
        root->addChild(debug_camera_frustum_render_.get());
        root->addChild(hud);
    }
}

void Shadow::hideDebugView()
{
    OMBREL_ASSERT(debug_camera_frustum_render_.get());
    removeFromScene(debug_hud_camera_.get());
    removeFromScene(debug_camera_frustum_render_.get());
    // A count of 1 means that only the member still holds the node, so the assignments below free
    // it.
    OMBREL_ASSERT(!debug_hud_camera_ || debug_hud_camera_->referenceCount() == 1);
    OMBREL_ASSERT(!debug_camera_frustum_render_ || debug_camera_frustum_render_->referenceCount() == 1);
    debug_hud_camera_ = nullptr;
    debug_camera_frustum_render_ = nullptr;
}
