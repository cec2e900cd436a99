// The shadow in a drawn scene: the one-time orientation test and its
// calibration quad, the debug view coming and going, the frozen shadow
// leaving the receivers' updates alone, the caster group hidden without
// casters in range, the texture matrix built from the scene camera, and a
// depth image that comes out upside down.

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <osg/Camera>
#include <osg/GLExtensions>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osg/Texture2D>
#include <osg/Uniform>

#include "Console.h"
#include "ShadowedScene.h"
#include "SourceTreeScene.h"
#include "scene/NodeMasks.h"
#include "scene/OsgConversions.h"
#include "scene/OsgNodeWrapper.h"
#include "scene/SceneManager.h"
#include "render/Shadow.h"
#include "render/TextureUnits.h"

namespace
{

// Attached as an update callback, it shows whether the update traversal still reaches a node.
class CountingCallback : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        ++calls;
        // A node callback takes over the traversal at its node, so without this call nested
        // callbacks and the children would no longer be visited.
        traverse(node, visitor);
    }
    int calls = 0;
};

// Returns a copy, so a matrix saved before a frame can be compared with the uniform's value after
// it.
osg::Matrixf textureMatrix(const Shadow& shadow)
{
    osg::Matrixf m;
    shadow.getTextureMatrix()->get(m);
    return m;
}

// Each test starts from a box scene rebuilt with shadows, in which no frame has yet been drawn by
// the fixture's own code. A test places crates, aims the camera, calls settle() to get past the
// orientation test, and then checks the shadow's state.
class ShadowSceneTest : public SourceTreeScene
{
protected:
    ShadowSceneTest() : SourceTreeScene("box") {}

    void SetUp() override
    {
        SourceTreeScene::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be checked here before the scene is rebuilt.
        if (IsSkipped() || HasFatalFailure())
            return;
        shadow_ = rebuildSceneWithShadows();
        ASSERT_NE(shadow_, nullptr);
    }

    void TearDown() override
    {
        // The crates and the shadows are let go before the base class takes down its scene.
        crates_.clear();
        forgetShadows();
        SourceTreeScene::TearDown();
    }

    // A crate, caster and receiver by its model's flags.
    osg::MatrixTransform* crateAt(const Vector& position)
    {
        // crates_ keeps a reference to the wrapper, so the returned node pointer can be used until
        // the vector is cleared. The cast below is unchecked and relies on the wrapper's node
        // being a MatrixTransform.
        crates_.push_back(placeFreshModel("box", position, 0.3f));
        return static_cast<osg::MatrixTransform*>(crates_.back()->getOsgNode());
    }

    // Frames until the orientation of the depth image is known.
    void settle()
    {
        // The comparison relies on the order of the enum: both known orientations are at or below
        // UPSIDE_DOWN, and the waiting states are above it. The limit of six frames ends the loop
        // if the orientation is never found.
        for (int frame = 0; frame < 6 && shadow_->getState() > Shadow::UPSIDE_DOWN; ++frame)
            renderFrame();
        // A failed ASSERT returns from settle() alone, so the calling test continues after it.
        ASSERT_LE(shadow_->getState(), Shadow::UPSIDE_DOWN) << "the orientation test never ran";
    }

    // A plain pointer that belongs to the current scene; it must be assigned again after each
    // rebuildSceneWithShadows().
    Shadow* shadow_ = nullptr;
    std::vector<osg::ref_ptr<OsgNodeWrapper>> crates_;
};

} // namespace

TEST_F(ShadowSceneTest, OrientationIsTestedOnceAndTheCalibrationQuadGoes)
{
    osg::Camera* camera = shadow_->getShadowCamera();
    EXPECT_EQ(camera->getName(), "ShadowCamera");
    EXPECT_EQ(shadow_->getState(), Shadow::WAITING_FOR_TEXTURE);
    // The caster group and the calibration quad. The group's mask is 0 at this stage, so the
    // orientation test draws the quad without any casters.
    EXPECT_EQ(camera->getNumChildren(), 2u);
    EXPECT_EQ(shadow_->getCasterGroup()->getNodeMask(), 0u);
    EXPECT_EQ(SceneManager::instance().findNodesByName("ShadowBlockerGroup").size(), 1u);
    // The receivers' state: the depth texture on unit 2 and the matrix.
    osg::StateSet* receivers = SceneManager::instance().getShadowReceiverGroup()->getStateSet();
    ASSERT_NE(receivers, nullptr);
    EXPECT_EQ(receivers->getTextureAttribute(SHADOW_TEXTURE_UNIT, osg::StateAttribute::TEXTURE),
              shadow_->getDepthTexture());
    EXPECT_EQ(receivers->getUniform("proj_texture_mat"), shadow_->getTextureMatrix());
    EXPECT_TRUE(shadow_->getDepthTexture()->getShadowComparison());

    crateAt(Vector(0, 0, -5));
    lookFrom(Vector(0, 3, 2), Vector(0, 0, -5));
    settle();
    ASSERT_EQ(camera->getNumChildren(), 1u);
    EXPECT_EQ(camera->getChild(0), shadow_->getCasterGroup());
    EXPECT_EQ(shadow_->getCasterGroup()->getNodeMask(), NODE_MASK_VISIBLE);
    // Either orientation is valid here, depending on the driver, so the later frames are compared
    // with the state that was found and not with a fixed value.
    const int state = shadow_->getState();
    for (int frame = 0; frame < 3; ++frame)
        renderFrame();
    EXPECT_EQ(shadow_->getState(), state);
    EXPECT_EQ(camera->getNumChildren(), 1u);
}

TEST_F(ShadowSceneTest, DebugViewComesAndGoesWithoutAnotherCalibrationQuad)
{
    crateAt(Vector(0, 0, -5));
    lookFrom(Vector(0, 3, 2), Vector(0, 0, -5));
    settle();
    const int state = shadow_->getState();
    SceneManager& scene = SceneManager::instance();
    // The second round starts from what closing the view left behind, which shows a quad, camera
    // or texture that piles up or goes missing.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        Console::instance().executeCommand("toggleShadowDebug");
        EXPECT_TRUE(shadow_->isDebugShown());
        // With comparison on, sampling a depth texture returns the result of the comparison;
        // showing the stored depth needs it off.
        EXPECT_FALSE(shadow_->getDepthTexture()->getShadowComparison());
        EXPECT_EQ(scene.findNodesByName("Depth tex debug camera").size(), 1u);
        EXPECT_EQ(shadow_->getShadowCamera()->getNumChildren(), 1u);
        renderFrame();

        Console::instance().executeCommand("toggleShadowDebug");
        EXPECT_FALSE(shadow_->isDebugShown());
        EXPECT_TRUE(shadow_->getDepthTexture()->getShadowComparison());
        EXPECT_TRUE(scene.findNodesByName("Depth tex debug camera").empty());
        // One shadow camera in the scene, holding the casters only.
        EXPECT_EQ(scene.findNodesByName("ShadowCamera").size(), 1u);
        ASSERT_EQ(shadow_->getShadowCamera()->getNumChildren(), 1u);
        EXPECT_EQ(shadow_->getShadowCamera()->getChild(0), shadow_->getCasterGroup());
        // The texture is asked for again here, so the receivers must hold the one the shadow uses
        // now, even if the toggles replaced it.
        EXPECT_EQ(scene.getShadowReceiverGroup()->getStateSet()->getTextureAttribute(
                      SHADOW_TEXTURE_UNIT, osg::StateAttribute::TEXTURE),
                  shadow_->getDepthTexture());
        renderFrame();
        EXPECT_EQ(shadow_->getState(), state);
        EXPECT_EQ(shadow_->getCasterGroup()->getNodeMask(), NODE_MASK_VISIBLE);
    }
}

TEST_F(ShadowSceneTest, AReceiverOutsideTheGroupSharesItsState)
{
    // What the terrain does: its own state set takes the depth texture and
    // the matrix, and keeps the texture through a rebuild.
    osg::ref_ptr<osg::StateSet> terrain = new osg::StateSet;
    SceneManager::instance().getShadow()->shareReceiverState(*terrain);
    EXPECT_EQ(terrain->getUniform("proj_texture_mat"), shadow_->getTextureMatrix());
    EXPECT_EQ(terrain->getTextureAttribute(SHADOW_TEXTURE_UNIT, osg::StateAttribute::TEXTURE),
              shadow_->getDepthTexture());
    // Two toggles open and close the debug view, so the state set is checked after the shadow has
    // changed both ways.
    Console::instance().executeCommand("toggleShadowDebug");
    Console::instance().executeCommand("toggleShadowDebug");
    EXPECT_EQ(terrain->getTextureAttribute(SHADOW_TEXTURE_UNIT, osg::StateAttribute::TEXTURE),
              shadow_->getDepthTexture());
    // A state set that went is simply forgotten.
    osg::ref_ptr<osg::StateSet> gone = new osg::StateSet;
    shadow_->shareReceiverState(*gone);
    // Drops the test's last reference before the next toggle, which then has to cope with a
    // registered state set that may no longer exist and still serve the terrain's.
    gone = nullptr;
    Console::instance().executeCommand("toggleShadowDebug");
    EXPECT_EQ(terrain->getTextureAttribute(SHADOW_TEXTURE_UNIT, osg::StateAttribute::TEXTURE),
              shadow_->getDepthTexture());
    Console::instance().executeCommand("toggleShadowDebug");
}

TEST_F(ShadowSceneTest, AFrozenShadowLeavesTheReceiversUpdating)
{
    osg::MatrixTransform* crate = crateAt(Vector(0, 0, -5));
    osg::ref_ptr<CountingCallback> counter = new CountingCallback;
    crate->addUpdateCallback(counter.get());
    lookFrom(Vector(0, 3, 2), Vector(0, 0, -5));
    settle();
    // settle() stops at the frame that finds the orientation; one more frame makes the saved
    // matrix that of an ordinary one.
    renderFrame();
    const osg::Matrixf before = textureMatrix(*shadow_);

    Console::instance().executeCommand("set update_shadow 0");
    const int calls = counter->calls;
    // The viewer moves while the shadow is frozen, so a shadow that was still updating would
    // change the matrix.
    lookFrom(Vector(2, 4, 1), Vector(0, 0, -5));
    renderFrame();
    renderFrame();
    // One update per frame: two frames must add exactly two calls.
    EXPECT_EQ(counter->calls, calls + 2) << "the receivers were frozen with the shadow";
    EXPECT_EQ(textureMatrix(*shadow_), before);

    Console::instance().executeCommand("set update_shadow 1");
    // The viewer has not moved since the frozen frames, so the change in the matrix comes from
    // switching updates back on.
    renderFrame();
    EXPECT_NE(textureMatrix(*shadow_), before);
}

TEST_F(ShadowSceneTest, WithoutCastersInRangeTheCasterGroupIsHidden)
{
    // From (0, 3, 2) the crate is about 42 units away, far outside the shadow range of 15 although
    // the camera looks straight at it.
    crateAt(Vector(0, 0, -40));
    lookFrom(Vector(0, 3, 2), Vector(0, 0, -40));
    settle();
    renderFrame();
    EXPECT_EQ(shadow_->getCasterGroup()->getNodeMask(), NODE_MASK_INVISIBLE);
    EXPECT_TRUE(shadow_->getCastersInRange().empty());
    const osg::Matrixf before = textureMatrix(*shadow_);
    // Moving the eye would change the matrix if it were still computed; with no casters to fit,
    // the last one has to stay.
    lookFrom(Vector(0, 3, 10), Vector(0, 0, -40));
    renderFrame();
    EXPECT_EQ(textureMatrix(*shadow_), before);

    // Now the crate is about 8.5 units away, so it becomes a caster again and the group must
    // reappear in the very next frame.
    lookFrom(Vector(0, 3, -32), Vector(0, 0, -40));
    renderFrame();
    EXPECT_EQ(shadow_->getCasterGroup()->getNodeMask(), NODE_MASK_VISIBLE);
    EXPECT_EQ(shadow_->getCastersInRange().size(), 1u);
    EXPECT_NE(textureMatrix(*shadow_), before);
}

TEST_F(ShadowSceneTest, TextureMatrixTakesEyeSpaceIntoTheDepthMap)
{
    osg::MatrixTransform* crate = crateAt(Vector(1, 0.5f, -6));
    const Vector eye(0, 3, 2);
    lookFrom(eye, Vector(0, 0, -5));
    settle();
    // Whatever the GL model-view matrix holds before the frame, the matrix
    // comes from the camera the frame is drawn with.
    const GLfloat junk[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 7, 8, 9, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(junk);
    renderFrame();
    ASSERT_EQ(shadow_->getCastersInRange().size(), 1u);

    osg::Camera* light = shadow_->getShadowCamera();
    // An upside-down image is answered by mirroring y after the light's projection, so the
    // expected matrix needs the same flip.
    osg::Matrixd projection = light->getProjectionMatrix();
    if (shadow_->getState() == Shadow::UPSIDE_DOWN)
        projection = projection * osg::Matrixd::scale(1, -1, 1);
    const osg::Matrixd eye_to_world = toOsgMatrix(SceneManager::instance().getCamera().getTransform());
    // Read from left to right, this goes from eye space to the world, the light's view, clip space
    // and texture space. The last two factors map -1..1 to 0..1, as in 0.5 to 1.5 to 0.75; with
    // homogeneous coordinates this also holds before the division by w.
    const osg::Matrixd expected = eye_to_world * light->getViewMatrix() * projection *
                                  osg::Matrixd::translate(1, 1, 1) * osg::Matrixd::scale(0.5, 0.5, 0.5);
    const osg::Matrixf actual = textureMatrix(*shadow_);
    // The tolerance grows with the entry, because the uniform holds floats and the expected values
    // are doubles: an entry of 9 may be off by 0.001, one near 0 by 0.0001.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), 1e-4 * (1.0 + std::fabs(expected(r, c))))
                << r << "," << c;

    // The crate's centre, in the scene camera's eye space, lands inside the
    // depth map.
    const osg::Vec3d centre = crate->getBound().center();
    // The matrix expects eye-space input, so the world-space centre is first taken through the
    // inverse of the camera's transform.
    const osg::Vec4d in_eye = osg::Vec4d(centre, 1.0) * osg::Matrixd::inverse(eye_to_world);
    const osg::Vec4d coord = in_eye * osg::Matrixd(actual);
    for (int axis = 0; axis < 3; ++axis)
    {
        // Dividing by w gives the coordinates that are looked up; between 0 and 1 on all three
        // axes means inside the map and its depth range.
        EXPECT_GT(coord[axis] / coord.w(), 0.0) << axis;
        EXPECT_LT(coord[axis] / coord.w(), 1.0) << axis;
    }
}

namespace
{

// A driver whose render-to-texture images come out upside down, imitated by
// turning the window's y axis over (clip control "upper left") while the
// shadow camera draws.
class UpsideDownImages : public osg::Camera::DrawCallback
{
public:
    // Install these in pairs: true before the camera draws turns the y axis over, and false
    // afterwards turns it back. Without the second, whatever is drawn next would be flipped too.
    explicit UpsideDownImages(bool before) : before_(before) {}

    void operator()(osg::RenderInfo&) const override
    {
        using ClipControl = void (*)(GLenum, GLenum);
        // Looked up once, at the first draw, when a GL context is current, and shared by both
        // callbacks.
        static const auto clip_control =
            reinterpret_cast<ClipControl>(osg::getGLExtensionFuncPtr("glClipControl"));
        constexpr GLenum LOWER_LEFT = 0x8CA1;
        constexpr GLenum UPPER_LEFT = 0x8CA2;
        constexpr GLenum NEGATIVE_ONE_TO_ONE = 0x935E;
        // Lower left with a depth range of -1 to 1 is GL's default, so the call after drawing
        // restores it, and depth is the same in both modes.
        if (clip_control)
            clip_control(before_ ? UPPER_LEFT : LOWER_LEFT, NEGATIVE_ONE_TO_ONE);
    }

    // Without the function the callbacks do nothing and the images stay as the driver draws them,
    // so the test asks here first.
    static bool available() { return osg::getGLExtensionFuncPtr("glClipControl") != nullptr; }

private:
    bool before_;
};

} // namespace

TEST_F(ShadowSceneTest, AnUpsideDownDepthImageIsFoundAndTurnedBack)
{
    // A landing stage of crates and one more above it whose shadow falls on
    // them, drawn once as this driver draws and once with the shadow
    // camera's images upside down.
    const auto drawStage = [this] {
        // Also releases the crates of the previous scene when the stage is built a second time.
        crates_.clear();
        // Three columns by three rows: i = 5 gives x = 1 and z = -6, and the whole stage covers x
        // from -1 to 1 and z from -7 to -5.
        for (int i = 0; i < 9; ++i)
            crateAt(Vector(float(i % 3) - 1.0f, 0.0f, float(i / 3) - 7.0f));
        // Placed last, so crates_.back() is the crate that throws the shadow.
        crateAt(Vector(-0.6f, 2.2f, -6.3f));
        lookFrom(Vector(3.0f, 4.0f, -1.5f), Vector(0, 0.5f, -6.5f));
        settle();
        return renderFrame();
    };
    osg::ref_ptr<osg::Image> upright = drawStage();
    ASSERT_EQ(shadow_->getState(), Shadow::UPRIGHT) << "this driver's images are upside down already";
    // The crate is still drawn and just stops casting, so the two images differ by its shadow and
    // not by the crate itself.
    shadow_->removeCaster(crates_.back()->getOsgNode());
    osg::ref_ptr<osg::Image> unshadowed = renderFrame();

    shadow_ = rebuildSceneWithShadows();
    ASSERT_NE(shadow_, nullptr);
    ASSERT_TRUE(UpsideDownImages::available()) << "the driver has no clip control";
    // The callbacks must be in place before the first frame, because the orientation is tested
    // once and then kept.
    shadow_->getShadowCamera()->setPreDrawCallback(new UpsideDownImages(true));
    shadow_->getShadowCamera()->setPostDrawCallback(new UpsideDownImages(false));
    osg::ref_ptr<osg::Image> turned = drawStage();
    EXPECT_EQ(shadow_->getState(), Shadow::UPSIDE_DOWN);

    // Counts pixels whose colour channels differ by more than 0.15 in sum: 0.04 in each is
    // ignored, 0.06 in each counts. The loops use the size of the first image, so both must be
    // equally large.
    const auto differing = [](const osg::Image& a, const osg::Image& b) {
        unsigned count = 0;
        for (int y = 0; y < a.t(); ++y)
            for (int x = 0; x < a.s(); ++x)
            {
                const osg::Vec4 d = a.getColor(x, y) - b.getColor(x, y);
                if (std::fabs(d.r()) + std::fabs(d.g()) + std::fabs(d.b()) > 0.15f)
                    ++count;
            }
        return count;
    };
    // The shadow shows, and it falls where it fell with upright images.
    const unsigned shadow_pixels = differing(*upright, *unshadowed);
    // Without a visible shadow the next comparison would prove nothing, so a minimum size is
    // required first.
    EXPECT_GT(shadow_pixels, 40u);
    // A shadow of 200 pixels allows fewer than 25 differing ones. One that moved would differ both
    // where it was and where it went, far above that limit.
    EXPECT_LT(differing(*upright, *turned), shadow_pixels / 10 + 5)
        << "the upside-down depth image moved the shadow";
}
