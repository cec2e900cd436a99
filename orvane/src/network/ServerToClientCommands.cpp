/*
 * Turns server events into packets and packets back into calls on the client. A command is built
 * from live objects or plain values, writeToBitstream lays out its fields, and on the client
 * readFromBitstream takes them off in the same order before execute passes them to the
 * ClientReplicationManager. Fields are told apart by position alone, so a writer and its reader
 * must change together. Object state is copied into a nested stream at construction, which means a
 * command carries the state of that moment. CreateGameObjectCmd and SetGameObjectStateCmd put a
 * send time ahead of the packet id, so their readers must take it first.
 */
#include "network/ServerToClientCommands.h"

#include <cstdint>
#include <memory>

#include "objects/Controllable.h"
#include "Exception.h"
#include "objects/GameObject.h"
#include "objects/GameState.h"
#include "Log.h"
#include "LogText.h"
#include "players/Player.h"
#include "objects/RigidBody.h"
#include "dyn_class_loading/ClassLoader.h"
#include "network/BitstreamEncodings.h"
#include "network/ClientReplicationManager.h"
#include "network/CommandWire.h"
#include "network/GamePacketIds.h"
#include "profiler/Profiler.h"
#include "udpeer/Peer.h"

namespace network
{

// ---- LoadLevelCmd ------------------------------------------------------------

LoadLevelCmd::LoadLevelCmd(const std::string& level_name, const std::string& game_mode)
    : level_name_(level_name), game_mode_(game_mode)
{}

// Both fields are strings, so swapping them on one side alone would still read without an error
// and load a level under the game mode's name.
void LoadLevelCmd::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_LOAD_LEVEL));
    writeCompressedString(stream, level_name_);
    writeCompressedString(stream, game_mode_);
}

void LoadLevelCmd::readFromBitstream(udpeer::BitStream& stream)
{
    wire::readId(stream, TPI_LOAD_LEVEL, "LoadLevelCmd");
    wire::readString(stream, level_name_, "LoadLevelCmd", "level name");
    wire::readString(stream, game_mode_, "LoadLevelCmd", "game mode");
}

// The log line comes after the call, so it appears only if loadLevel returned without throwing.
// The player and controllable commands below follow the same order.
void LoadLevelCmd::execute(ClientReplicationManager* manager)
{
    manager->loadLevel(level_name_, game_mode_);
    s_log << Log::debugClass('n') << "LoadLevelCmd executed: map " << logText(level_name_) << ", game logic "
          << logText(game_mode_) << "\n";
}

// ---- CreatePlayerCmd, DeletePlayerCmd ---------------------------------------

void PlayerAddressCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // The derived constructor fixed id_, which lets one wire form serve creating and deleting: the
    // id byte, then the address.
    stream.write(id_);
    wire::writeAddress(stream, address_);
}

void PlayerAddressCmd::readFromBitstream(udpeer::BitStream& stream)
{
    // The expected id is the derived class's own, which tells a create packet from a delete
    // packet; the rest of the two is alike. id_ itself is not overwritten by reading.
    wire::readId(stream, id_, name_);
    wire::readAddress(stream, address_, name_);
}

// The receiving side uses this constructor too, with the default address. Id and name have to be
// set even then, because the shared reader needs them before any data has arrived.
CreatePlayerCmd::CreatePlayerCmd(const udpeer::SystemAddress& address)
    : PlayerAddressCmd(TPI_CREATE_PLAYER, "CreatePlayerCmd", address)
{}

void CreatePlayerCmd::execute(ClientReplicationManager* manager)
{
    manager->addPlayer(address_);
    s_log << Log::debugClass('n') << "CreatePlayerCmd executed: " << address_ << "\n";
}

DeletePlayerCmd::DeletePlayerCmd(const udpeer::SystemAddress& address)
    : PlayerAddressCmd(TPI_DELETE_PLAYER, "DeletePlayerCmd", address)
{}

void DeletePlayerCmd::execute(ClientReplicationManager* manager)
{
    manager->deletePlayer(address_);
    s_log << Log::debugClass('n') << "DeletePlayerCmd executed: " << address_ << "\n";
}

// ---- SetControllableCmd -----------------------------------------------------

SetControllableCmd::SetControllableCmd(const udpeer::SystemAddress& address, const Controllable* controllable)
    : address_(address), id_(controllable ? controllable->getId() : INVALID_GAMEOBJECT_ID)
{}

void SetControllableCmd::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_SET_CONTROLLABLE));
    wire::writeAddress(stream, address_);
    // A player without a controllable travels as INVALID_GAMEOBJECT_ID in this same field, so the
    // wire form needs no separate flag.
    stream.write(id_);
}

void SetControllableCmd::readFromBitstream(udpeer::BitStream& stream)
{
    wire::readId(stream, TPI_SET_CONTROLLABLE, "SetControllableCmd");
    wire::readAddress(stream, address_, "SetControllableCmd");
    wire::readField(stream, id_, "SetControllableCmd", "object id");
}

void SetControllableCmd::execute(ClientReplicationManager* manager)
{
    // The id is passed on as received, without a lookup here, so the manager has to cope with
    // INVALID_GAMEOBJECT_ID and with ids it does not hold.
    manager->setControllable(address_, id_);
    s_log << Log::debugClass('n') << "SetControllableCmd executed: " << address_ << " is assigned to " << id_
          << "\n";
}

// ---- SetControllableStateCmd ------------------------------------------------

SetControllableStateCmd::SetControllableStateCmd(std::uint8_t sequence, Controllable& controllable)
    : sequence_(sequence)
{
    // Taken here and not in writeToBitstream, so that the state and the sequence number belong to
    // the same moment even if the command is written later. The mask joins the core state with the
    // part meant for client-side prediction.
    controllable.writeStateToBitstream(state_, OST_CORE | OST_CLIENT_SIDE_PREDICTION);
}

// A correction is outdated as soon as a later one exists, so a lost one is not sent again.
void SetControllableStateCmd::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                                std::uint8_t& channel) const
{
    reliability = udpeer::Reliability::UNRELIABLE;
    priority = udpeer::Priority::HIGH;
    channel = UNRELIABLE_GAME_CHANNEL;
}

void SetControllableStateCmd::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_SET_CONTROLLABLE_STATE));
    // Eight bits only: after 255 the numbering goes on at 0, so sequence numbers cannot be ordered
    // by a plain comparison.
    stream.write(sequence_);
    writeNestedBitStream(stream, state_);
}

void SetControllableStateCmd::readFromBitstream(udpeer::BitStream& stream)
{
    wire::readId(stream, TPI_SET_CONTROLLABLE_STATE, "SetControllableStateCmd");
    wire::readField(stream, sequence_, "SetControllableStateCmd", "sequence number");
    wire::readNested(stream, state_, "SetControllableStateCmd", "controllable state");
}

void SetControllableStateCmd::execute(ClientReplicationManager* manager)
{
    manager->serverCorrection(sequence_, state_);
}

// ---- CreateGameObjectCmd ----------------------------------------------------

CreateGameObjectCmd::CreateGameObjectCmd(GameObject& object)
    : id_(object.getId()), class_name_(object.getType())
{
    // The object is used only during construction. Id, class name and init values are copies, so
    // the command can still be written after the object has changed or gone.
    object.writeInitValuesToBitstream(init_values_);
    s_log << Log::debugClass('n') << "CreateGameObjectCmd constructed for " << object << "\n";
}

void CreateGameObjectCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // Must be the first thing in the stream, since the packet id is looked for right behind a
    // leading timestamp. The time is taken anew on each write and kept for getTime().
    time_ = wire::writeTimestamp(stream);
    stream.write(std::uint8_t(TPI_CREATE_GAME_OBJECT));
    stream.write(id_);
    writeCompressedString(stream, class_name_);
    writeNestedBitStream(stream, init_values_);
    // A second stream that is always empty; peers expect its count.
    writeNestedBitStream(stream, udpeer::BitStream());
}

void CreateGameObjectCmd::readFromBitstream(udpeer::BitStream& stream)
{
    time_ = wire::readTimestamp(stream, "CreateGameObjectCmd");
    wire::readId(stream, TPI_CREATE_GAME_OBJECT, "CreateGameObjectCmd");
    wire::readField(stream, id_, "CreateGameObjectCmd", "object id");
    wire::readString(stream, class_name_, "CreateGameObjectCmd", "class name");
    wire::readNested(stream, init_values_, "CreateGameObjectCmd", "init values");
    // Read only to keep in step with the writer, which appends a second nested stream; its content
    // is dropped.
    udpeer::BitStream unused;
    wire::readNested(stream, unused, "CreateGameObjectCmd", "second stream");
}

void CreateGameObjectCmd::execute(ClientReplicationManager* manager)
{
    profiler::ProfileScope scope("CreateGameObjectCmd::execute");
    // Failures are handled at two levels. The inner handler gives up a single object and lets the
    // game go on; the outer one adds context and rethrows what concerns more than that, such as a
    // missing game state or an Exception out of addGameObject.
    try
    {
        GameState* game_state = manager->getGameState();
        if (!game_state)
            throw Exception() << "no game state to create " << logText(class_name_) << " " << id_ << " in";
        // Asked before anything is constructed, so a refused object costs no allocation. A refusal
        // ends the command quietly and is not treated as an error.
        if (!manager->admitGameObject(id_, class_name_))
            return;
        // Holds the object while its init values are read: if the reader throws, the
        // half-initialised object is destroyed on return and never reaches the manager.
        std::unique_ptr<GameObject> object;
        try
        {
            object.reset(dyn_class_loading::ClassLoader<GameObject>::instance().create(class_name_));
            // The id is set before the init values are read, so the object already bears the
            // server's id while its reader runs.
            object->setId(id_);
            // Starts at the first bit wherever an earlier use of the stream left the read
            // position.
            init_values_.resetReadPointer();
            object->readInitValuesFromBitstream(init_values_, game_state, time_);
        }
        catch (Exception& e)
        {
            // An object the client cannot make is dropped, not the game.
            if (manager->admitComplaint())
                s_log << Log::error << "Protocol error: the server created " << logText(class_name_) << " "
                      << id_ << ", which cannot be made; it is dropped: " << e.getMessage() << "\n";
            return;
        }
        // Ownership passes to the manager here; the local pointer is null afterwards.
        manager->addGameObject(std::move(object));
    }
    catch (Exception& e)
    {
        e.addHistory("CreateGameObjectCmd::execute()");
        throw;
    }
}

// ---- DeleteGameObjectCmd ----------------------------------------------------

void DeleteGameObjectCmd::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_DELETE_GAME_OBJECT));
    stream.write(id_);
}

void DeleteGameObjectCmd::readFromBitstream(udpeer::BitStream& stream)
{
    wire::readId(stream, TPI_DELETE_GAME_OBJECT, "DeleteGameObjectCmd");
    wire::readField(stream, id_, "DeleteGameObjectCmd", "object id");
}

void DeleteGameObjectCmd::execute(ClientReplicationManager* manager)
{
    // Called without checking whether the object exists, unlike SetGameObjectStateCmd, which looks
    // its object up first.
    manager->deleteGameObject(id_);
    s_log << Log::debugClass('n') << "DeleteGameObjectCmd executed for " << id_ << "\n";
}

// ---- ReplaceGameObjectCommand -----------------------------------------------

ReplaceGameObjectCommand::ReplaceGameObjectCommand(std::uint16_t replaced_id, std::uint16_t first_id,
                                                   const std::string& appendix)
    : replaced_id_(replaced_id), first_id_(first_id), appendix_(appendix)
{}

// Both ids are 16 bits wide, so a swapped order would go unnoticed by the reader and replace the
// wrong object.
void ReplaceGameObjectCommand::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_REPLACE_GAME_OBJECT));
    stream.write(replaced_id_);
    stream.write(first_id_);
    writeCompressedString(stream, appendix_);
}

void ReplaceGameObjectCommand::readFromBitstream(udpeer::BitStream& stream)
{
    wire::readId(stream, TPI_REPLACE_GAME_OBJECT, "ReplaceGameObjectCommand");
    wire::readField(stream, replaced_id_, "ReplaceGameObjectCommand", "replaced object id");
    wire::readField(stream, first_id_, "ReplaceGameObjectCommand", "first id");
    wire::readString(stream, appendix_, "ReplaceGameObjectCommand", "appendix");
}

// Only the first id is sent, so client and server must make the same parts in the same order. With
// first_id 200 the third part is 202 on both sides; one part more or less would shift the ids of
// those after it.
void ReplaceGameObjectCommand::execute(ClientReplicationManager* manager)
{
    manager->replaceGameObject(replaced_id_, first_id_, appendix_);
}

// ---- SetGameObjectStateCmd --------------------------------------------------

SetGameObjectStateCmd::SetGameObjectStateCmd(GameObject& object, unsigned type)
    : type_(type), id_(object.getId())
{
    // May leave state_ empty, in which case writeToBitstream produces nothing.
    object.writeStateToBitstream(state_, type);
}

void SetGameObjectStateCmd::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                              std::uint8_t& channel) const
{
    // A bit test rather than a comparison, so that OST_BOTH takes the reliable way along with
    // OST_EXTRA. A lost core state is made good by the next one.
    if (type_ & OST_EXTRA)
    {
        NetworkCommandServer::getSendParameters(reliability, priority, channel);
        return;
    }
    reliability = udpeer::Reliability::UNRELIABLE;
    priority = udpeer::Priority::LOW;
    channel = UNRELIABLE_GAME_CHANNEL;
}

void SetGameObjectStateCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // Returns before the timestamp, so the stream gets not a single bit and time_ keeps its old
    // value.
    if (state_.getNumberOfBitsUsed() == 0)
        return;
    time_ = wire::writeTimestamp(stream);
    // The state type has no field of its own but is folded into the packet id. This needs the
    // state packet ids to follow each other in the order of the OST values: type OST_CORE + 1 is
    // sent as TPI_SET_GAME_OBJECT_STATE_CORE + 1, and the reader subtracts its way back to
    // OST_CORE + 1.
    stream.write(std::uint8_t(TPI_SET_GAME_OBJECT_STATE_CORE - OST_CORE + type_));
    stream.write(id_);
    writeNestedBitStream(stream, state_);
}

void SetGameObjectStateCmd::readFromBitstream(udpeer::BitStream& stream)
{
    time_ = wire::readTimestamp(stream, "SetGameObjectStateCmd");
    const std::uint8_t id = wire::readAnyId(stream, "SetGameObjectStateCmd");
    // Checked before the subtraction below, where an id under the range would turn into a huge
    // unsigned type.
    if (id < TPI_SET_GAME_OBJECT_STATE_CORE || id > TPI_SET_GAME_OBJECT_STATE_BOTH)
        throw Exception() << "SetGameObjectStateCmd: packet id " << unsigned(id) << " is not a state command";
    type_ = unsigned(id - TPI_SET_GAME_OBJECT_STATE_CORE) + OST_CORE;
    wire::readField(stream, id_, "SetGameObjectStateCmd", "object id");
    wire::readNested(stream, state_, "SetGameObjectStateCmd", "state");
}

void SetGameObjectStateCmd::execute(ClientReplicationManager* manager)
{
    GameState* game_state = manager->getGameState();
    GameObject* object = game_state ? game_state->getGameObject(id_) : nullptr;
    // No game state and no such object are treated alike. Core states travel unreliably and may
    // arrive before the object's creation or after its deletion, so this is not reported as an
    // error.
    if (!object)
    {
        s_log << Log::debugClass('n') << "Got SetGameObjectStateCmd for nonexisting object " << id_ << "\n";
        return;
    }
    state_.resetReadPointer();
    try
    {
        object->readStateFromBitstream(state_, type_, time_);
    }
    catch (Exception& e)
    {
        // One state is dropped, not the game: what a reader applied before
        // it refused the rest is replaced by the server's next state.
        if (manager->admitComplaint())
            s_log << Log::error << "Protocol error: " << e.getMessage() << "; the state is dropped.\n";
        return;
    }

    // Signed difference, so that a wrap of the millisecond clock between
    // send and receipt still reads as a small positive age.
    const std::int32_t age_ms = std::int32_t(RigidBody::getNetworkTime() - time_);
    // Example: sent at 4294967290 and read at 10, the difference wraps to 16 ms, a delay of 0.016
    // s. An age of zero or less leaves the previous delay in place, as does a state that was
    // dropped above.
    Player* local_player = manager->getLocalPlayer();
    if (age_ms > 0 && local_player)
        local_player->setNetworkDelay(float(age_ms) * 0.001f);
}

// ---- StringMessageCmd -------------------------------------------------------

StringMessageCmd::StringMessageCmd(std::uint8_t type, const std::string& text,
                                   const udpeer::SystemAddress& address)
    : type_(type), text_(text), address_(address)
{}

// Writer and reader both ask here whether an address follows the text, so adding a type to the
// list changes the wire form on both ends at once.
bool StringMessageCmd::hasAddress(std::uint8_t type)
{
    return type == SMT_CHAT || type == SMT_RESERVED || type == SMT_PLAYER_NAME;
}

void StringMessageCmd::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_STRING_MESSAGE_CMD));
    stream.write(type_);
    writeCompressedString(stream, text_);
    if (hasAddress(type_))
        wire::writeAddress(stream, address_);
}

void StringMessageCmd::readFromBitstream(udpeer::BitStream& stream)
{
    wire::readId(stream, TPI_STRING_MESSAGE_CMD, "StringMessageCmd");
    wire::readField(stream, type_, "StringMessageCmd", "message type");
    // Relies on SMT_PLAYER_NAME being the highest type; a new type behind it must raise this
    // limit. SMT_RESERVED passes and is read with its address.
    if (type_ > SMT_PLAYER_NAME)
        throw Exception() << "StringMessageCmd: unknown message type " << unsigned(type_);
    wire::readString(stream, text_, "StringMessageCmd", "text");
    // Clears what an earlier read may have left, so that a status line does not keep the address
    // of a previous chat message.
    address_ = udpeer::UNASSIGNED;
    if (hasAddress(type_))
        wire::readAddress(stream, address_, "StringMessageCmd");
}

void StringMessageCmd::execute(ClientReplicationManager* manager)
{
    manager->handleStringMessage(type_, text_, address_);
}

// ---- CustomServerCmd --------------------------------------------------------

CustomServerCmd::CustomServerCmd(std::uint8_t type, const udpeer::BitStream& payload) : custom_(type, payload)
{
    s_log << Log::debugClass('n') << "CustomServerCmd constructed with type " << unsigned(type) << "\n";
}

void CustomServerCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // The layout of type and payload belongs to CustomCommandPayload; this class only supplies the
    // packet id, which must be the same in the reader.
    custom_.write(stream, TPI_CUSTOM_SERVER_CMD);
}

void CustomServerCmd::readFromBitstream(udpeer::BitStream& stream)
{
    custom_.read(stream, TPI_CUSTOM_SERVER_CMD, "CustomServerCmd");
}

void CustomServerCmd::execute(ClientReplicationManager* manager)
{
    // The type is passed along uninterpreted, as its meaning is the game mode's own affair.
    manager->executeCustomCommand(custom_.getType(), custom_.rewoundPayload());
    s_log << Log::debugClass('n') << "CustomServerCmd executed with type " << unsigned(custom_.getType())
          << "\n";
}

} // namespace network
