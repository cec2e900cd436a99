/*
 * Builds game objects by class name, carries their owner and name across the network and announces
 * their deletion to observers. The built-in classes enter the class loader during static
 * initialisation, and creation by name draws on that loader. Objects that arrive by stream fill in
 * owner and name first and then get their visual.
 */
#include "objects/GameObject.h"

#include <ostream>

#include "Assert.h"
#include "Exception.h"
#include "objects/GameObjectVisual.h"
#include "Log.h"
#include "LogText.h"
#include "objects/RigidBody.h"
#include "objects/Water.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "udpeer/BitStream.h"

namespace
{

// The engine's own classes, in one place so that their order is fixed.
struct EngineClassRegistrar
{
    EngineClassRegistrar()
    {
        auto& loader = dyn_class_loading::ClassLoader<GameObject>::instance();
        loader.registerClass("GameObject", []() -> GameObject* { return new GameObject(); });
        loader.registerClass("RigidBody", []() -> GameObject* { return new RigidBody(); });
        loader.registerClass("Water", []() -> GameObject* { return new Water(); });
    }
};
const EngineClassRegistrar engine_class_registrar;

} // namespace

GameObject::GameObject() = default;

// The observer base starts fresh instead of being copied, and the other fields take their
// defaults, so a copy has id 0xffff and is dirty.
GameObject::GameObject(const GameObject& other) : Observable(), name_(other.name_) {}

// By now the subclass parts are destroyed, so the base version is the one that runs. After an
// earlier scheduling it merely logs again.
GameObject::~GameObject()
{
    // Observers must hear of the deletion before the object is gone, also when
    // nobody scheduled it.
    GameObject::scheduleForDeletion();
}

std::string GameObject::getType() const { return "GameObject"; }

void GameObject::frameMove(float) {}

void GameObject::writeInitValuesToBitstream(udpeer::BitStream& stream)
{
    stream.write(owner_.binaryAddress);
    stream.write(owner_.port);
    network::writeToBitstream(stream, name_);
}

void GameObject::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState*, std::uint32_t)
{
    // Read into locals so that a short stream leaves the members untouched; the exception text
    // then still shows the old name.
    udpeer::SystemAddress owner;
    std::string name;
    if (!stream.read(owner.binaryAddress) || !stream.read(owner.port) ||
        !network::readFromBitstream(stream, name))
    {
        throw Exception("Truncated or corrupt init values of ") << getType() << " object " << *this;
    }
    owner_ = owner;
    name_ = name;
    createVisual();
}

void GameObject::writeStateToBitstream(udpeer::BitStream&, unsigned) {}

void GameObject::readStateFromBitstream(udpeer::BitStream&, unsigned, std::uint32_t) {}

void GameObject::scheduleForDeletion()
{
    s_log << Log::debugClass('l') << "Scheduled object " << *this << " for deletion\n";
    if (scheduled_for_deletion_)
    {
        return;
    }
    // Set before the event fires: an observer that schedules this object again from its handler
    // returns at the check above instead of recursing.
    scheduled_for_deletion_ = true;
    fireEvent(GOE_SCHEDULED_FOR_DELETION, nullptr);
}

std::unique_ptr<GameObject> GameObject::create(const std::string& name, const std::string& class_name,
                                               bool create_visual)
{
    OMBREL_ASSERT(!name.empty());
    std::unique_ptr<GameObject> object(
        dyn_class_loading::ClassLoader<GameObject>::instance().create(class_name));
    object->setName(name);
    if (create_visual)
    {
        GameObjectVisual::createFor(*object, class_name);
    }
    return object;
}

// The virtual getType picks the visual here, whereas create passes on the class name it was given.
void GameObject::createVisual() { GameObjectVisual::createFor(*this, getType()); }

// An object not yet placed in a game state prints the id 65535.
std::ostream& operator<<(std::ostream& out, const GameObject& object)
{
    // A client's objects are named by the server: the name stays on its line.
    return out << logText(object.getName()) << " (" << static_cast<unsigned>(object.getId()) << ")";
}
