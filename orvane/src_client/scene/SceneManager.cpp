/*
 * Owns the viewer, the scene root and the objects hung below it, and renders one frame at a time
 * inside the caller's GL context. The constructor makes a viewer; initScene then builds groups,
 * light, shadow, HUD and fog, and render feeds the game camera to the viewer and draws.
 * releaseScene drops all of that, so resetViewer must be followed by initScene before nodes can be
 * inserted again. Sound, shadows and particles are reached through hooks that the use methods fill
 * in; a hook left empty is skipped. Most setters test their target, so calls without a scene do
 * nothing.
 */
#include "scene/SceneManager.h"
#include "render/LoweredSettings.h"

#include <algorithm>
#include <sstream>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <osg/BlendFunc>
#include <osg/AlphaFunc>
#include <osg/CullFace>
#include <osg/Fog>
#include <osg/LightSource>
#include <osg/MatrixTransform>
#include <osg/PolygonMode>
#include <osg/Program>
#include <osg/Projection>
#include <osg/State>
#include <osgDB/Registry>
#include <osgUtil/SceneView>
#include <osgUtil/Statistics>
#include <osgViewer/Renderer>
#include <osgViewer/Viewer>

#include "Assert.h"
#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "Scheduler.h"
#include "scene/DeleteNodeVisitor.h"
#include "effects/EffectManager.h"
#include "instancing/InstanceManager.h"
#include "scene/NodeMasks.h"
#include "scene/OsgConversions.h"
#include "effects/ParticleManager.h"
#include "models/ReaderWriterOvm.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneGraphUtils.h"
#include "render/SceneShadow.h"
#include "render/Shadow.h"
#include "render/ShaderProgramStore.h"
#include "render/SoftwareRendererSettings.h"
#include "sound/SoundManager.h"
#include "render/TextureManager.h"
#include "render/TextureUnits.h"
#include "profiler/Profiler.h"

namespace
{

// Start values for the shaders' fog uniforms in each new scene, valid until setFog is called.
const float DEFAULT_FOG_OFFSET = 10.0f;
const float DEFAULT_FOG_BETA = 0.001f;
// Bins are drawn in ascending order, so the HUD comes after whatever lies in lower bins.
const unsigned HUD_RENDER_BIN = 104;
// Every attribute group of OpenGL 1.x and 2.x.
const GLbitfield ALL_ATTRIBUTES = 0xfffff;
// Outlines leave most pixels untouched, so without clearing the colour buffer the previous frames
// would show through.
const unsigned WIREFRAME_CLEAR_MASK = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
// The most notify levels the scene graph library knows (DEBUG_FP).
const unsigned MAX_NOTIFY_LEVEL = osg::DEBUG_FP;

// Keeps the "elapsed_time" uniform at the viewer's reference time.
class ElapsedTimeCallback : public osg::UniformCallback
{
public:
    void operator()(osg::Uniform* uniform, osg::NodeVisitor* visitor) override
    {
        // Without a frame stamp there is no time to read, and the uniform keeps its last value.
        if (visitor && visitor->getFrameStamp())
            uniform->set(static_cast<float>(visitor->getFrameStamp()->getReferenceTime()));
    }
};

// Shows or hides the HUD root by "hud.enable", read on every update so that
// the console switch takes effect at once.
class HudEnableCallback : public osg::NodeCallback
{
public:
    // Keeps the pointer to the live parameter, not a copy of its value. The parameter must
    // therefore stay at its address as long as the callback exists.
    explicit HudEnableCallback(osg::Node* hud_root)
        : hud_root_(hud_root), enabled_(GlobalParameters::instance().get<bool>("hud.enable"))
    {}

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        // A node callback replaces the default descent, so without this call the update callbacks
        // below the node would not run.
        traverse(node, visitor);
        if (osg::ref_ptr<osg::Node> root = hud_root_.get())
            root->setNodeMask(*enabled_ ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE);
    }

private:
    // Observes without owning: once the HUD root is gone the pointer reads as null and the
    // callback does nothing to it.
    osg::observer_ptr<osg::Node> hud_root_;
    const bool* enabled_;
};

std::string executableFolder()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. An
    // empty result means the path is unknown. "/opt/game/client" gives "/opt/game".
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return std::string();
    const std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The processors the calling thread may run on; empty when unknown, which
// the viewer takes as every processor.
OpenThreads::Affinity currentThreadAffinity()
{
    OpenThreads::Affinity affinity;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0)
        return affinity;
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            affinity.add(cpu);
    return affinity;
}

// A stream prints 1.1 as "1.1", where std::to_string would give "1.100000".
std::string floatText(float value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// The program store receives a function instead of a state pointer: the viewer does not exist yet
// at this point, and resetViewer replaces it later.
SceneManager::SceneManager()
    : program_store_(std::make_unique<ShaderProgramStore>(
          ShaderProgramStore::hooksForState([this] { return getGlState(); }))),
      instance_manager_(std::make_unique<InstanceManager>())
{
    s_log << Log::debugClass('i') << "SceneManager constructor\n";
    Console& console = Console::instance();
    console.addFunctionWithoutArgs(
        "printOsgTree", [this] { printOsgTree(); }, fp_group_);
    console.addFunctionWithoutArgs(
        "reloadShaders", [this] { reloadShaders(); }, fp_group_);
    console.addFunction(
        "toggleProgramDebug", [this](const ConsoleArguments& args) { return toggleProgramDebug(args); },
        ConsoleCompletion(), fp_group_);

    const unsigned notify = *GlobalParameters::instance().get<unsigned>("client.log.osg_notify_level");
    // The setting is capped before the cast, so a large number cannot produce a value outside the
    // enumeration.
    osg::setNotifyLevel(static_cast<osg::NotifySeverity>(std::min(notify, MAX_NOTIFY_LEVEL)));

    createViewer();

    // Options already set on the registry are extended and not replaced, except for the option
    // string, which is overwritten below.
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osgDB::Options> options =
        registry->getOptions() ? registry->getOptions() : new osgDB::Options;
    options->setObjectCacheHint(static_cast<osgDB::Options::CacheHintOptions>(
        osgDB::Options::CACHE_NODES | osgDB::Options::CACHE_IMAGES | osgDB::Options::CACHE_HEIGHTFIELDS |
        osgDB::Options::CACHE_ARCHIVES | osgDB::Options::CACHE_OBJECTS));
    // Asks the DDS reader to flip images vertically while loading.
    options->setOptionString("dds_flip");
    registry->setOptions(options.get());
    registry->addReaderWriter(new ReaderWriterOvm);
    const std::string folder = executableFolder();
    // Placed in front, so data beside the executable is found before files of the same name in the
    // other search folders.
    if (!folder.empty())
        registry->getDataFilePathList().push_front(folder);

    // The hooks ask for state and anisotropy when called, so textures follow a viewer that was
    // made anew. They refer to this object.
    Texture::Hooks texture_hooks;
    texture_hooks.gl_state = [this] { return getGlState(); };
    texture_hooks.max_anisotropy = [this] { return getMaxAnisotropy(); };
    texture_hooks.blend_mipmap_levels = [] { return !SoftwareRendererSettings::fitted(); };
    TextureManager::instance().setHooks(texture_hooks);
}

SceneManager::~SceneManager()
{
    s_log << Log::debugClass('d') << "SceneManager destructor\n";
    releaseScene();
    // The console holds functions that capture this object and pointers to its members, so they
    // must be withdrawn before the members are destroyed.
    fp_group_.deregisterAll();
    viewer_ = nullptr;
    osg_camera_ = nullptr;
}

SceneManager& SceneManager::instance() { return SceneManagerSingleton::Instance(); }

// Read by Loki's longevity-ordered singletons, where objects with a smaller number are destroyed
// first.
unsigned GetLongevity(SceneManager*) { return 4; }

// Connects both directions: the sound manager learns of this scene, and render passes it the
// camera placement before each frame. Without this call render leaves the listener alone.
void SceneManager::useSoundManager()
{
    SoundManager& sound = SoundManager::instance();
    sound.setScene(this);
    hooks_.set_listener_matrix = [](const Matrix& camera) {
        SoundManager::instance().setListenerMatrix(camera);
    };
}

// initScene looks at this hook when it decides on shadows. Set later, it takes effect with the
// next scene.
void SceneManager::useShadows()
{
    hooks_.create_shadow = [](osg::Group* receivers) {
        return osg::ref_ptr<SceneShadow>(new Shadow(receivers));
    };
}

// Must come before initScene for the particles to be attached to the new root. The other two hooks
// are used by resetViewer and updateStatistics.
void SceneManager::useEffects()
{
    EffectManager::instance().setScene(this);
    EffectManager::installModelEffectFactory();
    hooks_.set_up_particles = [](osg::Group* root) { ParticleManager::instance().setUp(root); };
    hooks_.release_particles = [] { ParticleManager::instance().releaseSceneNodes(); };
    hooks_.num_particles = [] { return ParticleManager::instance().getNumParticles(); };
}

// Makes a viewer for the GL context that is already there; it opens no window of its own. The
// threading and affinity settings have to precede realize, which acts on them.
void SceneManager::createViewer()
{
    viewer_ = new osgViewer::Viewer;
    // Cull and draw happen inside render, on the main thread, in the SDL
    // window's context.
    viewer_->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    // A single-threaded viewer pins the thread that realizes it to the first
    // processor by default. A software renderer's threads, made later from
    // this thread (the window is opened again once the renderer is known),
    // would inherit that one processor and rasterize one after another
    // beside the game; the thread keeps the processors it was started with.
    viewer_->setUseConfigureAffinity(false);
    viewer_->setProcessorAffinity(currentThreadAffinity());
    viewer_->setUpViewerAsEmbeddedInWindow(0, 0, static_cast<int>(window_width_),
                                           static_cast<int>(window_height_));
    // Keys belong to the game; the viewer never ends itself.
    viewer_->setKeyEventSetsDone(0);
    viewer_->setQuitEventSetsDone(false);
    // The root is null on the first call and after releaseScene; initScene hands over the real
    // one.
    viewer_->setSceneData(root_.get());
    viewer_->realize();
    osg_camera_ = viewer_->getCamera();
    if (osg::State* state = getGlState())
        state->initializeExtensionProcs();
    // Capabilities belong to a context, so the stored answer is dropped and the next request
    // queries the new one.
    capabilities_.reset();
}

// Capabilities ------------------------------------------------------------

const GlCapabilities& SceneManager::getCapabilities()
{
    // Queried on first use and then kept. The returned reference is valid until createViewer
    // discards the object.
    if (!capabilities_)
    {
        osg::State* state = getGlState();
        if (!state)
            throw Exception("No graphics context to check the OpenGL capabilities in.");
        capabilities_ = std::make_unique<GlCapabilities>(GlCapabilities::query(*state));
    }
    return *capabilities_;
}

void SceneManager::checkGlCapabilities(bool verbose) { checkGlCapabilities(getCapabilities(), verbose); }

// Takes the capabilities as an argument, so the decisions here need no GL context. A missing
// vertex buffer extension ends the program; other shortcomings only lower settings.
void SceneManager::checkGlCapabilities(const GlCapabilities& caps, bool verbose)
{
    if (!caps.has("GL_ARB_vertex_buffer_object"))
        throw Exception("Either your graphics card or driver do not support the ARB ")
            << "Vertex Buffer Object Extension. The program cannot continue.";

    // Starts from true on each call and the tests below can only clear it, so the result does not
    // depend on an earlier check.
    shaders_enabled_ = true;
    if (caps.max_texture_image_units < 6)
    {
        s_log << Log::warning << "Your graphics card or driver supports only less than 6 texture units.\n";
        shaders_enabled_ = false;
    }

    const float model = caps.getShaderModel();
    if (model < 2.0f)
    {
        s_log << Log::warning << "Shader Model 2.0 is required for best visual quality, but only "
              << (model == 0.0f ? std::string("1.0 or lower") : floatText(model)) << " is supported.\n";
        shaders_enabled_ = false;
    }

    // A text that cannot be read (no number, or a driver that leaves out the
    // ".") counts as no version instead of ending the start-up.
    unsigned major = 0;
    unsigned minor = 0;
    const bool readable = GlCapabilities::parseGlslVersion(caps.glsl_version, major, minor);
    // The minor number matters only up to major version 1: 1.05 fails, 1.20 passes, and 4.0 passes
    // on its major number alone.
    if (!readable || (major <= 1 && minor < 10))
    {
        s_log << Log::warning << "GLSL version 1.10 is required for optimal visual quality, but only "
              << major << "." << minor << " is present.\n";
        shaders_enabled_ = false;
    }

    GlobalParameters& p = GlobalParameters::instance();
    // Lowered for this run only; the user settings file keeps the player's
    // choice (see LoweredSettings).
    if (!shaders_enabled_)
    {
        lowered_settings::lower<bool>("client.shadows.enabled", false);
        lowered_settings::lower<unsigned>("client.graphics.shader_quality", 0);
    }

    // Shadows need this extension too, so GL_ARB_shadow is asked for only when it is present.
    // Water quality is capped at 1, which leaves a player's 0 as it is.
    if (!caps.has("GL_EXT_framebuffer_object"))
    {
        if (verbose)
            s_log << Log::warning << "EXT Framebuffer Object Extension is not supported. "
                  << "Disabling shadows and high quality water.\n";
        lowered_settings::lower<bool>("client.shadows.enabled", false);
        if (*p.get<unsigned>("client.graphics.water_quality") > 1)
            lowered_settings::lower<unsigned>("client.graphics.water_quality", 1);
    }
    else if (!caps.has("GL_ARB_shadow"))
    {
        if (verbose)
            s_log << Log::warning << "ARB Shadow Extension is not supported. Disabling shadows.\n";
        lowered_settings::lower<bool>("client.shadows.enabled", false);
    }

    // Said once, at the start-up check; each game's scene checks again quietly.
    if (!caps.has("GL_ARB_imaging") && verbose)
        s_log << Log::warning << "Your driver doesn't support the GL_ARB_imaging extension. "
              << "Prepare for visual artifacts.\n";
}

float SceneManager::getShaderModel() { return getCapabilities().getShaderModel(); }

float SceneManager::getMaxAnisotropy() { return getCapabilities().getMaxAnisotropy(); }

// Scene -------------------------------------------------------------------

void SceneManager::initScene()
{
    // Has to run before the shadow setting is read further down, because it may lower that setting
    // for this context.
    checkGlCapabilities(false);

    root_ = new osg::Group;
    root_->setName("RootNode");
    osg::StateSet* state = root_->getOrCreateStateSet();
    state->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);
    viewer_->setSceneData(root_.get());

    // render supplies the complete projection; computed planes would replace the near and far
    // limits of the game camera.
    osg_camera_->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    osg_camera_->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING);
    // Two similar names: the one cleared here is the inheritance bit, and CULL_MASK in the next
    // line is the set of node mask bits. With the bit left set, an inherited mask could replace
    // the camera's own.
    osg_camera_->setInheritanceMask(osg_camera_->getInheritanceMask() & ~osg::CullSettings::CULL_MASK);
    osg_camera_->setCullMask(CULL_MASK);

    // These uniforms carry texture unit numbers. Set at the root, they serve the samplers of the
    // shader programs below it.
    state->addUniform(new osg::Uniform("base_texture", BASE_TEXTURE_UNIT), osg::StateAttribute::ON);
    state->addUniform(new osg::Uniform("light_texture", LIGHT_TEXTURE_UNIT), osg::StateAttribute::ON);
    state->addUniform(new osg::Uniform("shadow_texture", SHADOW_TEXTURE_UNIT), osg::StateAttribute::ON);
    state->addUniform(new osg::Uniform("emissive_texture", EMISSIVE_TEXTURE_UNIT), osg::StateAttribute::ON);
    camera_pos_uniform_ = new osg::Uniform("camera_pos", osg::Vec3f(0.0f, 0.0f, 0.0f));
    state->addUniform(camera_pos_uniform_.get(), osg::StateAttribute::ON);
    // Not kept as a member, unlike the camera position, because its callback updates it without
    // help from render.
    osg::ref_ptr<osg::Uniform> elapsed = new osg::Uniform("elapsed_time", 0.0f);
    elapsed->setUpdateCallback(new ElapsedTimeCallback);
    state->addUniform(elapsed.get(), osg::StateAttribute::ON);

    default_group_ = new osg::Group;
    default_group_->setName("DefaultGroup");
    root_->addChild(default_group_.get());
    shadow_receiver_group_ = new osg::Group;
    shadow_receiver_group_->setName("ShadowReceiverGroup");
    root_->addChild(shadow_receiver_group_.get());

    // Decided once per scene: a later change of the setting shows only after the next initScene. A
    // null shadow makes insertNode ignore the shadow flags.
    shadow_ = nullptr;
    if (*GlobalParameters::instance().get<bool>("client.shadows.enabled") && hooks_.create_shadow)
        shadow_ = hooks_.create_shadow(shadow_receiver_group_.get());

    light_ = new osg::Light(0);
    light_->setDiffuse(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    osg::ref_ptr<osg::LightSource> light_source = new osg::LightSource;
    light_source->setName("LightSource");
    light_source->setLight(light_.get());
    root_->addChild(light_source.get());
    // Lighting is the shaders' job.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Comes after the shadow and the light are created, because it passes the direction to both.
    setLightDirection(Vector(0.1f, -1.0f, 0.1f));

    buildHud();

    if (hooks_.set_up_particles)
        hooks_.set_up_particles(root_.get());

    fog_ = new osg::Fog;
    fog_offset_uniform_ = new osg::Uniform("fog_offset", DEFAULT_FOG_OFFSET);
    fog_beta_uniform_ = new osg::Uniform("fog_beta", DEFAULT_FOG_BETA);
    // The attribute only carries the colour to the shaders; GL_FOG stays off.
    state->setAttribute(fog_.get());
    state->addUniform(fog_offset_uniform_.get(), osg::StateAttribute::ON);
    state->addUniform(fog_beta_uniform_.get(), osg::StateAttribute::ON);
}

// Fills left, right, bottom and top so that the unit square keeps its shape, is centred and fits
// the shorter side. A window of 1600 x 800 gives e = 0.5, hence -0.5 to 1.5 across and 0 to 1
// upwards; 600 x 1200 gives the same with the axes swapped. A zero size counts as 1 to avoid
// dividing by zero.
void SceneManager::getHudProjection(unsigned width, unsigned height, double box[4])
{
    const double w = width == 0 ? 1.0 : width;
    const double h = height == 0 ? 1.0 : height;
    if (w > h)
    {
        const double e = (w / h - 1.0) / 2.0;
        box[0] = -e;
        box[1] = 1.0 + e;
        box[2] = 0.0;
        box[3] = 1.0;
    }
    else
    {
        const double e = (h / w - 1.0) / 2.0;
        box[0] = 0.0;
        box[1] = 1.0;
        box[2] = -e;
        box[3] = 1.0 + e;
    }
}

void SceneManager::buildHud()
{
    hud_root_ = new osg::MatrixTransform;
    hud_root_->setName("HUD root");
    // An absolute frame ignores the view matrix, so the HUD stays put when the camera moves.
    hud_root_->setReferenceFrame(osg::Transform::ABSOLUTE_RF);

    hud_projection_ = new osg::Projection;
    hud_projection_->setName("HUD projection");
    if (window_size_set_)
    {
        // A scene built after the window got its size (every game after the
        // first) would otherwise squeeze the HUD until the next resize.
        double box[4];
        getHudProjection(window_width_, window_height_, box);
        hud_projection_->setMatrix(osg::Matrix::ortho2D(box[0], box[1], box[2], box[3]));
    }
    else
        hud_projection_->setMatrix(osg::Matrix::ortho2D(0.0, 0.5, 0.0, 1.0));
    hud_projection_->addChild(hud_root_.get());

    osg::StateSet* state = hud_projection_->getOrCreateStateSet();
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setAttribute(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    // Drops fully transparent pixels; the rest are blended over the scene by their alpha.
    state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.0f), osg::StateAttribute::ON);
    // The scene's depth values are still in the buffer when the HUD is drawn and would hide parts
    // of it.
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setRenderBinDetails(HUD_RENDER_BIN, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);

    // The callback sits on the projection, the parent of the node it switches, so its own run does
    // not depend on whether the HUD root is hidden.
    hud_projection_->setUpdateCallback(new HudEnableCallback(hud_root_.get()));
    root_->addChild(hud_projection_.get());
}

void SceneManager::setWindowSize(unsigned width, unsigned height)
{
    // The size is stored even when no scene exists, because createViewer and buildHud read it
    // later.
    window_width_ = width;
    window_height_ = height;
    window_size_set_ = true;
    double box[4];
    getHudProjection(width, height, box);
    if (width <= height)
        s_log << Log::warning << "Current aspect ratio not properly supported\n";
    // Null before the first initScene and after releaseScene; buildHud then uses the stored size.
    if (hud_projection_)
        hud_projection_->setMatrix(osg::Matrix::ortho2D(box[0], box[1], box[2], box[3]));

    camera_.setViewport(width, height);
    if (osg_camera_)
    {
        if (auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(osg_camera_->getGraphicsContext()))
            window->resized(0, 0, static_cast<int>(width), static_cast<int>(height));
        osg_camera_->setViewport(0, 0, width, height);
    }
    // Fired last, so that whoever reacts finds the new size in the camera, the viewer and
    // getWindowSize.
    fireEvent(0);
}

void SceneManager::getWindowSize(unsigned& width, unsigned& height) const
{
    width = window_width_;
    height = window_height_;
}

// Removes queued nodes at a moment when no traversal is under way. Each entry gets its own visit
// from the root, so the cost grows with both queue and scene. Without a scene the entries are
// simply discarded.
void SceneManager::processRemovalQueue()
{
    for (osg::Node* node : nodes_to_remove_)
    {
        if (!root_)
            break;
        DeleteNodeVisitor remove(node);
        root_->accept(remove);
    }
    nodes_to_remove_.clear();
}

void SceneManager::render()
{
    // Nodes queued since the last frame go before anything is drawn. The second call after the
    // frame takes those queued by callbacks during it.
    processRemovalQueue();
    profiler::ProfileScope scope("SceneManager::render");

    if (hooks_.set_listener_matrix)
        hooks_.set_listener_matrix(camera_.getTransform());

    camera_.applyModelview();
    Matrix projection;
    camera_.getProjectionMatrix(projection);
    Matrix view;
    // The camera's transform places it in the world; the view matrix is the inverse, from world to
    // camera.
    camera_.getTransform().getOrthoInverse(view);
    osg_camera_->setProjectionMatrix(toOsgMatrix(projection));
    osg_camera_->setViewMatrix(toOsgMatrix(view));

    const Vector position = camera_.getPosition();
    if (camera_pos_uniform_)
        camera_pos_uniform_->set(osg::Vec3f(position.x_, position.y_, position.z_));

    // Saves the caller's GL state from what the viewer changes. The attributes are pushed before
    // the matrix mode is touched, so the matching pop at the end also brings back the caller's
    // matrix mode.
    glPushAttrib(ALL_ATTRIBUTES);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();

    // The lookup happens once, but the value is read through the pointer each frame, so changes of
    // the time scale take effect at once.
    static const float* const time_scale = GlobalParameters::instance().get<float>("physics.time_scale");
    // Advances the scene's clock by the scaled frame time: at 10.0 s, a frame of 0.02 s at scale
    // 0.5 leads to 10.01 s, so scene animation slows with the physics. While render_all is off no
    // frame is run, and this clock stands still.
    const double simulation_time =
        viewer_->getFrameStamp()->getSimulationTime() +
        static_cast<double>(Scheduler::instance().getLastFrameTime() * *time_scale);

    if (!render_all_registered_)
    {
        Console::instance().addVariable("render_all", &render_all_, fp_group_);
        render_all_registered_ = true;
    }
    if (render_all_)
    {
        profiler::ProfileScope frame_scope("render_osg_frame");
        viewer_->frame(simulation_time);
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    // The GUI drawn next, and a viewer made after a reset (which knows
    // nothing of this one's arrays), start from a clean client state.
    resetClientState();

    processRemovalQueue();
    updateStatistics();
}

void SceneManager::resetClientState()
{
    // Through the scene graph's own state, so that its record of what is
    // enabled stays true and it enables its arrays again next frame.
    osg::State* state = getGlState();
    // Before a frame has been drawn the state may have no vertex array record, and there is
    // nothing to reset.
    if (!state || !state->getCurrentVertexArrayState())
        return;
    state->disableAllVertexArrays();
    state->disableTexCoordPointersAboveAndIncluding(0);
    // While a buffer is bound, GL takes array pointers as offsets into it, so code that passes
    // plain memory afterwards would read the wrong data.
    state->unbindVertexBufferObject();
    state->unbindElementBufferObject();
    state->setClientActiveTextureUnit(0);
}

// Reads the counts of the frame just drawn into members whose addresses the console holds.
// Registration waits for the first call.
unsigned SceneManager::updateStatistics()
{
    if (!statistics_registered_)
    {
        Console& console = Console::instance();
        console.addVariable("num_drawables", &num_drawables_, fp_group_);
        console.addVariable("num_triangles", &num_triangles_, fp_group_);
        console.addVariable("num_particles", &num_particles_, fp_group_);
        statistics_registered_ = true;
    }
    osgViewer::Renderer* renderer =
        osg_camera_ ? dynamic_cast<osgViewer::Renderer*>(osg_camera_->getRenderer()) : nullptr;
    // A single-threaded viewer culls and draws with its first scene view.
    osgUtil::SceneView* scene_view = renderer ? renderer->getSceneView(0) : nullptr;
    OMBREL_ASSERT(scene_view);
    // Without a scene view the members keep their previous numbers.
    if (!scene_view)
        return num_triangles_;
    osgUtil::Statistics stats;
    scene_view->getStats(stats);
    num_drawables_ = stats.numDrawables;
    unsigned primitives = 0;
    // Sums over all primitive modes in the map, so lines and points are counted along with
    // triangles.
    for (const auto& entry : stats.getPrimitiveCountMap())
        primitives += entry.second;
    num_triangles_ = primitives;
    num_particles_ = hooks_.num_particles ? hooks_.num_particles() : 0;
    return num_triangles_;
}

// Drops this object's references to the viewer and the scene. From here until createViewer has
// run, getGlState returns null and render must not be called, since it uses viewer and camera
// without a test.
void SceneManager::releaseScene()
{
    viewer_ = nullptr;
    fog_ = nullptr;
    fog_offset_uniform_ = nullptr;
    fog_beta_uniform_ = nullptr;
    camera_pos_uniform_ = nullptr;
    osg_camera_ = nullptr;
    root_ = nullptr;
    shadow_receiver_group_ = nullptr;
    light_ = nullptr;
    shadow_ = nullptr;
    default_group_ = nullptr;
    hud_root_ = nullptr;
    hud_projection_ = nullptr;
    instance_manager_->reset();
}

// The particle manager lets go of its scene nodes before the new viewer is made. The new viewer
// starts without a root, which initScene has to supply.
void SceneManager::resetViewer()
{
    releaseScene();
    if (hooks_.release_particles)
        hooks_.release_particles();
    createViewer();
}

// Access ------------------------------------------------------------------

osg::Group* SceneManager::getRootNode() { return root_.get(); }
// Null before initScene and after releaseScene, as are the other scene accessors here.
osg::Group* SceneManager::getDefaultGroup() { return default_group_.get(); }
osg::Group* SceneManager::getShadowReceiverGroup() { return shadow_receiver_group_.get(); }
osg::MatrixTransform* SceneManager::getHudRoot() { return hud_root_.get(); }
osg::Projection* SceneManager::getHudProjection() { return hud_projection_.get(); }
SceneShadow* SceneManager::getShadow() { return shadow_.get(); }
osg::Camera* SceneManager::getOsgCamera() { return osg_camera_.get(); }

// Null without a viewer or context. Callers in this class test for it, so they can run between two
// viewers.
osg::State* SceneManager::getGlState()
{
    if (!osg_camera_ || !osg_camera_->getGraphicsContext())
        return nullptr;
    return osg_camera_->getGraphicsContext()->getState();
}

// Zero is also the number of the first context, so the result does not tell whether a context
// exists.
unsigned SceneManager::getContextId()
{
    osg::State* state = getGlState();
    return state ? state->getContextID() : 0;
}

void SceneManager::insertNode(osg::Node* node)
{
    if (!node)
        return;
    unsigned flags = 0;
    if (node->getUserData())
    {
        // User data of another class trips the assertion; where that does not stop the program,
        // the node counts as one without flags.
        auto* user_data = dynamic_cast<RootNodeUserData*>(node->getUserData());
        OMBREL_ASSERT(dynamic_cast<RootNodeUserData*>(node->getUserData()));
        if (user_data)
            flags = user_data->flags_;
    }
    // A receiver goes to the shadow instead of the default group, while a caster is registered in
    // addition to its place. Flags 1 mean default group and caster, 2 receiver only, 3 receiver
    // and caster. Without a shadow, each of these lands in the default group.
    if (shadow_ && (flags & RootNodeUserData::RNUDF_RECEIVE_SHADOW))
        shadow_->addReceiver(node);
    else if (default_group_)
        default_group_->addChild(node);
    if (shadow_ && (flags & RootNodeUserData::RNUDF_CAST_SHADOW))
        shadow_->addCaster(node);
}

void SceneManager::addHudNode(osg::Node* node)
{
    if (hud_root_ && node)
        hud_root_->addChild(node);
}

// For callers that may be inside a traversal, where changing the child lists is not allowed. The
// node stays in the scene until processRemovalQueue runs at the start or end of render.
void SceneManager::removeNodeDeferred(osg::Node* node)
{
    if (node)
        nodes_to_remove_.push_back(node);
}

// Settings ----------------------------------------------------------------

void SceneManager::setLightDirection(const Vector& d)
{
    // The argument is the way the light travels, while GL wants the direction towards it, hence
    // the signs. A w of 0 makes it directional: (0.1, -1, 0.1) becomes (-0.1, 1, -0.1, 0), light
    // from above.
    if (light_)
        light_->setPosition(osg::Vec4(-d.x_, -d.y_, -d.z_, 0.0f));
    if (shadow_)
        shadow_->setLightDirection(d);
}

void SceneManager::setAmbient(float level)
{
    if (light_)
        light_->setAmbient(osg::Vec4(level, level, level, 1.0f));
}

// The red channel is enough, because setAmbient writes the same level to all three.
float SceneManager::getAmbient() const { return light_ ? light_->getAmbient().r() : 0.0f; }

// The values live in the scene's fog objects, so they are lost with the scene and must be set
// again after initScene.
void SceneManager::setFog(const Vector& colour, float offset, float beta)
{
    if (fog_)
        fog_->setColor(osg::Vec4(colour.x_, colour.y_, colour.z_, 1.0f));
    if (fog_offset_uniform_)
        fog_offset_uniform_->set(offset);
    if (fog_beta_uniform_)
        fog_beta_uniform_->set(beta);
}

// Lets the caller choose which buffers are cleared. The choice belongs to the current camera and
// does not carry over to a new viewer.
void SceneManager::setClearColor(const Vector& colour, unsigned clear_mask)
{
    if (!osg_camera_)
        return;
    osg_camera_->setClearColor(osg::Vec4(colour.x_, colour.y_, colour.z_, 1.0f));
    osg_camera_->setClearMask(clear_mask);
}

// The root's state set itself records the mode, so no separate flag is needed and a new scene
// starts filled. After switching back, the attribute remains with FILL; the next call finds that
// and replaces it with a new LINE attribute.
void SceneManager::toggleWireframe()
{
    if (!root_)
        return;
    osg::StateSet* state = root_->getOrCreateStateSet();
    auto* mode = dynamic_cast<osg::PolygonMode*>(state->getAttribute(osg::StateAttribute::POLYGONMODE));
    if (mode && mode->getMode(osg::PolygonMode::FRONT_AND_BACK) == osg::PolygonMode::LINE)
    {
        mode->setMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL);
        return;
    }
    state->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE));
    if (osg_camera_)
        osg_camera_->setClearMask(WIREFRAME_CLEAR_MASK);
}

// Programs and utilities --------------------------------------------------

osg::ref_ptr<osg::Program> SceneManager::getProgram(const std::string& name, const std::string& defines,
                                                    bool* reused)
{
    return program_store_->getProgram(name, defines, reused);
}

void SceneManager::reloadShaders() { program_store_->reloadShaders(); }

std::string SceneManager::toggleProgramDebug(const std::vector<std::string>& args)
{
    return program_store_->toggleProgramDebug(args);
}

// A null start means the whole scene. With no scene loaded the root is null as well, and the
// result is empty.
std::vector<osg::Node*> SceneManager::findNodesByName(const std::string& name, osg::Node* root)
{
    return SceneGraphUtils::findNodesByName(name, root ? root : root_.get());
}

osg::Matrixd SceneManager::getWorldMatrix(osg::Node* node) { return SceneGraphUtils::getWorldMatrix(node); }

osg::MatrixTransform* SceneManager::insertLocalTransform(osg::Node* node)
{
    return SceneGraphUtils::insertLocalTransform(node);
}

// Falls back to the scene root in the same way; without a scene the log gets the single line for
// an empty node.
void SceneManager::printOsgTree(osg::Node* root) { SceneGraphUtils::printOsgTree(root ? root : root_.get()); }
