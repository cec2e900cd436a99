// The water surface: what each water quality sets up, the reflections
// toggle, the reflection camera following the scene camera mirrored in the
// water, the oblique near plane clipping everything beneath the water, and
// a frame with shadows and water compared with a reference image.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Camera>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Program>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "Console.h"
#include "FragmentSource.h"
#include "GlobalParameters.h"
#include "ImageCompare.h"
#include "LogCapture.h"
#include "ShadowedScene.h"
#include "VisualTestScene.h"
#include "scene/NodeMasks.h"
#include "scene/OsgConversions.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "scene/SceneManager.h"
#include "render/Shadow.h"
#include "water/WaterVisual.h"

namespace
{

// The user data is taken to be a GameObjectVisual pointer without a check; the dynamic_cast then
// gives null where the object has no visual or one of another kind.
RigidBodyVisual* visualOf(const GameObject& object)
{
    return dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(object.getUserData()));
}

// Goes to the first drawable of the model's first child, giving null as soon as a step is missing,
// so callers assert on the result before using it. It serves both the water's own model and a
// freshly loaded copy.
osg::Drawable* waterDrawable(osg::Node* model)
{
    osg::Group* group = model ? model->asGroup() : nullptr;
    osg::Geode* geode = group && group->getNumChildren() ? group->getChild(0)->asGeode() : nullptr;
    return geode && geode->getNumDrawables() ? geode->getDrawable(0) : nullptr;
}

bool isChildOfRoot(osg::Node* node)
{
    osg::Group* root = SceneManager::instance().getRootNode();
    // For a node it does not hold, osg::Group::getChildIndex returns the number of children, so a
    // valid index has to be smaller.
    return root->containsNode(node) && root->getChildIndex(node) < root->getNumChildren();
}

// Builds a camera-to-world pose with y up, the form reflectedView takes; a view matrix is its
// inverse.
Matrix lookingAt(const Vector& eye, const Vector& target)
{
    Matrix m;
    m.loadOrientation(target - eye, Vector(0, 1, 0));
    m.setTranslation(eye);
    return m;
}

void expectMatrixNear(const osg::Matrixd& actual, const osg::Matrixd& expected, double tolerance)
{
    // The tolerance is absolute for small elements and grows with large ones: at 1e-4 an expected
    // 0 allows 0.0001 and an expected 100 allows 0.0101.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance * (1.0 + std::fabs(expected(r, c))))
                << "element " << r << "," << c;
}

// Each test makes its objects on the server side and looks at the visuals of their client mirrors.
// The fixture owns those mirrors, so a visual pointer is good only until objects_ is cleared.
class WaterVisualTest : public VisualTestScene
{
protected:
    void TearDown() override
    {
        // The mirrors go first, while the scene and the parameters their visuals were made with
        // are still in place.
        objects_.clear();
        // The parameters are a singleton that outlives the test. An ASSERT can leave a test while
        // the quality is still 0 or 1, and the next one would inherit it.
        GlobalParameters::instance().set<unsigned>("client.graphics.water_quality", 2);
        forgetShadows();
        VisualTestScene::TearDown();
    }

    // Null when the object's visual is not a V, which the quality test uses to tell that a Water
    // object got the right class.
    template<class V>
    V* visual(GameObject& object)
    {
        return dynamic_cast<V*>(visualOf(object));
    }

    // The client's water at the level, made at the quality.
    WaterVisual* makeWater(unsigned quality, float level = 0.0f)
    {
        // The quality has to be set before the object is added: the visual decides on its
        // reflection camera when it is made, and raising the parameter later does not give it one.
        GlobalParameters::instance().set<unsigned>("client.graphics.water_quality", quality);
        return visual<WaterVisual>(add("water", "Water", at(Vector(0, level, 0))));
    }

    // Makes the body on the server and mirrors it to the client. The returned reference survives
    // growth of the vector, since the vector holds pointers, and the newest object is
    // objects_.back().
    GameObject& add(const std::string& name, const std::string& class_name, const Matrix& pose)
    {
        RigidBody* server = serverObject(name, class_name, pose);
        objects_.push_back(mirror(*server, *client_));
        return *objects_.back();
    }

    std::vector<std::unique_ptr<GameObject>> objects_;
};

// A scene camera's projection, as the scene manager builds it.
osg::Matrixd sceneProjection() { return osg::Matrixd::perspective(60.0, 4.0 / 3.0, 0.5, 1000.0); }

} // namespace

TEST_F(WaterVisualTest, QualityDecidesBlendingAndReflection)
{
    struct Case
    {
        unsigned quality;
        bool blended;
        bool reflects;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    // Every pass makes its own water and destroys it at the end, so no two qualities share the
    // scene.
    for (const Case& c : cases)
    {
        SCOPED_TRACE("water_quality " + std::to_string(c.quality));
        WaterVisual* water = makeWater(c.quality, 1.5f);
        ASSERT_NE(water, nullptr) << "no WaterVisual for a Water object";
        EXPECT_EQ(water->getType(), "WaterVisual");
        EXPECT_EQ(water->areReflectionsOn(), c.reflects);
        osg::Node* model = water->getModelNode();
        ASSERT_NE(model, nullptr);
        // The visual is its own update callback, which is how rendering a frame reaches it.
        EXPECT_EQ(model->getUpdateCallback(), water);
        EXPECT_EQ(model->getNodeMask(), c.reflects ? WaterVisual::WATER_NODE_MASK : NODE_MASK_VISIBLE);

        osg::Drawable* drawable = waterDrawable(model);
        ASSERT_NE(drawable, nullptr);
        osg::StateSet* state = drawable->getStateSet();
        ASSERT_NE(state, nullptr);
        // getMode may carry override or protection flags beside the value, so only the ON bit is
        // compared.
        EXPECT_EQ((state->getMode(GL_BLEND) & osg::StateAttribute::ON) != 0, c.blended);
        // Hint 0 is the default one, so the bin has been set by number and not through the
        // transparent hint. Opaque water must miss at least one of the two conditions.
        EXPECT_EQ(state->getRenderingHint() == 0 && state->getBinNumber() == WaterVisual::WATER_RENDER_BIN,
                  c.blended);
        const std::string source = fragmentSource(state);
        EXPECT_NE(source.find("reflection_texture"), std::string::npos) << source.substr(0, 200);
        // The newline in the search text keeps a longer macro name that starts the same way from
        // matching.
        EXPECT_EQ(source.find("#define REFLECTIONS\n") != std::string::npos, c.reflects);
        // No sampler expects -1, so a get that writes nothing fails. On later passes the variable
        // still holds the previous unit, which differs from the expected one too.
        int unit = -1;
        for (const auto& [name, value] : std::vector<std::pair<std::string, int>>{
                 {"reflection_texture", 0}, {"dudv_texture", 1}, {"normal_texture", 2}})
        {
            ASSERT_NE(state->getUniform(name), nullptr) << name;
            state->getUniform(name)->get(unit);
            EXPECT_EQ(unit, value) << name;
        }
        // Compares pointers, not values: the drawable must use the very uniform the water hands
        // out, or updates to it would not reach the shader.
        EXPECT_EQ(state->getUniform("proj_tex_mat"), water->getTextureMatrix());
        for (int u : {1, 2})
            EXPECT_NE(state->getTextureAttribute(u, osg::StateAttribute::TEXTURE), nullptr) << "unit " << u;
        // Without reflections the two must differ, so a pair of nulls would fail here as well.
        EXPECT_EQ(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE) ==
                      water->getReflectionTexture(),
                  c.reflects);

        osg::Camera* camera = water->getReflectionCamera();
        EXPECT_EQ(camera != nullptr, c.reflects);
        if (camera)
        {
            EXPECT_EQ(camera->getName(), "WaterReflectionCamera");
            EXPECT_TRUE(isChildOfRoot(camera));
            // With a cull mask of 1 the camera draws only nodes whose mask has the lowest bit set.
            EXPECT_EQ(camera->getCullMask(), 1u);
            // The reflection must be finished before the main view samples its texture.
            EXPECT_EQ(camera->getRenderOrder(), osg::Camera::PRE_RENDER);
            ASSERT_EQ(camera->getNumChildren(), 2u);
            // The camera hangs above the scene's own groups instead of copies, so whatever is
            // added to them shows up in the reflection too.
            EXPECT_EQ(camera->getChild(0), SceneManager::instance().getShadowReceiverGroup());
            EXPECT_EQ(camera->getChild(1), SceneManager::instance().getDefaultGroup());
            EXPECT_EQ(water->getReflectionTexture()->getTextureWidth(), WaterVisual::REFLECTION_SIZE);
        }

        // Another copy of the model keeps the file's own drawable and state.
        osg::ref_ptr<OsgNodeWrapper> other = ReaderWriterOvm::loadModel("water");
        osg::Drawable* shared = waterDrawable(other->getOsgNode());
        ASSERT_NE(shared, nullptr);
        EXPECT_NE(shared, drawable);
        EXPECT_TRUE(!shared->getStateSet() || !shared->getStateSet()->getUniform("proj_tex_mat"));

        // The program links on this driver.
        renderFrame();
        // OSG compiles and links a program when it is first applied in a context, hence the frame
        // rendered before this. getPCP picks the instance belonging to the scene's GL state.
        const auto* program = dynamic_cast<osg::Program*>(state->getAttribute(osg::StateAttribute::PROGRAM));
        ASSERT_NE(program, nullptr);
        osg::Program::PerContextProgram* linked = program->getPCP(*SceneManager::instance().getGlState());
        ASSERT_NE(linked, nullptr);
        EXPECT_TRUE(linked->isLinked());

        // Holds the camera beyond the life of its water, so the check below does not look up a
        // dangling pointer. It stays null at qualities 0 and 1.
        osg::ref_ptr<osg::Camera> kept = camera;
        objects_.back()->scheduleForDeletion();
        objects_.clear();
        if (kept)
        {
            EXPECT_FALSE(isChildOfRoot(kept.get())) << "the reflection camera outlived its water";
        }
    }
}

TEST_F(WaterVisualTest, ToggleReflectionsWorksOnlyAtQualityTwoWithACamera)
{
    WaterVisual* water = makeWater(2);
    osg::Camera* camera = water->getReflectionCamera();
    ASSERT_NE(camera, nullptr);

    // At another quality the toggle changes nothing.
    GlobalParameters::instance().set<unsigned>("client.graphics.water_quality", 1);
    Console::instance().executeCommand("toggleReflections");
    EXPECT_TRUE(water->areReflectionsOn());
    EXPECT_TRUE(isChildOfRoot(camera));

    GlobalParameters::instance().set<unsigned>("client.graphics.water_quality", 2);
    Console::instance().executeCommand("toggleReflections");
    EXPECT_FALSE(water->areReflectionsOn());
    EXPECT_FALSE(isChildOfRoot(camera));
    // Switched off, the reflection no longer follows the camera.
    const osg::Matrixd view = camera->getViewMatrix();
    // The view was copied before this move. Rendering then runs the update that would carry the
    // reflection camera along if it were still on.
    lookFrom(Vector(3, 5, 9), Vector(0, 0, 0));
    renderFrame();
    EXPECT_EQ(camera->getViewMatrix(), view);

    Console::instance().executeCommand("toggleReflections");
    EXPECT_TRUE(water->areReflectionsOn());
    // The same camera is expected back under the root, not a new one.
    EXPECT_TRUE(isChildOfRoot(camera));
    // The scene camera has not moved since the frame drawn with reflections off, so one frame must
    // be enough to catch up with it.
    renderFrame();
    EXPECT_NE(camera->getViewMatrix(), view);
}

TEST_F(WaterVisualTest, WaterMadeWithoutReflectionsStaysWithoutThem)
{
    WaterVisual* water = makeWater(1);
    // The quality now allows the toggle, which leaves the missing camera as the only reason for it
    // to refuse.
    GlobalParameters::instance().set<unsigned>("client.graphics.water_quality", 2);
    // Has to exist before the command runs to catch its message.
    LogCapture log;
    Console::instance().executeCommand("toggleReflections");
    EXPECT_FALSE(water->areReflectionsOn());
    EXPECT_EQ(water->getReflectionCamera(), nullptr);
    EXPECT_TRUE(log.contains("made without reflections")) << log.text();
    lookFrom(Vector(3, 5, 9), Vector(0, 0, 0));
    renderFrame();
    // Searches the whole scene by name after a frame, in case a camera was made late without the
    // water reporting it.
    EXPECT_TRUE(SceneManager::instance().findNodesByName("WaterReflectionCamera").empty());
}

TEST_F(WaterVisualTest, ReflectionFollowsTheCameraMirroredInTheWater)
{
    const float level = 2.0f;
    WaterVisual* water = makeWater(2, level);
    const Vector eye(3, 6, 10);
    // Aims at the origin of the water's model, so that this point falls in the middle of the view,
    // as the texture coordinate check at the end needs.
    lookFrom(eye, Vector(0, level, 0));
    renderFrame();
    EXPECT_FLOAT_EQ(water->getWaterLevel(), level);

    osg::Camera* camera = water->getReflectionCamera();
    const Matrix transform = SceneManager::instance().getCamera().getTransform();
    expectMatrixNear(camera->getViewMatrix(), WaterVisual::reflectedView(transform, level), 1e-6);
    // The inverse of a view matrix is the camera's pose, and its translation the eye. Mirroring
    // keeps x and z and takes y to 2 * 2 - 6 = -2.
    const osg::Vec3d mirrored_eye = osg::Matrixd::inverse(camera->getViewMatrix()).getTrans();
    EXPECT_NEAR(mirrored_eye.x(), 3.0, 1e-4);
    EXPECT_NEAR(mirrored_eye.y(), 2.0 * level - 6.0, 1e-4);
    EXPECT_NEAR(mirrored_eye.z(), 10.0, 1e-4);

    // The matrix takes the water's own vertices to reflection texture
    // coordinates: the point of the water in the middle of the view lands
    // near the middle of the texture.
    Matrix projection;
    SceneManager::instance().getCamera().getProjectionMatrix(projection);
    auto* model = dynamic_cast<osg::MatrixTransform*>(water->getModelNode());
    ASSERT_NE(model, nullptr);
    // OSG multiplies row vectors, so the product reads from left to right: model to world, to
    // mirrored eye space, to clip space with the oblique near plane. The last two factors turn
    // -1..1 into 0..1: -1 becomes (-1 + 1) * 0.5 = 0, and 1 becomes 1.
    const osg::Matrixd expected =
        model->getMatrix() * camera->getViewMatrix() *
        WaterVisual::clipProjection(camera->getViewMatrix(), toOsgMatrix(projection), level) *
        osg::Matrixd::translate(1, 1, 1) * osg::Matrixd::scale(0.5, 0.5, 0.5);
    osg::Matrixf actual;
    water->getTextureMatrix()->get(actual);
    // The uniform holds floats, hence a wider tolerance than for the view matrix above.
    expectMatrixNear(osg::Matrixd(actual), expected, 1e-4);
    // The model's origin is the point the camera looks at. Dividing by w gives its texture
    // coordinates.
    const osg::Vec4d centre = osg::Vec4d(0, 0, 0, 1) * osg::Matrixd(actual);
    EXPECT_NEAR(centre.x() / centre.w(), 0.5, 0.05);
    EXPECT_NEAR(centre.y() / centre.w(), 0.5, 0.05);
}

// Needs no scene: both matrices come from static functions, and a grid of points is sent through
// the projection with and without the clipping.
TEST(WaterClippingTest, NothingBeneathTheWaterReachesTheReflection)
{
    struct Case
    {
        const char* name;
        Vector eye;
        Vector target;
        float level;
    } cases[] = {
        {"looking down at the water", Vector(0, 8, 10), Vector(0, 0, 0), 0.0f},
        {"low over raised water", Vector(-4, 5.5f, 3), Vector(6, 5, -20), 5.0f},
        {"skimming the water", Vector(0, 1.3f, 0), Vector(2, 1.0f, -30), 1.0f},
        {"high and far", Vector(50, 120, 80), Vector(0, -3, 0), -3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const osg::Matrixd view = WaterVisual::reflectedView(lookingAt(c.eye, c.target), c.level);
        const osg::Matrixd projection = sceneProjection();
        const osg::Matrixd clipped = WaterVisual::clipProjection(view, projection, c.level);
        int above = 0;
        int below = 0;
        // Makes 13 x 13 x 6 = 1014 points around the target, half beneath the water and half above
        // it. The heights of 0.05 on either side pin the plane closely to the surface: at level 5,
        // y = 4.95 must go and 5.05 must stay.
        for (float x = -30.0f; x <= 30.0f; x += 5.0f)
            for (float z = -40.0f; z <= 20.0f; z += 5.0f)
                for (float dy : {-6.0f, -1.0f, -0.05f, 0.05f, 1.0f, 6.0f})
                {
                    const osg::Vec4d world(c.target.x_ + x, c.level + dy, c.target.z_ + z, 1.0);
                    const osg::Vec4d eye_space = world * view;
                    // Eye space looks down negative z and the near plane of sceneProjection is at
                    // 0.5. Stopping at 0.6 leaves out points that plane would cut anyway, with a
                    // little margin.
                    if (eye_space.z() > -0.6) // behind the unclipped near plane
                        continue;
                    const osg::Vec4d before = eye_space * projection;
                    const osg::Vec4d after = eye_space * clipped;
                    // Only the depth changes: the image stays where it was.
                    EXPECT_NEAR(after.x(), before.x(), 1e-3 * (1.0 + std::fabs(before.x())));
                    EXPECT_NEAR(after.y(), before.y(), 1e-3 * (1.0 + std::fabs(before.y())));
                    EXPECT_NEAR(after.w(), before.w(), 1e-3 * (1.0 + std::fabs(before.w())));
                    // This is OpenGL's near plane test in clip space. The far side is not looked
                    // at, since an oblique near plane shifts the far plane as well.
                    const bool kept = after.z() >= -after.w();
                    EXPECT_EQ(kept, dy > 0.0f)
                        << "point " << world.x() << "," << world.y() << "," << world.z();
                    ++(dy > 0.0f ? above : below);
                }
        // Guards against a pass on an almost empty grid, should most points be skipped as behind
        // the camera.
        EXPECT_GT(above, 20);
        EXPECT_GT(below, 20);
    }
}

TEST(WaterClippingTest, ACameraAtOrBelowTheWaterKeepsItsOwnView)
{
    // With the water at 2, these are a camera exactly on the surface, one just beneath it and one
    // deep down.
    for (float height : {2.0f, 1.0f, -4.0f})
    {
        SCOPED_TRACE(height);
        const Matrix camera = lookingAt(Vector(1, height, 5), Vector(0, 2.5f, -10));
        Matrix own;
        // The plain inverse of the pose is the unmirrored view the function must return here.
        camera.getOrthoInverse(own);
        const osg::Matrixd view = WaterVisual::reflectedView(camera, 2.0f);
        expectMatrixNear(view, toOsgMatrix(own), 1e-6);
        const osg::Matrixd clipped = WaterVisual::clipProjection(view, sceneProjection(), 2.0f);
        // An eye lying in the clipping plane, as at height 2, is the degenerate case of an oblique
        // near plane, where a division could yield infinity or NaN. Only finite elements are asked
        // for, not a particular projection.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isfinite(clipped(r, k))) << r << "," << k;
    }
}

TEST_F(WaterVisualTest, ShadowsAndWaterLookAsBefore)
{
    // The rebuild comes before the water, whose camera is attached to the scene's root and takes
    // the scene's groups as children.
    Shadow* shadow = rebuildSceneWithShadows();
    ASSERT_NE(shadow, nullptr);
    // Frozen time makes the frame repeatable against the stored image, and keeps the two frames
    // compared at the end from differing by animation.
    ASSERT_TRUE(freezeSceneTime());

    makeWater(2, 0.0f);
    // A landing stage of crates rising from the water, and one more crate
    // above it whose shadow falls on the others.
    std::vector<osg::ref_ptr<OsgNodeWrapper>> crates;
    // Lays a 3 x 3 grid with x from -1 to 1 and z from -7 to -5; i = 5, for one, lands at x = 1, z
    // = -6.
    for (int i = 0; i < 9; ++i)
        crates.push_back(
            placeFreshModel("box", Vector(float(i % 3) - 1.0f, 0.3f, float(i / 3) - 7.0f), 0.0f));
    // Must stay the last one added, because the test later removes crates.back() from the casters.
    crates.push_back(placeFreshModel("box", Vector(-0.9f, 2.4f, -6.0f), 0.5f));
    lookFrom(Vector(3.5f, 3.5f, -1.0f), Vector(0, 0.5f, -6.5f));
    // Relies on the order of the state values: those above UPSIDE_DOWN count as not settled yet.
    // The limit of six frames ends the loop if the shadow never gets there, and the assertion then
    // reports it.
    for (int frame = 0; frame < 6 && shadow->getState() > Shadow::UPSIDE_DOWN; ++frame)
        renderFrame();
    ASSERT_LE(shadow->getState(), Shadow::UPSIDE_DOWN);

    osg::ref_ptr<osg::Image> shadowed = renderFrame();
    EXPECT_EQ(shadow->getCastersInRange().size(), crates.size());
    // An empty result means a match; otherwise the failing check prints the returned text.
    EXPECT_EQ(
        compareWithReference(*shadowed, referenceImage("orvane/tests/render/reference/shadow_water.png")),
        "");

    // Without the crate among the casters its shadow on the stage goes.
    shadow->removeCaster(crates.back()->getOsgNode());
    osg::ref_ptr<osg::Image> unshadowed = renderFrame();
    int darker = 0;
    for (int y = 0; y < shadowed->t(); ++y)
        for (int x = 0; x < shadowed->s(); ++x)
        {
            const osg::Vec4 a = shadowed->getColor(x, y);
            const osg::Vec4 b = unshadowed->getColor(x, y);
            // Counts a pixel only if its three channels together are darker by more than 0.15: a
            // sum of 1.2 against 1.4 counts, 1.3 against 1.4 does not.
            if (a.r() + a.g() + a.b() + 0.15f < b.r() + b.g() + b.b())
                ++darker;
        }
    EXPECT_GT(darker, 40) << "the crate throws no visible shadow";
}

TEST_F(WaterVisualTest, ReflectedReceiversReadTheShadowWhereTheSceneCameraDoes)
{
    Shadow* shadow = rebuildSceneWithShadows();
    ASSERT_NE(shadow, nullptr);
    WaterVisual* water = makeWater(2, 0.0f);
    std::vector<osg::ref_ptr<OsgNodeWrapper>> crates;
    for (const Vector& at : {Vector(-1, 0.3f, -7), Vector(0.5f, 0.3f, -6), Vector(-0.9f, 2.4f, -6)})
        crates.push_back(placeFreshModel("box", at, 0.5f));
    lookFrom(Vector(3.5f, 3.5f, -1.0f), Vector(0, 0.5f, -6.5f));
    for (int frame = 0; frame < 6 && shadow->getState() > Shadow::UPSIDE_DOWN; ++frame)
        renderFrame();
    ASSERT_LE(shadow->getState(), Shadow::UPSIDE_DOWN);
    // One more frame after the state has settled, so the matrices read below belong to it.
    renderFrame();
    ASSERT_FALSE(shadow->getCastersInRange().empty());

    // The reflection camera's matrix wins over the receiver group's.
    osg::Camera* camera = water->getReflectionCamera();
    const osg::StateSet::RefUniformPair* own = camera->getStateSet()->getUniformPair("proj_texture_mat");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->first.get(), water->getReflectionShadowMatrix());
    // The receiver group is a child of this camera, and in OSG a child's uniform normally replaces
    // its parent's. The override flag turns that round for the reflection pass.
    EXPECT_NE(own->second & osg::StateAttribute::OVERRIDE, 0u);

    // A point of the scene finds the same texel of the depth map whether the
    // scene camera or the mirrored one draws it; the scene camera's matrix in
    // the mirrored eye space would send it elsewhere.
    Matrix camera_to_world = SceneManager::instance().getCamera().getTransform();
    Matrix world_to_camera;
    camera_to_world.getOrthoInverse(world_to_camera);
    // Inverting the scene camera's pose gives the view whose eye space the shadow's own matrix
    // starts from. The water's matrix starts from the mirrored eye space instead, so each fits
    // only its own view.
    const osg::Matrixd scene_view = toOsgMatrix(world_to_camera);
    const osg::Matrixd mirrored_view = camera->getViewMatrix();
    osg::Matrixf scene_matrix;
    shadow->getTextureMatrix()->get(scene_matrix);
    osg::Matrixf reflection_matrix;
    water->getReflectionShadowMatrix()->get(reflection_matrix);
    // Takes a world point through a view and the matching shadow matrix, then divides by w to get
    // its position and depth in the map.
    const auto texel = [](const osg::Vec4d& world, const osg::Matrixd& view, const osg::Matrixf& matrix) {
        const osg::Vec4d t = world * view * osg::Matrixd(matrix);
        return osg::Vec3d(t.x() / t.w(), t.y() / t.w(), t.z() / t.w());
    };
    double worst_with_scene_matrix = 0.0;
    for (float x = -2.0f; x <= 2.0f; x += 1.0f)
        for (float z = -8.0f; z <= -5.0f; z += 1.0f)
            for (float y : {0.05f, 0.6f, 2.0f})
            {
                const osg::Vec4d world(x, y, z, 1.0);
                const osg::Vec3d seen = texel(world, scene_view, scene_matrix);
                const osg::Vec3d reflected = texel(world, mirrored_view, reflection_matrix);
                EXPECT_LT((seen - reflected).length(), 1e-3) << "point " << x << "," << y << "," << z;
                // Keeps the largest error of the mismatched pair, since some points may land close
                // by chance.
                worst_with_scene_matrix = std::max(
                    worst_with_scene_matrix, (seen - texel(world, mirrored_view, scene_matrix)).length());
            }
    // Shows that the comparison above can fail: if the wrong matrix gave nearly the same texels,
    // agreement would prove nothing.
    EXPECT_GT(worst_with_scene_matrix, 0.05);
}
