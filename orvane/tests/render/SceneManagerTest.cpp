/*
 * Checks the scene manager against a live GL context: what it lowers for a weak driver, how it
 * builds and drops the scene graph, where it puts nodes and what reaches the pixels. The tests
 * write settings into GlobalParameters, install hooks, call initScene and then look at the graph,
 * the root's uniforms, the log or the frame buffer. Manager, settings and console are reached
 * through instance(), so state can pass from one test to the next within a process. Settings and
 * hooks have to be in place before initScene, which builds the scene from them.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PolygonMode>
#include <osg/Projection>
#include <osgUtil/UpdateVisitor>

#include "Console.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "LogCapture.h"
#include "RegisteredFpGroup.h"
#include "SceneTestContext.h"
#include "ThrownMessage.h"
#include "render/GlCapabilities.h"
#include "scene/NodeMasks.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneManager.h"
#include "render/SceneShadow.h"
#include "render/ShaderProgramStore.h"
#include "render/TextureUnits.h"

namespace
{

// Files receivers below the group it was made with and remembers casters,
// as the shadow-map machinery does.
class FakeShadow : public SceneShadow
{
public:
    // Keeps a plain pointer, so the fake does not hold the receiver group alive; the scene that
    // owns the group has to outlive its use here.
    explicit FakeShadow(osg::Group* receivers) : receivers_(receivers) {}
    void addReceiver(osg::Node* node) override { receivers_->addChild(node); }
    void addCaster(osg::Node* node) override { casters_.push_back(node); }
    void removeCaster(osg::Node* node) override
    {
        // Drops every entry for the node, so a caster registered twice is gone after one call, and
        // an unknown node changes nothing.
        casters_.erase(std::remove(casters_.begin(), casters_.end(), node), casters_.end());
    }
    void setLightDirection(const Vector& direction) override { light_ = direction; }

    osg::Group* receivers_;
    // Plain pointers on purpose of counting: a caster listed here gains no reference, so a test
    // can still expect a reference count of 1 once the scene lets go of the node.
    std::vector<osg::Node*> casters_;
    Vector light_;
};

class SceneManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip leaves SetUp at once and keeps the test body from running, but GoogleTest still
        // calls TearDown.
        if (!sceneTestContext())
            GTEST_SKIP() << "no display: run under xvfb-run";
        setSceneTestParameters();
        // Made only once a context is known to exist. After a skip the pointer stays empty, and
        // the reset in TearDown does nothing.
        saved_clear_colour_ = std::make_unique<SavedClearColour>();
    }

    void TearDown() override
    {
        saved_clear_colour_.reset();
        forgetCachedFiles();
    }

    SceneManager& scene() { return SceneManager::instance(); }

    // A scene with the fake shadow when shadows are asked for.
    SceneManager& sceneWithShadows(bool shadows)
    {
        // Has to be written before initScene below, which decides by this setting whether the
        // scene gets a shadow.
        GlobalParameters::instance().set<bool>("client.shadows.enabled", shadows);
        SceneManager::Hooks hooks;
        hooks.create_shadow = [this](osg::Group* receivers) {
            // The fixture keeps a reference of its own beside the one it returns, so a test can
            // read what the fake was told without casting the manager's SceneShadow back.
            shadow_ = new FakeShadow(receivers);
            return osg::ref_ptr<SceneShadow>(shadow_.get());
        };
        scene().setHooks(hooks);
        scene().initScene();
        return scene();
    }

    // The baseline that passes the whole check without a warning. A test removes or changes single
    // entries, so whatever is lowered afterwards follows from that change.
    static GlCapabilities fullCapabilities()
    {
        GlCapabilities caps;
        caps.extensions = {"GL_ARB_vertex_buffer_object", "GL_EXT_framebuffer_object", "GL_ARB_shadow",
                           "GL_ARB_imaging", "GL_EXT_gpu_shader4"};
        caps.max_texture_image_units = 16;
        caps.glsl_version = "4.50";
        return caps;
    }

    // Filled by the create_shadow hook. It can still hold the fake of an earlier scene after a
    // scene without shadows was built, so a non-null value does not prove that the current scene
    // has a shadow.
    osg::ref_ptr<FakeShadow> shadow_;
    std::unique_ptr<SavedClearColour> saved_clear_colour_;
};

// Within rounding of the box's own arithmetic.
bool isOrtho(const osg::Matrixd& m, double left, double right, double bottom, double top)
{
    const osg::Matrixd expected = osg::Matrixd::ortho2D(left, right, bottom, top);
    // All sixteen elements are compared, so the depth range that ortho2D implies, -1 to 1, is part
    // of the check as well as the four edges.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::abs(m(i, j) - expected(i, j)) > 1e-9)
                return false;
    return true;
}

// A missing group counts as not holding the node, so the caller gets a failed expectation and not
// a crash.
bool hasChild(osg::Group* group, osg::Node* node) { return group && group->containsNode(node); }

osg::ref_ptr<osg::Node> modelNode(int flags)
{
    osg::ref_ptr<osg::MatrixTransform> node = new osg::MatrixTransform;
    if (flags >= 0)
    {
        auto* user_data = new RootNodeUserData;
        user_data->flags_ = static_cast<uint16_t>(flags);
        // The node takes a reference to the user data and frees it with itself, which is why the
        // plain new above needs no delete.
        node->setUserData(user_data);
    }
    return node;
}

// Shaders need three things together: at least 6 texture units, shader model 2.0 and GLSL 1.10. If
// one is lacking, shader quality drops to 0 and shadows go with it, while water quality stays.
// Missing framebuffer objects cost the shadows and cap water at 1, so 2 becomes 1 and 0 stays 0. A
// missing shadow extension costs the shadows alone, and missing imaging only brings a warning.
TEST_F(SceneManagerTest, CapabilityCheckLowersWhatTheDriverCannotServe)
{
    struct Case
    {
        const char* what;
        std::function<void(GlCapabilities&)> change;
        unsigned water_before;
        bool shaders;
        bool shadows;
        unsigned water_after;
        const char* logged; // empty: no warning expected
    };
    // GLSL versions compare as two whole numbers, not as a decimal: "1.2" is major 1, minor 2, and
    // falls below 1.10, while "2.0" passes by its major number. Text after the number is ignored,
    // as in "1.10 Mesa", and "1.00" is reported as 1.0. Text without a leading number reads as
    // 0.0.
    const Case cases[] = {
        {"a full driver", [](GlCapabilities&) {}, 2, true, true, 2, ""},
        {"4 texture units", [](GlCapabilities& c) { c.max_texture_image_units = 4; }, 2, false, false, 2,
         "Your graphics card or driver supports only less than 6 texture units.\n"},
        {"shader model 1.1",
         [](GlCapabilities& c) {
             // The entry for model 4.0 has to go before the vertex program can count; with both
             // present the higher model would win and nothing would be lowered.
             c.extensions.erase("GL_EXT_gpu_shader4");
             c.extensions.insert("GL_ARB_vertex_program");
         },
         2, false, false, 2,
         "Shader Model 2.0 is required for best visual quality, but only 1.1 is supported.\n"},
        {"no shader model", [](GlCapabilities& c) { c.extensions.erase("GL_EXT_gpu_shader4"); }, 2, false,
         false, 2, "but only 1.0 or lower is supported.\n"},
        {"GLSL 1.10 with a vendor word", [](GlCapabilities& c) { c.glsl_version = "1.10 Mesa"; }, 2, true,
         true, 2, ""},
        {"GLSL 1.00", [](GlCapabilities& c) { c.glsl_version = "1.00"; }, 2, false, false, 2,
         "GLSL version 1.10 is required for optimal visual quality, but only 1.0 is present.\n"},
        {"GLSL 1.2", [](GlCapabilities& c) { c.glsl_version = "1.2"; }, 2, false, false, 2,
         "but only 1.2 is present.\n"},
        {"GLSL 2.0", [](GlCapabilities& c) { c.glsl_version = "2.0"; }, 2, true, true, 2, ""},
        // A version text without "." is a major version alone, not a failed start.
        {"GLSL 4 without a dot", [](GlCapabilities& c) { c.glsl_version = "4"; }, 2, true, true, 2, ""},
        {"no GLSL version", [](GlCapabilities& c) { c.glsl_version = ""; }, 2, false, false, 2,
         "but only 0.0 is present.\n"},
        {"an unreadable GLSL version", [](GlCapabilities& c) { c.glsl_version = "unknown"; }, 2, false, false,
         2, "but only 0.0 is present.\n"},
        {"no framebuffer objects, water 2",
         [](GlCapabilities& c) { c.extensions.erase("GL_EXT_framebuffer_object"); }, 2, true, false, 1,
         "EXT Framebuffer Object Extension is not supported. Disabling shadows and high "
         "quality water.\n"},
        {"no framebuffer objects, water 0",
         [](GlCapabilities& c) { c.extensions.erase("GL_EXT_framebuffer_object"); }, 0, true, false, 0,
         "Disabling shadows"},
        {"no shadow extension", [](GlCapabilities& c) { c.extensions.erase("GL_ARB_shadow"); }, 2, true,
         false, 2, "ARB Shadow Extension is not supported. Disabling shadows.\n"},
        {"no imaging", [](GlCapabilities& c) { c.extensions.erase("GL_ARB_imaging"); }, 2, true, true, 2,
         "Your driver doesn't support the GL_ARB_imaging extension. Prepare for visual artifacts.\n"},
    };
    GlobalParameters& p = GlobalParameters::instance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The three settings are written anew for each case because the check overwrites them.
        // After "4 texture units", for example, shadows are off and shader quality is 0.
        p.set<bool>("client.shadows.enabled", true);
        p.set<unsigned>("client.graphics.shader_quality", 2);
        p.set<unsigned>("client.graphics.water_quality", c.water_before);
        // A fresh copy each time, so the extensions erased for one case do not stay missing in the
        // next.
        GlCapabilities caps = fullCapabilities();
        c.change(caps);
        LogCapture log;
        scene().checkGlCapabilities(caps, true);
        EXPECT_EQ(scene().areShadersEnabled(), c.shaders);
        EXPECT_EQ(*p.get<bool>("client.shadows.enabled"), c.shadows);
        EXPECT_EQ(*p.get<unsigned>("client.graphics.shader_quality"), c.shaders ? 2u : 0u);
        EXPECT_EQ(*p.get<unsigned>("client.graphics.water_quality"), c.water_after);
        // The expected text is searched as a part of the log, so a case may give only the end of a
        // message. An empty text turns the test around: no warning of any kind may appear.
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        else
            EXPECT_FALSE(log.contains("Warning")) << log.text();
    }
}

// The second argument decides only about the warnings, not about the lowering. Three extensions
// are taken away at once, among them GL_ARB_imaging, which has no setting to lower and could show
// up only as a warning. The vertex buffer extension stays, because the check throws without it.
TEST_F(SceneManagerTest, TheQuietCheckOfEachGameLowersTheSameButWarnsOfNothing)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<bool>("client.shadows.enabled", true);
    p.set<unsigned>("client.graphics.water_quality", 2);
    GlCapabilities caps = fullCapabilities();
    for (const char* extension : {"GL_ARB_imaging", "GL_ARB_shadow", "GL_EXT_framebuffer_object"})
        caps.extensions.erase(extension);
    LogCapture log;
    scene().checkGlCapabilities(caps, false);
    EXPECT_FALSE(*p.get<bool>("client.shadows.enabled"));
    EXPECT_EQ(*p.get<unsigned>("client.graphics.water_quality"), 1u);
    EXPECT_FALSE(log.contains("Warning")) << log.text();
}

// Unlike the other extensions tested here, this one has no setting that could be lowered in its
// place, so the check gives up with a message meant for the player.
TEST_F(SceneManagerTest, WithoutVertexBufferObjectsTheCheckThrows)
{
    GlCapabilities caps = fullCapabilities();
    caps.extensions.erase("GL_ARB_vertex_buffer_object");
    EXPECT_EQ(
        thrownMessage([&] { scene().checkGlCapabilities(caps, true); }),
        "Either your graphics card or driver do not support the ARB Vertex Buffer Object Extension. The "
        "program cannot continue.");
}

// The model follows from the extensions alone; texture units and GLSL version keep their defaults
// here. Further extensions beside the deciding one do not change the result, and an extension that
// belongs to no row gives 0.
TEST_F(SceneManagerTest, ShaderModelIsTheFirstRowWithASupportedExtension)
{
    const std::pair<std::vector<std::string>, float> cases[] = {
        {{"GL_EXT_gpu_shader4", "GL_ARB_vertex_shader"}, 4.0f},
        {{"GL_ATI_shader_texture_lod"}, 3.0f},
        {{"GL_ARB_fragment_shader", "GL_NV_register_combiners"}, 2.0f},
        {{"GL_ATI_text_fragment_shader"}, 1.4f},
        {{"GL_NV_texture_shader"}, 1.1f},
        {{"GL_ARB_vertex_buffer_object"}, 0.0f},
    };
    for (const auto& c : cases)
    {
        GlCapabilities caps;
        caps.extensions.insert(c.first.begin(), c.first.end());
        EXPECT_FLOAT_EQ(caps.getShaderModel(), c.second) << c.first.front();
    }
}

// No capabilities are passed in, so the values come from the driver that runs the test. They
// differ between machines, hence lower bounds and not exact numbers. An anisotropy of 1.0 is the
// value that means no anisotropic filtering.
TEST_F(SceneManagerTest, TheHeadlessDriverRunsShaders)
{
    scene().checkGlCapabilities(true);
    EXPECT_TRUE(scene().areShadersEnabled());
    EXPECT_GE(scene().getShaderModel(), 2.0f);
    EXPECT_GE(scene().getMaxAnisotropy(), 1.0f);
}

TEST_F(SceneManagerTest, ShippedSettingsBuildAScene)
{
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    // Stops the test here, since building a std::string from a null pointer below would be
    // undefined.
    ASSERT_NE(source, nullptr);
    GlobalParameters& p = GlobalParameters::instance();
    for (const char* file : {"/config_common.xml", "/config_client.xml"})
        ASSERT_TRUE(p.loadParameters(std::string(source) + file)) << file;
    // Hooks without a single function set: the scene has to come up with the shipped settings even
    // when nobody supplies a shadow or particles.
    scene().setHooks(SceneManager::Hooks());
    scene().initScene();
    EXPECT_NE(scene().getRootNode(), nullptr);
    EXPECT_EQ(p.get<std::vector<float>>("lod_class.default")->size(), 3u);
    Camera camera;
    EXPECT_LT(camera.getNear(), camera.getFar());
}

TEST_F(SceneManagerTest, SceneGraphHasItsGroupsUniformsAndHud)
{
    SceneManager& s = sceneWithShadows(false);
    osg::Group* root = s.getRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getName(), "RootNode");
    // The names are compared as a whole list, so an extra child, a missing one or another order
    // fails the test. With shadows off, the shadow adds no child of its own.
    std::vector<std::string> names;
    for (unsigned i = 0; i < root->getNumChildren(); ++i)
        names.push_back(root->getChild(i)->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"DefaultGroup", "ShadowReceiverGroup", "LightSource",
                                               "HUD projection"}));
    EXPECT_EQ(s.getShadow(), nullptr);
    for (const char* uniform : {"base_texture", "light_texture", "shadow_texture", "emissive_texture",
                                "camera_pos", "elapsed_time", "fog_offset", "fog_beta"})
        EXPECT_NE(root->getStateSet()->getUniform(uniform), nullptr) << uniform;
    // The shaders find each shared texture through these uniforms; they must
    // name the units the materials and the shadow bind.
    const std::pair<const char*, int> samplers[] = {{"base_texture", BASE_TEXTURE_UNIT},
                                                    {"light_texture", LIGHT_TEXTURE_UNIT},
                                                    {"shadow_texture", SHADOW_TEXTURE_UNIT},
                                                    {"emissive_texture", EMISSIVE_TEXTURE_UNIT}};
    for (const auto& [name, expected] : samplers)
    {
        // Starts at a value that is no texture unit. If get() fails and writes nothing, the result
        // cannot pass for unit 0.
        int unit = -1;
        root->getStateSet()->getUniform(name)->get(unit);
        EXPECT_EQ(unit, expected) << name;
    }

    osg::Projection* hud = s.getHudProjection();
    ASSERT_EQ(hud->getNumChildren(), 1u);
    EXPECT_EQ(hud->getChild(0), s.getHudRoot());
    // Render bins are drawn in rising order of their number, so a high number puts the HUD after
    // the scene. With the depth test off it is then painted over whatever is already there.
    EXPECT_EQ(hud->getStateSet()->getBinNumber(), 104);
    EXPECT_EQ(hud->getStateSet()->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    // The window size outlives a scene. If an earlier test in the same process has set one, the
    // HUD box follows that size and the starting box cannot be checked.
    if (!s.hasWindowSize())
    {
        EXPECT_TRUE(isOrtho(hud->getMatrix(), 0.0, 0.5, 0.0, 1.0));
    }

    // "hud.enable" hides the HUD root at the next update, without taking it
    // out of the graph.
    osg::ref_ptr<osgUtil::UpdateVisitor> update = new osgUtil::UpdateVisitor;
    // Writing the setting changes nothing by itself; the update traversal applies it. The second
    // traversal below also shows that the update is still reached while the HUD root is hidden,
    // otherwise the HUD could not come back.
    GlobalParameters::instance().set<bool>("hud.enable", false);
    root->accept(*update);
    EXPECT_EQ(s.getHudRoot()->getNodeMask(), NODE_MASK_INVISIBLE);
    GlobalParameters::instance().set<bool>("hud.enable", true);
    root->accept(*update);
    EXPECT_EQ(s.getHudRoot()->getNodeMask(), NODE_MASK_VISIBLE);
}

// The shorter side of the window spans 0 to 1 and the longer side gets the surplus in equal
// halves. For 800x600 the width is 4/3 of the height, the surplus is 1/3, and each side gets 1/6:
// left is -1/6 and right is 7/6. For 600x800 the same happens from bottom to top.
TEST_F(SceneManagerTest, WindowSizeCentresTheHudsUnitSquare)
{
    SceneManager& s = sceneWithShadows(false);
    RegisteredFpGroup observers;
    int events = 0;
    s.addObserver([&] { ++events; }, 0, observers);
    struct Case
    {
        unsigned width, height;
        double left, right, bottom, top;
        // True for the square and the upright window. The warning does not stop the resize: the
        // box, the camera and the observers follow all the same.
        bool warned;
    };
    const Case cases[] = {
        {800, 600, -1.0 / 6.0, 7.0 / 6.0, 0.0, 1.0, false},
        {600, 600, 0.0, 1.0, 0.0, 1.0, true},
        {600, 800, 0.0, 1.0, -1.0 / 6.0, 7.0 / 6.0, true},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        s.setWindowSize(c.width, c.height);
        EXPECT_TRUE(isOrtho(s.getHudProjection()->getMatrix(), c.left, c.right, c.bottom, c.top))
            << c.width << "x" << c.height;
        EXPECT_EQ(log.contains("Current aspect ratio not properly supported\n"), c.warned);
        unsigned w = 0, h = 0;
        s.getWindowSize(w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(s.getCamera().getWidth(), c.width);
    }
    // One event for each setWindowSize call, whether or not the aspect ratio was warned about.
    EXPECT_EQ(events, 3);
    // A scene built later keeps the window's HUD box instead of starting over.
    s.initScene();
    // The expected box is that of 600x800, the last case of the loop.
    EXPECT_TRUE(isOrtho(s.getHudProjection()->getMatrix(), 0.0, 1.0, -1.0 / 6.0, 7.0 / 6.0));
}

// A receiver goes into the receiver group in place of the default group, so each node ends up
// below exactly one of the two. Casting is separate: a caster is also reported to the shadow but
// stays where its receiver flag puts it. Without a shadow the flags do not matter and the node
// goes to the default group.
TEST_F(SceneManagerTest, InsertNodePlacesByShadowFlags)
{
    struct Case
    {
        const char* what;
        bool shadows;
        int flags; // -1: no user data
        bool in_default, in_receivers, caster;
    };
    const Case cases[] = {
        {"caster and receiver, shadows on", true, 3, false, true, true},
        {"caster and receiver, shadows off", false, 3, true, false, false},
        {"caster only, shadows on", true, 1, true, false, true},
        {"receiver only, shadows on", true, 2, false, true, false},
        {"instanced flag only", true, 4, true, false, false},
        {"no user data, shadows on", true, -1, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Builds a new scene for each case, because the shadow setting takes effect only when the
        // scene is built.
        SceneManager& s = sceneWithShadows(c.shadows);
        EXPECT_EQ(s.getShadow() != nullptr, c.shadows);
        osg::ref_ptr<osg::Node> node = modelNode(c.flags);
        s.insertNode(node.get());
        EXPECT_EQ(hasChild(s.getDefaultGroup(), node.get()), c.in_default);
        EXPECT_EQ(hasChild(s.getShadowReceiverGroup(), node.get()), c.in_receivers);
        // Asks c.shadows as well, since shadow_ can still hold the fake of the case before. A
        // count of exactly 1 also fails if a node were registered twice.
        const bool caster = shadow_ && c.shadows &&
                            std::count(shadow_->casters_.begin(), shadow_->casters_.end(), node.get()) == 1;
        EXPECT_EQ(caster, c.caster);
    }
}

TEST_F(SceneManagerTest, DeferredRemovalTakesTheNodeFromEveryParentOnce)
{
    SceneManager& s = sceneWithShadows(true);
    osg::ref_ptr<osg::Node> node = modelNode(3);
    s.insertNode(node.get());
    // Gives the node a second parent: insertNode has put it below the receiver group, as it
    // receives shadows and the scene has them.
    s.getDefaultGroup()->addChild(node.get());
    // Queued twice, and a null pointer after it. The first must not lead to a second removal and
    // the second must be ignored.
    s.removeNodeDeferred(node.get());
    s.removeNodeDeferred(node.get());
    s.removeNodeDeferred(nullptr);
    // Queuing alone leaves the graph as it is; only processRemovalQueue takes the node out.
    EXPECT_TRUE(hasChild(s.getShadowReceiverGroup(), node.get()));
    s.processRemovalQueue();
    EXPECT_FALSE(hasChild(s.getShadowReceiverGroup(), node.get()));
    EXPECT_FALSE(hasChild(s.getDefaultGroup(), node.get()));
    // The local pointer is the last holder, so the queue has dropped its reference too. An entry
    // kept in the queue would keep removed models alive.
    EXPECT_EQ(node->referenceCount(), 1);
    // The queue is empty now, and processing it again has to do nothing.
    s.processRemovalQueue();
}

TEST_F(SceneManagerTest, ResetViewerDropsTheSceneAndKeepsThePrograms)
{
    int particle_set_ups = 0;
    int particle_releases = 0;
    SceneManager::Hooks hooks;
    // initScene passes the root to this hook, which hangs its own group below it. The root's
    // reference keeps the group alive after the local pointer is gone.
    hooks.set_up_particles = [&](osg::Group* root) {
        ++particle_set_ups;
        osg::ref_ptr<osg::Group> particles = new osg::Group;
        particles->setName("ParticleEffectsGroup");
        root->addChild(particles.get());
    };
    hooks.release_particles = [&] { ++particle_releases; };
    hooks.num_particles = [] { return 7u; };
    scene().setHooks(hooks);
    scene().initScene();
    EXPECT_EQ(particle_set_ups, 1);
    EXPECT_EQ(scene().findNodesByName("ParticleEffectsGroup").size(), 1u);
    // Taken before the reset, because the comparison after it is to show that linked programs
    // survive and need not be built again for the next scene.
    const std::size_t programs = scene().getProgramStore().getNumPrograms();

    scene().resetViewer();
    EXPECT_EQ(particle_releases, 1);
    EXPECT_EQ(scene().getRootNode(), nullptr);
    EXPECT_EQ(scene().getDefaultGroup(), nullptr);
    // The camera is there without a scene, since it belongs to the viewer that the reset has just
    // made anew.
    EXPECT_NE(scene().getOsgCamera(), nullptr);
    EXPECT_EQ(scene().getProgramStore().getNumPrograms(), programs);
    // Without a scene, placing and removing nodes does nothing.
    osg::ref_ptr<osg::Node> node = modelNode(0);
    scene().insertNode(node.get());
    scene().removeNodeDeferred(node.get());
    scene().processRemovalQueue();

    // The manager has to be usable again after a reset, with the same hooks still installed: the
    // console's answer contains the 7 from num_particles.
    scene().initScene();
    scene().render();
    EXPECT_EQ(Console::instance().executeCommand("show num_particles").find("7") != std::string::npos, true)
        << Console::instance().executeCommand("show num_particles");
}

// A renderer that draws on the processor starts its threads from the thread
// that made the viewer, with that thread's processors: a viewer that pinned
// it to the first processor put the game and every renderer thread on one.
TEST_F(SceneManagerTest, MakingAViewerKeepsTheProcessorsOfTheThread)
{
    // Kept so that the thread gets its full set back at the end of the test.
    cpu_set_t started;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof started, &started), 0);
    // Leaving out processor 0 makes both mistakes visible. With processors 0 to 3 the thread runs
    // on 1 to 3; a pin to the first gives {0} and a reset to everything gives 0 to 3, and neither
    // equals the set given here.
    cpu_set_t without_first = started;
    CPU_CLR(0, &without_first);
    // An empty set cannot be assigned to a thread, so on a single processor there is nothing to
    // test.
    if (CPU_COUNT(&without_first) == 0)
        GTEST_SKIP() << "the test runs on the first processor alone";
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof without_first, &without_first), 0);

    scene().resetViewer();
    cpu_set_t after_reset;
    pthread_getaffinity_np(pthread_self(), sizeof after_reset, &after_reset);
    scene().initScene();
    scene().render();
    cpu_set_t after_render;
    pthread_getaffinity_np(pthread_self(), sizeof after_render, &after_render);
    // Restored before the expectations, so that later tests in this process do not inherit the
    // reduced set. Steps that can leave the test early must not be put between the change and this
    // line.
    pthread_setaffinity_np(pthread_self(), sizeof started, &started);

    EXPECT_TRUE(CPU_EQUAL(&after_reset, &without_first));
    EXPECT_TRUE(CPU_EQUAL(&after_render, &without_first));
}

TEST_F(SceneManagerTest, WireframeTogglesBackToFilledPolygons)
{
    SceneManager& s = sceneWithShadows(false);
    s.toggleWireframe();
    // A missing attribute counts as FILL, since filled polygons are the GL default. The test
    // therefore accepts both ways of switching back: removing the attribute or setting it to FILL.
    auto mode = [&] {
        auto* attribute = dynamic_cast<osg::PolygonMode*>(
            s.getRootNode()->getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
        return attribute ? attribute->getMode(osg::PolygonMode::FRONT_AND_BACK) : osg::PolygonMode::FILL;
    };
    EXPECT_EQ(mode(), osg::PolygonMode::LINE);
    // The clear mask must be the same in wireframe and filled mode, so the toggle may not touch
    // what the camera clears.
    EXPECT_EQ(s.getOsgCamera()->getClearMask(), 0x4100u);
    s.toggleWireframe();
    EXPECT_EQ(mode(), osg::PolygonMode::FILL);
    EXPECT_EQ(s.getOsgCamera()->getClearMask(), 0x4100u);
}

TEST_F(SceneManagerTest, LightAmbientAndFogReachTheirState)
{
    SceneManager& s = sceneWithShadows(true);
    s.setLightDirection(Vector(0.0f, -1.0f, 0.5f));
    // The direction is passed on to the shadow as well; z is compared because it tells this vector
    // from a default one.
    EXPECT_FLOAT_EQ(shadow_->light_.z_, 0.5f);
    s.setAmbient(0.25f);
    EXPECT_FLOAT_EQ(s.getAmbient(), 0.25f);
    s.setFog(Vector(0.5f, 0.6f, 0.7f), 20.0f, 0.01f);
    // Both start at 0, which neither expected value is, so a uniform that cannot be read fails the
    // test.
    float offset = 0.0f, beta = 0.0f;
    s.getRootNode()->getStateSet()->getUniform("fog_offset")->get(offset);
    s.getRootNode()->getStateSet()->getUniform("fog_beta")->get(beta);
    EXPECT_FLOAT_EQ(offset, 20.0f);
    EXPECT_FLOAT_EQ(beta, 0.01f);
}

// A white quad of two triangles 5 m in front of the default camera.
osg::ref_ptr<osg::Geode> quadInFront()
{
    // Plain geometry with no model file behind it, so the render tests depend on nothing but the
    // manager and the driver.
    osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(osg::Vec3(-1, -1, -5));
    v->push_back(osg::Vec3(1, -1, -5));
    v->push_back(osg::Vec3(1, 1, -5));
    v->push_back(osg::Vec3(-1, 1, -5));
    quad->setVertexArray(v.get());
    osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
    colour->push_back(osg::Vec4(1, 1, 1, 1));
    // One colour for the whole quad, so the array needs a single entry and not one for each
    // vertex.
    quad->setColorArray(colour.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    // Both triangles share the diagonal from 0 to 2, so four vertices and six indices give two
    // triangles. RenderDrawsTheSceneAndCountsItsPrimitives expects exactly this number.
    for (unsigned short i : {0, 1, 2, 0, 2, 3})
        triangles->push_back(i);
    quad->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    return geode;
}

unsigned centrePixel()
{
    // Starts black, so a read that delivers nothing counts as an undrawn pixel. Red alone is
    // returned, which is enough to tell the white quad from the black background.
    unsigned char rgba[4] = {0, 0, 0, 0};
    glReadPixels(SCENE_TEST_WIDTH / 2, SCENE_TEST_HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return rgba[0];
}

TEST_F(SceneManagerTest, RenderDrawsTheSceneAndCountsItsPrimitives)
{
    SceneManager& s = sceneWithShadows(false);
    s.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    // Black, so that a bright centre pixel can come only from the quad.
    s.setClearColor(Vector(0, 0, 0), 0x4100);
    s.getDefaultGroup()->addChild(quadInFront().get());
    Matrix camera;
    // Moves the camera back by half a unit; the quad at z = -5 is then 5.5 in front of it and
    // still covers the centre.
    camera.setTranslation(Vector(0.0f, 0.0f, 0.5f));
    s.getCamera().setTransform(camera);

    s.render();
    // Waits until the driver has carried out the drawing before the pixel is read.
    glFinish();
    EXPECT_GT(centrePixel(), 200u);
    EXPECT_EQ(s.updateStatistics(), 2u);
    osg::Vec3f position;
    s.getRootNode()->getStateSet()->getUniform("camera_pos")->get(position);
    EXPECT_FLOAT_EQ(position.z(), 0.5f);

    // Without drawing, the camera and its uniform still follow.
    Console::instance().executeCommand("set render_all 0");
    // Clears by hand, because the frame before has left the white quad in the buffer. With
    // render_all at 0 nothing may paint over the black again.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // A position other than the first, so that a uniform left over from the frame before, 0.5, is
    // not taken for an updated one.
    camera.setTranslation(Vector(0.0f, 0.0f, 1.0f));
    s.getCamera().setTransform(camera);
    s.render();
    glFinish();
    EXPECT_EQ(centrePixel(), 0u);
    s.getRootNode()->getStateSet()->getUniform("camera_pos")->get(position);
    EXPECT_FLOAT_EQ(position.z(), 1.0f);
    // The console variable outlives this test; left at 0 it would keep the later tests from
    // drawing.
    Console::instance().executeCommand("set render_all 1");
}

TEST_F(SceneManagerTest, RenderingGoesOnAfterAViewerReset)
{
    // The new viewer knows nothing of the arrays the old one left enabled.
    SceneManager& s = sceneWithShadows(false);
    s.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    // An earlier test may have moved the camera, and the quad is placed for one at the origin.
    s.getCamera().setTransform(Matrix());
    s.getDefaultGroup()->addChild(quadInFront().get());
    // Has to draw once before the reset, since it is this frame that leaves GL state behind for
    // the next viewer to cope with.
    s.render();
    s.resetViewer();
    s.initScene();
    s.setWindowSize(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    s.setClearColor(Vector(0, 0, 0), 0x4100);
    // The first quad went with the old scene, so the bright pixel below can come only from this
    // one, drawn by the new viewer.
    s.getDefaultGroup()->addChild(quadInFront().get());
    s.render();
    glFinish();
    EXPECT_GT(centrePixel(), 200u);
}

} // namespace
