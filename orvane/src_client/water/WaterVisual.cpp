#include "water/WaterVisual.h"

#include <cmath>
#include <functional>

#include <osg/BlendFunc>
#include <osg/Camera>
#include <osg/FrontFace>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Plane>
#include <osg/Program>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "scene/Camera.h"
#include "scene/NonTraversingBlocker.h"
#include "scene/OsgConversions.h"
#include "scene/OsgNodeWrapper.h"
#include "scene/SceneManager.h"
#include "render/Shadow.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

namespace
{

const char* const TEXTURE_FOLDER = "data/textures/";
constexpr int REFLECTION_UNIT = 0;
constexpr int DUDV_UNIT = 1;
constexpr int NORMAL_UNIT = 2;

unsigned waterQuality()
{
    return *GlobalParameters::instance().get<unsigned>("client.graphics.water_quality");
}

osg::Texture2D* loadTexture(const std::string& name)
{
    try
    {
        Texture* texture = TextureManager::instance().getResource(TEXTURE_FOLDER + name, true);
        return texture ? texture->getOsgTexture() : nullptr;
    }
    catch (Exception& e)
    {
        // The water is still drawn, only without this texture's detail.
        s_log << Log::error << "WaterVisual: " << e.getMessage() << "\n";
        return nullptr;
    }
}

void removeFromParents(osg::Node* node)
{
    while (node && node->getNumParents() != 0)
        node->getParent(0)->removeChild(node);
}

// The reflection camera's cull callback: the water fits the shadow matrix
// of the reflected receivers before they are culled. The water takes the
// camera out of the scene before it goes.
class ReflectionCullCallback : public osg::NodeCallback
{
public:
    explicit ReflectionCullCallback(std::function<void()> before_cull) : before_cull_(std::move(before_cull))
    {}

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        before_cull_();
        traverse(node, visitor);
    }

private:
    std::function<void()> before_cull_;
};

} // namespace

WaterVisual::WaterVisual() : texture_matrix_(new osg::Uniform(osg::Uniform::FLOAT_MAT4, "proj_tex_mat"))
{
    texture_matrix_->set(osg::Matrixf());
    Console::instance().addFunctionWithoutArgs(
        "toggleReflections", [this] { toggleReflections(); }, handles_);
    reflections_ = waterQuality() == 2;
}

WaterVisual::~WaterVisual()
{
    removeFromParents(reflection_camera_.get());
    handles_.deregisterAll();
}

std::string WaterVisual::getType() const { return "WaterVisual"; }

void WaterVisual::setupNode()
{
    RigidBodyVisual::setupNode();
    osg::Group* model = getModelNode() ? getModelNode()->asGroup() : nullptr;
    if (!model)
        return;

    osg::ref_ptr<osg::Texture2D> dudv = loadTexture("water_dudv.dds");
    osg::ref_ptr<osg::Texture2D> normals = loadTexture("water_normals.dds");

    osg::Geode* geode = model->getNumChildren() ? model->getChild(0)->asGeode() : nullptr;
    OMBREL_ASSERT(geode);
    if (!geode)
        return;
    osg::Drawable* water_geometry = geode->getNumDrawables() ? geode->getDrawable(0) : nullptr;
    OMBREL_ASSERT(water_geometry);
    if (!water_geometry)
        return;
    // The loaded model shares its drawables and state sets with every other
    // copy of it (and state sets with other models); this water's settings
    // go to copies of its own.
    osg::ref_ptr<osg::Drawable> own =
        static_cast<osg::Drawable*>(water_geometry->clone(osg::CopyOp::SHALLOW_COPY));
    own->setStateSet(water_geometry->getStateSet()
                         ? new osg::StateSet(*water_geometry->getStateSet(), osg::CopyOp::SHALLOW_COPY)
                         : new osg::StateSet);
    geode->setDrawable(0, own.get());
    osg::StateSet* state = own->getStateSet();

    if (dudv)
        state->setTextureAttributeAndModes(DUDV_UNIT, dudv.get(), osg::StateAttribute::ON);
    if (normals)
        state->setTextureAttributeAndModes(NORMAL_UNIT, normals.get(), osg::StateAttribute::ON);

    if (waterQuality() != 0)
    {
        state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                                    osg::StateAttribute::ON);
        state->setRenderBinDetails(WATER_RENDER_BIN, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    }
    state->setAttribute(
        SceneManager::instance().getProgram("water", reflections_ ? "#define REFLECTIONS\n" : "").get());
    state->addUniform(new osg::Uniform("reflection_texture", REFLECTION_UNIT));
    state->addUniform(new osg::Uniform("dudv_texture", DUDV_UNIT));
    state->addUniform(new osg::Uniform("normal_texture", NORMAL_UNIT));
    state->addUniform(texture_matrix_.get());

    model->setUpdateCallback(this);

    if (!reflections_)
        return;
    createReflectionCamera();
    model->setNodeMask(WATER_NODE_MASK);
    state->setTextureAttributeAndModes(REFLECTION_UNIT, reflection_texture_.get(), osg::StateAttribute::ON);
}

void WaterVisual::createReflectionCamera()
{
    reflection_texture_ = new osg::Texture2D;
    reflection_texture_->setTextureSize(REFLECTION_SIZE, REFLECTION_SIZE);
    reflection_texture_->setInternalFormat(GL_RGBA);
    reflection_texture_->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    reflection_texture_->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    reflection_texture_->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_BORDER);
    reflection_texture_->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_BORDER);
    reflection_texture_->setBorderColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));

    reflection_camera_ = new osg::Camera;
    osg::Camera* camera = reflection_camera_.get();
    camera->setName("WaterReflectionCamera");
    camera->setClearColor(osg::Vec4(0.1f, 0.1f, 0.3f, 1.0f));
    camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setViewport(0, 0, REFLECTION_SIZE, REFLECTION_SIZE);
    // After the shadow's depth map (order 0), which the reflected receivers
    // read.
    camera->setRenderOrder(osg::Camera::PRE_RENDER, 1);
    camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    camera->attach(osg::Camera::COLOR_BUFFER, reflection_texture_.get());
    // A camera below the scene root takes its cull mask from the main camera
    // unless told otherwise.
    camera->setInheritanceMask(camera->getInheritanceMask() & ~osg::CullSettings::CULL_MASK);
    camera->setCullMask(0x1);
    // A mirrored view turns the winding of every triangle: with the front
    // faces clockwise the scene's back-face culling keeps the faces that
    // face the mirrored eye.
    camera->getOrCreateStateSet()->setAttribute(new osg::FrontFace(osg::FrontFace::CLOCKWISE),
                                                osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);

    // The groups below it are updated through the scene root already.
    camera->setUpdateCallback(new NonTraversingBlocker);

    // The receivers' shadow matrix goes from the scene camera's eye space
    // into the depth map; in the reflection their eye space is the mirrored
    // camera's, and the shadows would land beside the mirrored casters.
    reflection_shadow_matrix_ = new osg::Uniform(osg::Uniform::FLOAT_MAT4, "proj_texture_mat");
    reflection_shadow_matrix_->set(osg::Matrixf());
    camera->getOrCreateStateSet()->addUniform(reflection_shadow_matrix_.get(),
                                              osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    camera->setCullCallback(new ReflectionCullCallback([this] { updateReflectionShadow(); }));

    SceneManager& scene = SceneManager::instance();
    if (osg::Group* receivers = scene.getShadowReceiverGroup())
        camera->addChild(receivers);
    if (osg::Group* defaults = scene.getDefaultGroup())
        camera->addChild(defaults);
    if (osg::Group* root = scene.getRootNode())
        root->addChild(camera);
}

void WaterVisual::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    RigidBodyVisual::operator()(node, visitor);
    // A visual made below quality 2 has no camera to update, whatever its
    // flag says.
    if (reflections_ && reflection_camera_)
        updateReflection();
}

void WaterVisual::updateReflection()
{
    OsgNodeWrapper* wrapper = getOsgWrapper();
    auto* model = dynamic_cast<osg::MatrixTransform*>(getModelNode());
    if (!wrapper || !model)
        return;
    water_level_ = wrapper->getPosition().y_;
    const ::Camera& camera = SceneManager::instance().getCamera();
    Matrix projection;
    camera.getProjectionMatrix(projection);
    const osg::Matrixd view = reflectedView(camera.getTransform(), water_level_);
    const osg::Matrixd clipped = clipProjection(view, toOsgMatrix(projection), water_level_);
    reflection_camera_->setViewMatrix(view);
    reflection_camera_->setProjectionMatrix(clipped);
    texture_matrix_->set(osg::Matrixf(model->getMatrix() * view * clipped * osg::Matrixd::translate(1, 1, 1) *
                                      osg::Matrixd::scale(0.5, 0.5, 0.5)));
}

void WaterVisual::updateReflectionShadow()
{
    const auto* shadow = dynamic_cast<const Shadow*>(SceneManager::instance().getShadow());
    if (!shadow)
        return;
    reflection_shadow_matrix_->set(
        osg::Matrixf(shadow->textureMatrixFor(osg::Matrixd::inverse(reflection_camera_->getViewMatrix()))));
}

osg::Matrixd WaterVisual::reflectedView(const Matrix& camera, float level)
{
    const Vector c = camera.getTranslation();
    if (!(c.y_ > level))
    {
        Matrix view;
        camera.getOrthoInverse(view);
        return toOsgMatrix(view);
    }
    const Vector y = camera.getY();
    const Vector z = camera.getZ();
    const osg::Vec3d eye(c.x_, 2.0 * level - c.y_, c.z_);
    const osg::Vec3d centre = eye + osg::Vec3d(-z.x_, z.y_, -z.z_);
    return osg::Matrixd::lookAt(eye, centre, osg::Vec3d(y.x_, -y.y_, y.z_));
}

osg::Matrixd WaterVisual::clipProjection(const osg::Matrixd& view, const osg::Matrixd& projection,
                                         float level)
{
    osg::Plane plane(0.0, 1.0, 0.0, -level);
    plane.transform(view);
    const osg::Vec4d c = plane.asVec4();
    const osg::Matrixf p(projection);
    const auto sign = [](double v) { return v > 0.0 ? 1.0 : -1.0; };
    const osg::Vec4d q((sign(c.x()) + p(2, 0)) / p(0, 0), (sign(c.y()) + p(2, 1)) / p(1, 1), -1.0,
                       (1.0 + p(2, 2)) / p(3, 2));
    const double dot = c * q;
    // A plane through the eye: no near plane can lie on it.
    if (!(std::fabs(dot) > 1e-9))
        return projection;
    const osg::Vec4d scaled = c * (2.0 / dot);
    osg::Matrixd out(p);
    out(0, 2) = scaled.x();
    out(1, 2) = scaled.y();
    out(2, 2) = scaled.z() + 1.0;
    out(3, 2) = scaled.w();
    return out;
}

void WaterVisual::toggleReflections()
{
    if (waterQuality() != 2)
        return;
    if (!reflection_camera_)
    {
        // Made at a lower quality: there is no camera, program or texture
        // for reflections until the water is made again.
        s_log << Log::warning
              << "toggleReflections: this water was made without reflections; they come with "
                 "the next level.\n";
        return;
    }
    reflections_ = !reflections_;
    if (reflections_)
    {
        if (osg::Group* root = SceneManager::instance().getRootNode())
            root->addChild(reflection_camera_.get());
    }
    else
    {
        removeFromParents(reflection_camera_.get());
    }
}
