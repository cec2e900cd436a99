#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>
#include <osg/BlendColor>
#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Image>
#include <osgText/Text>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>

#include "Color.h"
#include "LogCapture.h"
#include "VisualTestScene.h"
#include "models/ControllableVisual.h"
#include "scene/NodeMasks.h"
#include "scene/OsgConversions.h"
#include "scene/OsgNodeWrapper.h"
#include "models/ReaderWriterOvm.h"
#include "models/RigidBodyVisual.h"

namespace
{

RigidBodyVisual* visualOf(const GameObject& object)
{
    return dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(object.getUserData()));
}

bool inScene(osg::Node* node)
{
    return node && !SceneManager::instance().findNodesByName(node->getName()).empty() &&
           node->getNumParents() > 0;
}

// One update traversal step of a visual's model node.
void updateOnce(RigidBodyVisual& visual)
{
    osg::ref_ptr<osg::NodeVisitor> visitor = new osg::NodeVisitor(osg::NodeVisitor::UPDATE_VISITOR);
    visual(visual.getModelNode(), visitor.get());
}

// The rows of the picture that hold a pixel of the label's pure green.
int greenRows(const osg::Image& image)
{
    int rows = 0;
    for (int y = 0; y < image.t(); ++y)
        for (int x = 0; x < image.s(); ++x)
        {
            const unsigned char* rgb = image.data(x, y);
            if (rgb[1] > 128 && rgb[0] < 100 && rgb[2] < 100)
            {
                ++rows;
                break;
            }
        }
    return rows;
}

class RigidBodyVisualTest : public VisualTestScene
{};

TEST_F(RigidBodyVisualTest, AVisualLivesFromTheInitValuesUntilItsObjectIsScheduledForDeletion)
{
    RigidBody* crate = serverObject("box", "RigidBody", at(Vector(1, 2, 3)));
    std::unique_ptr<GameObject> mirrored = mirror(*crate, *client_);

    // Reading the init values made the visual, loaded the model named after
    // the body and placed it where the body is.
    RigidBodyVisual* visual = visualOf(*mirrored);
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->getType(), "RigidBodyVisual");
    EXPECT_EQ(visual->getGameObject(), mirrored.get());
    osg::ref_ptr<osg::Node> node = visual->getModelNode();
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(inScene(node.get()));
    EXPECT_TRUE(visual->isVisible());
    // A moving body is followed by the update traversal; the self reference
    // and the node's are the only ones.
    EXPECT_EQ(node->getUpdateCallback(), visual);
    EXPECT_EQ(visual->referenceCount(), 2);
    const osg::Vec3d placed = SceneManager::instance().getWorldMatrix(node.get()).getTrans();
    EXPECT_NEAR(placed.x(), 1.0, 1e-2); // the state travels compressed
    EXPECT_NEAR(placed.z(), 3.0, 1e-2);

    // It follows the body every frame.
    static_cast<RigidBody*>(mirrored.get())->setTransform(at(Vector(-4, 1, 2)));
    updateOnce(*visual);
    EXPECT_NEAR(SceneManager::instance().getWorldMatrix(node.get()).getTrans().x(), -4.0, 1e-4);

    visual->setVisible(false);
    EXPECT_EQ(node->getNodeMask(), NODE_MASK_INVISIBLE);
    EXPECT_FALSE(visual->isVisible());

    osg::observer_ptr<RigidBodyVisual> watch(visual);
    testing::internal::CaptureStdout();
    mirrored->scheduleForDeletion();
    const bool deleted = !watch.valid();
    // A second scheduling and the object's end find nothing left to delete.
    mirrored->scheduleForDeletion();
    const void* user_data = mirrored->getUserData();
    mirrored.reset();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(user_data, nullptr);
    EXPECT_FALSE(inScene(node.get()));
    EXPECT_EQ(node->getUpdateCallback(), nullptr);
    // The visual was detached and held by itself alone when it went.
    for (const char* broken : {"referenceCount() == 1", "!osg_wrapper_", "!object_"})
        EXPECT_EQ(output.find(broken), std::string::npos) << output;
}

TEST_F(RigidBodyVisualTest, AnObjectDestroyedUnscheduledTakesItsVisualAlong)
{
    RigidBody* crate = serverObject("box", "RigidBody", at(Vector(0, 1, 0)));
    auto* mirrored = mirrorIntoClient<RigidBody>(*crate);
    osg::observer_ptr<RigidBodyVisual> watch(visualOf(*mirrored));
    osg::ref_ptr<osg::Node> node = watch->getModelNode();
    ASSERT_TRUE(watch.valid());
    client_.reset();
    EXPECT_FALSE(watch.valid());
    EXPECT_FALSE(inScene(node.get()));
}

TEST_F(RigidBodyVisualTest, AStaticBodyIsPlacedOnlyWhenItsPoseIsSet)
{
    RigidBody* block = serverObject("block", "RigidBody", at(Vector(5, 1, -5)));
    auto* mirrored = mirrorIntoClient<RigidBody>(*block);
    RigidBodyVisual* visual = visualOf(*mirrored);
    ASSERT_NE(visual, nullptr);
    osg::Node* node = visual->getModelNode();
    EXPECT_EQ(node->getUpdateCallback(), nullptr);
    EXPECT_NEAR(SceneManager::instance().getWorldMatrix(node).getTrans().x(), 5.0, 1e-4);
    mirrored->setPosition(Vector(7, 1, -5));
    EXPECT_NEAR(SceneManager::instance().getWorldMatrix(node).getTrans().x(), 7.0, 1e-4);
    // Its shading is plain white whenever its pose is applied.
    if (SceneManager::instance().areShadersEnabled())
    {
        EXPECT_EQ(visual->getMaterial()->getDiffuse(osg::Material::FRONT), osg::Vec4(1, 1, 1, 1));
    }
}

TEST_F(RigidBodyVisualTest, ABodyFadesOutOverTheLastPartOfItsLifetime)
{
    RigidBody* crate = serverObject("box", "RigidBody", at(Vector(0, 1, 0)));
    auto* mirrored = mirrorIntoClient<RigidBody>(*crate);
    RigidBodyVisual* visual = visualOf(*mirrored);
    osg::StateSet* state = visual->getModelNode()->getOrCreateStateSet();

    // Without a lifetime it never fades.
    updateOnce(*visual);
    EXPECT_EQ(state->getAttribute(osg::StateAttribute::BLENDCOLOR), nullptr);

    struct Case
    {
        float left;
        float alpha;
    };
    for (const Case& c : {Case{0.3f, 0.5f}, Case{0.6f, 1.0f}, Case{0.15f, 0.25f}})
    {
        mirrored->setLifetime(c.left);
        updateOnce(*visual);
        auto* blend = dynamic_cast<osg::BlendColor*>(state->getAttribute(osg::StateAttribute::BLENDCOLOR));
        ASSERT_NE(blend, nullptr);
        EXPECT_NEAR(blend->getConstantColor().a(), c.alpha, 1e-3) << c.left << " s left";
    }
}

TEST_F(RigidBodyVisualTest, WithoutTerrainTheShadingKeepsItsColourInsteadOfFailing)
{
    setCurrentTerrainData(nullptr);
    RigidBody* crate = serverObject("box", "RigidBody", at(Vector(0, 1, 0)));
    auto* mirrored = mirrorIntoClient<RigidBody>(*crate);
    RigidBodyVisual* visual = visualOf(*mirrored);
    const osg::Vec4 before = visual->getMaterial()->getDiffuse(osg::Material::FRONT);
    testing::internal::CaptureStdout();
    updateOnce(*visual);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(visual->getMaterial()->getDiffuse(osg::Material::FRONT), before);
    // The missing terrain is still reported while shaders shade.
    if (SceneManager::instance().areShadersEnabled())
    {
        EXPECT_NE(output.find("terrain_data"), std::string::npos) << output;
    }
}

TEST_F(RigidBodyVisualTest, AControllableCarriesALabelThatTheConsoleVariableHides)
{
    // The visual registry knows the controllable's visual by name; a body
    // shown by it gets the label below its model once the body exists.
    std::unique_ptr<RigidBody> body = RigidBody::create("box", "RigidBody", client_->getSimulator(), false);
    auto* visual = dynamic_cast<ControllableVisual*>(GameObjectVisual::createFor(*body, "Controllable"));
    ASSERT_NE(visual, nullptr);
    body->fireEvent(RBE_BODY_CREATED);
    ASSERT_NE(visual->getLabelGeode(), nullptr);
    EXPECT_EQ(visual->getLabelGeode()->getName(), "Player Label");
    visual->setLabelText("Ann");
    EXPECT_EQ(visual->getLabelText()->getText().createUTF8EncodedString(), "Ann");

    ControllableVisual::renderPlayerNames() = false;
    updateOnce(*visual);
    EXPECT_EQ(visual->getLabelGeode()->getNodeMask(), NODE_MASK_INVISIBLE);
    ControllableVisual::renderPlayerNames() = true;
    updateOnce(*visual);
    EXPECT_EQ(visual->getLabelGeode()->getNodeMask(), NODE_MASK_VISIBLE);
    body.reset();
}

// A label as drawn follows its height in metres on the screen, bounded: close
// by it never grows past the largest height (a near tank stays larger), far
// away it never shrinks below the smallest that reads. Its capital letters
// are about three quarters of the text's height, whole pixels.
TEST_F(RigidBodyVisualTest, ALabelsDrawnHeightFollowsDistanceWithinItsBounds)
{
    std::unique_ptr<RigidBody> body = RigidBody::create("box", "RigidBody", client_->getSimulator(), false);
    auto* visual = dynamic_cast<ControllableVisual*>(GameObjectVisual::createFor(*body, "Controllable"));
    ASSERT_NE(visual, nullptr);
    body->setTransform(at(Vector(0, 0, 0)));
    body->fireEvent(RBE_BODY_CREATED);
    ASSERT_NE(visual->getLabelText(), nullptr);
    visual->setLabelText("HHH");
    visual->setLabelColor(Color(0.0f, 1.0f, 0.0f));
    updateOnce(*visual);
    const osg::Vec3 foot = visual->getLabelText()->getPosition();

    // From a step beyond the near plane out to a hundred metres, the label
    // straight ahead: heights in capital letters' rows.
    std::vector<std::pair<float, int>> drawn;
    for (float distance = 1.5f; distance <= 100.0f; distance *= 1.5f)
    {
        const Vector label(foot.x(), foot.y() + 0.2f, foot.z());
        lookFrom(label + Vector(0.0f, 0.0f, distance), label);
        // The first frame sizes the label for this camera.
        renderFrame();
        drawn.emplace_back(distance, greenRows(*renderFrame()));
    }
    std::string heights;
    for (const auto& [distance, rows] : drawn)
        heights += " " + std::to_string(distance) + " m: " + std::to_string(rows);
    SCOPED_TRACE("rows at" + heights);

    const int nearest = drawn.front().second;
    const int farthest = drawn.back().second;
    EXPECT_LE(nearest, int(ControllableVisual::LABEL_MAX_PIXELS));
    EXPECT_GE(nearest, int(0.6f * ControllableVisual::LABEL_MAX_PIXELS));
    EXPECT_GE(farthest, int(0.6f * ControllableVisual::LABEL_MIN_PIXELS));
    EXPECT_LT(farthest, nearest);
    // Bounded at both ends, following the distance between: never growing
    // as the camera goes away, with heights strictly between the two bounds
    // on the way. A glyph's edge row is soft: at the smallest size, which
    // the label keeps from some distance on, it may count on either side of
    // the threshold as the label sits across the pixel rows, one row more or
    // less from one distance to the next.
    EXPECT_EQ(drawn[1].second, nearest);
    EXPECT_EQ(drawn[drawn.size() - 2].second, farthest);
    bool between = false;
    for (std::size_t i = 1; i < drawn.size(); ++i)
    {
        const bool smallest =
            std::abs(drawn[i - 1].second - farthest) <= 1 && std::abs(drawn[i].second - farthest) <= 1;
        const int soft_edge = smallest ? 1 : 0;
        EXPECT_LE(drawn[i].second, drawn[i - 1].second + soft_edge) << drawn[i].first << " m";
        between = between || (drawn[i].second < nearest && drawn[i].second > farthest);
    }
    EXPECT_TRUE(between);
    body.reset();
}

// A body whose model this client does not have (a level sensor, a wreck of a
// model not shipped) is still made and followed, only drawn by nothing: the
// failure used to leave the creation and cost every later command of the
// same packet.
// A body without its model file is made and not drawn; that is an error for
// a solid body, while a body made only of sensors (a pitch's half) has no
// model to miss and is only noted under the render class.
TEST_F(RigidBodyVisualTest, ABodyWithoutAModelFileIsMadeAndLoggedWithoutDrawing)
{
    const struct
    {
        const char* description;
        bool error;
    } cases[] = {{"box", true}, {"half_blue", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        // A description of its own with no model file beside it, in the
        // tree's model folder for the length of the test.
        const std::string name = "no_model_" + std::string(c.description) + "_" + std::to_string(::getpid());
        const std::string description = "data/models/" + name + ".xml";
        std::filesystem::copy_file("data/models/" + std::string(c.description) + ".xml", description);
        struct Remove
        {
            std::string file;
            ~Remove() { std::filesystem::remove(file); }
        } remove{description};

        RigidBody* body = serverObject(name, "RigidBody", at(Vector(2, 1, 2)));
        LogCapture log;
        GlobalParameters::instance().set<std::string>("logcapture.log.debug_classes", "");
        std::unique_ptr<GameObject> mirrored;
        ASSERT_NO_THROW(mirrored = mirror(*body, *client_));
        RigidBodyVisual* visual = visualOf(*mirrored);
        ASSERT_NE(visual, nullptr);
        EXPECT_EQ(visual->getModelNode(), nullptr);
        EXPECT_EQ(log.contains("GameObjectVisual::setModel(" + name + ")"), c.error) << log.text();
        EXPECT_EQ(log.contains("ERROR"), c.error) << log.text();
        visual->updateTransform();
        mirrored->scheduleForDeletion();
    }
}

} // namespace
