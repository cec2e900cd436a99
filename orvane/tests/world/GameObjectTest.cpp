/*
 * Checks the base game object: its initial values, creation by class name, the deletion event,
 * copying, and the init values sent over the network. The tests share no fixture; each makes its
 * own objects, by name through the class loader or directly. In the stream tests one object writes
 * its owner and name and a fresh one reads them, from a whole or a shortened stream.
 */
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Exception.h"
#include "objects/GameObject.h"
#include "RegisteredFpGroup.h"
#include "WorldTestSupport.h"
#include "dyn_class_loading/ClassLoader.h"
#include "udpeer/BitStream.h"

using world_test::LogCapture;

TEST(GameObjectTest, FreshObjectHasInitialValues)
{
    GameObject object;
    EXPECT_EQ(object.getId(), INVALID_GAMEOBJECT_ID);
    EXPECT_EQ(object.getOwner().binaryAddress, 0xffffffffu);
    EXPECT_EQ(object.getOwner().port, 0xffff);
    EXPECT_TRUE(object.getName().empty());
    EXPECT_FALSE(object.isScheduledForDeletion());
    // A new object counts as changed from the start, which is why the copy test has to clear the
    // flag on its original first.
    EXPECT_TRUE(object.isDirty());
    EXPECT_EQ(object.getUserData(), nullptr);
    EXPECT_EQ(object.getType(), "GameObject");
}

TEST(GameObjectTest, EngineClassesAreRegisteredAndCreatedByName)
{
    auto& loader = dyn_class_loading::ClassLoader<GameObject>::instance();
    for (const char* name : {"GameObject", "RigidBody", "Water"})
    {
        EXPECT_TRUE(loader.isRegistered(name)) << name;
    }
    std::unique_ptr<GameObject> object = GameObject::create("tree", "GameObject", true);
    EXPECT_EQ(object->getName(), "tree");
    EXPECT_EQ(object->getId(), INVALID_GAMEOBJECT_ID);
    // No visuals are registered here, as in the dedicated server.
    EXPECT_EQ(object->getUserData(), nullptr);

    // Caught by hand because the message is examined too; it is searched rather than compared, so
    // it may hold more than this sentence.
    try
    {
        GameObject::create("tree", "Oak", false);
        FAIL() << "an unregistered class was created";
    }
    catch (const Exception& e)
    {
        EXPECT_NE(e.getMessage().find("Couldn't load class Oak because it was not registered."),
                  std::string::npos)
            << e.getMessage();
    }
}

TEST(GameObjectTest, DeletionIsAnnouncedOnce)
{
    LogCapture log;
    unsigned events = 0;
    // Declared outside the block, as is the counter, because the object's destructor may still
    // call the observer that uses them.
    RegisteredFpGroup group;
    {
        std::unique_ptr<GameObject> object = GameObject::create("tree", "GameObject", false);
        object->setId(12);
        object->addObserver([&events]() { ++events; }, GOE_SCHEDULED_FOR_DELETION, group);
        object->scheduleForDeletion();
        object->scheduleForDeletion();
        EXPECT_TRUE(object->isScheduledForDeletion());
        EXPECT_EQ(events, 1u);
        // A repeated call still logs its line but doesn't fire the event again: two calls give two
        // lines and one event, and the destructor adds the third line.
        EXPECT_EQ(log.count("Scheduled object tree (12) for deletion\n"), 2u);
    }
    // Destruction logs once more and fires nothing.
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(log.count("Scheduled object tree (12) for deletion\n"), 3u);
    group.deregisterAll();

    // An object nobody scheduled announces its deletion while it is destroyed.
    unsigned late_events = 0;
    RegisteredFpGroup late_group;
    {
        GameObject object;
        object.addObserver([&late_events]() { ++late_events; }, GOE_SCHEDULED_FOR_DELETION, late_group);
    }
    // The event came from the destructor alone, as scheduleForDeletion was never called.
    EXPECT_EQ(late_events, 1u);
    late_group.deregisterAll();
}

TEST(GameObjectTest, CopyTakesTheNameOnly)
{
    std::unique_ptr<GameObject> original = GameObject::create("rock", "GameObject", false);
    // Id, owner, dirty flag and user data are all moved off their initial values, so that initial
    // values in the copy show they weren't copied.
    original->setId(4);
    original->setOwner(udpeer::SystemAddress(0x0100007f, 1234));
    original->clearDirty();
    int data = 0;
    original->setUserData(&data);

    GameObject copy(*original);
    EXPECT_EQ(copy.getName(), "rock");
    EXPECT_EQ(copy.getId(), INVALID_GAMEOBJECT_ID);
    EXPECT_EQ(copy.getOwner(), udpeer::UNASSIGNED);
    EXPECT_TRUE(copy.isDirty());
    EXPECT_EQ(copy.getUserData(), nullptr);
}

TEST(GameObjectTest, InitValuesRoundTripBitExact)
{
    std::unique_ptr<GameObject> sent = GameObject::create("tree", "GameObject", false);
    sent->setOwner(udpeer::SystemAddress(0x0A00A8C0, 0x1F90));
    udpeer::BitStream stream;
    sent->writeInitValuesToBitstream(stream);
    // The owner leads in the bytes of memory order: address, then port.
    ASSERT_GE(stream.getNumberOfBytesUsed(), 6u);
    // Least significant byte first: 0x0A00A8C0 becomes C0 A8 00 0A and port 0x1F90 becomes 90 1F.
    const std::uint8_t expected[] = {0xC0, 0xA8, 0x00, 0x0A, 0x90, 0x1F};
    for (std::size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(stream.getData()[i], expected[i]) << "byte " << i;
    }

    GameObject received;
    received.readInitValuesFromBitstream(stream, nullptr, 0);
    EXPECT_EQ(received.getOwner(), sent->getOwner());
    EXPECT_EQ(received.getName(), "tree");
    // Reading must use up exactly what was written, or whatever followed in the same stream would
    // be read from the wrong place.
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
}

TEST(GameObjectTest, LongNameArrivesCut)
{
    // Of the 300 characters the first 254 arrive; the rest are dropped without an exception on
    // either side.
    const std::string long_name(300, 'x');
    std::unique_ptr<GameObject> sent = GameObject::create(long_name, "GameObject", false);
    udpeer::BitStream stream;
    sent->writeInitValuesToBitstream(stream);
    GameObject received;
    received.readInitValuesFromBitstream(stream, nullptr, 0);
    EXPECT_EQ(received.getName(), std::string(254, 'x'));
}

TEST(GameObjectTest, TruncatedInitValuesThrowAndLeaveTheObject)
{
    std::unique_ptr<GameObject> sent = GameObject::create("tree", "GameObject", false);
    sent->setOwner(udpeer::SystemAddress(0x0100007f, 80));
    udpeer::BitStream full;
    sent->writeInitValuesToBitstream(full);
    // The cuts fall before anything, one bit short of the 32-bit address, right after the owner
    // (32 + 16 = 48 bits) with no name, and one bit short of the end.
    for (std::size_t bits :
         {std::size_t(0), std::size_t(31), std::size_t(48), full.getNumberOfBitsUsed() - 1})
    {
        udpeer::BitStream cut;
        cut.writeBits(full.getData(), bits, false);
        GameObject received;
        EXPECT_THROW(received.readInitValuesFromBitstream(cut, nullptr, 0), Exception) << bits << " bits";
        // At 48 bits and beyond the owner was complete in the stream, yet it must not show: the
        // reader may change the object only once all values have been read.
        EXPECT_EQ(received.getOwner(), udpeer::UNASSIGNED) << bits << " bits";
        EXPECT_TRUE(received.getName().empty()) << bits << " bits";
    }
}

TEST(GameObjectTest, PrintsNameAndId)
{
    std::unique_ptr<GameObject> object = GameObject::create("tree", "GameObject", false);
    object->setId(12);
    std::ostringstream text;
    text << *object;
    // The same form, name and then id in brackets, appears in the deletion log line.
    EXPECT_EQ(text.str(), "tree (12)");
}
