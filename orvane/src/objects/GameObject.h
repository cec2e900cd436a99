#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "Observable.h"
#include "udpeer/SystemAddress.h"

class GameState;

namespace udpeer
{
class BitStream;
}

// Marks an object that has not been given its place in a game state yet.
constexpr std::uint16_t INVALID_GAMEOBJECT_ID = 0xffff;

// Bits of the state type passed to the state operations.
enum OBJECT_STATE_TYPE : unsigned
{
    OST_CORE = 1,                  // pose and velocities, sent often and unreliably
    OST_EXTRA = 2,                 // a class's other replicated fields, sent reliably when dirty
    OST_BOTH = 3,                  // init values and corrections
    OST_CLIENT_SIDE_PREDICTION = 4 // for the client that predicts the controllable
};

// Event numbers shared by all game objects; subclasses continue the numbering.
enum GAME_OBJECT_EVENT : std::uint32_t
{
    GOE_SCHEDULED_FOR_DELETION = 0 // fired once, user data null
};

// Base of everything the server replicates to its clients. Carries the id by
// which it is known in its game state (and across the network), the player who
// owns it and a name (for rigid bodies the model name). Writes its init values
// once for a client that learns about it and its state repeatedly. Owned by
// its game state, or by whoever created it until it is added there.
class GameObject : public Observable
{
public:
    GameObject();
    // Copies the name only: the copy is a new object in its own right.
    GameObject(const GameObject& other);
    ~GameObject() override;

    GameObject& operator=(const GameObject&) = delete;

    virtual std::string getType() const;
    virtual void frameMove(float dt);

    // Owner, then name. A subclass appends its own values.
    virtual void writeInitValuesToBitstream(udpeer::BitStream& stream);
    // Client side: reads what the writer wrote and creates the visual. Throws
    // Exception naming the object when the stream is too short; the fields
    // are then unchanged.
    virtual void readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                             std::uint32_t timestamp);
    virtual void writeStateToBitstream(udpeer::BitStream& stream, unsigned type);
    virtual void readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp);

    // Logs on every call; event 0 reaches the observers once.
    virtual void scheduleForDeletion();

    // A new object of the registered class with the name. With a visual
    // requested, the visual registry supplies class name + "Visual" (nothing
    // when no visuals are registered, as in the dedicated server). Throws
    // Exception for an unregistered class.
    static std::unique_ptr<GameObject> create(const std::string& name, const std::string& class_name,
                                              bool create_visual);

    std::uint16_t getId() const { return id_; }
    void setId(std::uint16_t id) { id_ = id; }
    const std::string& getName() const { return name_; }
    const udpeer::SystemAddress& getOwner() const { return owner_; }
    void setOwner(const udpeer::SystemAddress& owner) { owner_ = owner; }
    bool isScheduledForDeletion() const { return scheduled_for_deletion_; }
    // On the client the object's visual; not owned.
    void* getUserData() const { return user_data_; }
    void setUserData(void* user_data) { user_data_ = user_data; }
    void setDirty() { dirty_ = true; }
    bool isDirty() const { return dirty_; }
    void clearDirty() { dirty_ = false; }

protected:
    void setName(const std::string& name) { name_ = name; }
    // The visual of getType() + "Visual", attached to this object.
    void createVisual();

private:
    std::uint16_t id_ = INVALID_GAMEOBJECT_ID;
    udpeer::SystemAddress owner_ = udpeer::UNASSIGNED;
    std::string name_;
    bool scheduled_for_deletion_ = false;
    void* user_data_ = nullptr;
    bool dirty_ = true;
};

// "name (id)".
std::ostream& operator<<(std::ostream& out, const GameObject& object);
