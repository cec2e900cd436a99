#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Exception.h"
#include "objects/GameObject.h"
#include "objects/GameObjectVisual.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"

// Its own executable: registering a visual makes this process a client.
namespace
{

int live_visuals = 0;

class TestVisual : public GameObjectVisual
{
public:
    TestVisual() { ++live_visuals; }
    ~TestVisual() override { --live_visuals; }
    bool set_up = false;

protected:
    void setup() override { set_up = true; }
};

const dyn_class_loading::ClassRegistrar<GameObjectVisual, TestVisual> registrar("GameObjectVisual");

} // namespace

TEST(GameObjectVisualTest, ReadingInitValuesCreatesTheVisualOfTheType)
{
    GameObject sent;
    udpeer::BitStream stream;
    sent.writeInitValuesToBitstream(stream);
    {
        GameObject received;
        received.readInitValuesFromBitstream(stream, nullptr, 0);
        auto* visual = static_cast<TestVisual*>(received.getUserData());
        ASSERT_NE(visual, nullptr);
        EXPECT_TRUE(visual->set_up);
        EXPECT_EQ(visual->getGameObject(), &received);
        EXPECT_EQ(live_visuals, 1);

        // The visual goes with the object's deletion, and lets go of it.
        received.scheduleForDeletion();
        EXPECT_EQ(live_visuals, 0);
        EXPECT_EQ(received.getUserData(), nullptr);
    }
    EXPECT_EQ(live_visuals, 0);

    // Destroying an object that was never scheduled takes the visual too.
    {
        std::unique_ptr<GameObject> object = GameObject::create("tree", "GameObject", true);
        EXPECT_NE(object->getUserData(), nullptr);
        EXPECT_EQ(live_visuals, 1);
    }
    EXPECT_EQ(live_visuals, 0);
}

TEST(GameObjectVisualTest, MissingVisualClassThrowsOnceVisualsExist)
{
    // "RigidBodyVisual" is not registered in this process.
    EXPECT_THROW(GameObject::create("crate", "RigidBody", true), Exception);
    EXPECT_EQ(live_visuals, 0);
}
