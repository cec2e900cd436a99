/*
 * Writes each client command into a bit stream, reads it back on the server and passes it to the
 * ServerReplicationManager. A command built from its values is the sending form, and one built
 * from an address is the receiving form, whose fields count only after readFromBitstream has
 * returned. Writer and reader of a command must agree field by field, since the stream carries no
 * field names. A reader that meets a wrong id or a short packet throws, so execute is meant to run
 * only on a command that was read completely.
 */
#include "network/ClientToServerCommands.h"

#include "Exception.h"
#include "Log.h"
#include "network/BitstreamEncodings.h"
#include "network/CommandWire.h"
#include "network/GamePacketIds.h"
#include "network/ServerReplicationManager.h"
#include "udpeer/Peer.h"

namespace network
{

// ---- ChatCmd, RconCmd -------------------------------------------------------

void TextLineCmd::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                    std::uint8_t& channel) const
{
    // The two text commands share this body and differ here by id: a chat line is sent reliably,
    // while a console line may be lost without a resend.
    reliability = id_ == TPI_CHAT ? udpeer::Reliability::RELIABLE : udpeer::Reliability::UNRELIABLE;
    priority = udpeer::Priority::LOW;
    channel = UNRELIABLE_GAME_CHANNEL;
}

void TextLineCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // The id comes from the member the derived constructor set, which lets one writer serve both
    // text commands.
    stream.write(id_);
    writeCompressedString(stream, text_);
}

void TextLineCmd::readFromBitstream(udpeer::BitStream& stream)
{
    // id_ is the expected value here, not a target: the byte in the packet is compared with it and
    // then discarded.
    wire::readId(stream, id_, name_);
    wire::readString(stream, text_, name_, "text");
}

ChatCmd::ChatCmd(const std::string& text) : TextLineCmd(TPI_CHAT, "ChatCmd", udpeer::UNASSIGNED, text) {}

ChatCmd::ChatCmd(const udpeer::SystemAddress& sender)
    : TextLineCmd(TPI_CHAT, "ChatCmd", sender, std::string())
{}

void ChatCmd::execute(ServerReplicationManager* manager) { manager->handleChat(sender_, text_); }

RconCmd::RconCmd(const std::string& line) : TextLineCmd(TPI_RCON_CMD, "RconCmd", udpeer::UNASSIGNED, line) {}

RconCmd::RconCmd(const udpeer::SystemAddress& sender)
    : TextLineCmd(TPI_RCON_CMD, "RconCmd", sender, std::string())
{}

void RconCmd::execute(ServerReplicationManager* manager) { manager->handleRcon(sender_, text_); }

// ---- SetPlayerDataCmd -------------------------------------------------------

SetPlayerDataCmd::SetPlayerDataCmd(const std::string& name, std::uint32_t auth1, std::uint32_t auth2)
    : name_(name), auth1_(auth1), auth2_(auth2)
{}

SetPlayerDataCmd::SetPlayerDataCmd(const udpeer::SystemAddress& sender) : NetworkCommandClient(sender) {}

void SetPlayerDataCmd::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                         std::uint8_t& channel) const
{
    // Ordered delivery despite the channel's name: the reliability is chosen per command, the
    // channel separately.
    reliability = udpeer::Reliability::RELIABLE_ORDERED;
    priority = udpeer::Priority::LOW;
    channel = UNRELIABLE_GAME_CHANNEL;
}

void SetPlayerDataCmd::writeToBitstream(udpeer::BitStream& stream)
{
    stream.write(std::uint8_t(TPI_SET_PLAYER_NAME));
    writeCompressedString(stream, name_);
    stream.write(auth1_);
    stream.write(auth2_);
}

void SetPlayerDataCmd::readFromBitstream(udpeer::BitStream& stream)
{
    // The fields are read straight into the members, so a packet cut before the second word leaves
    // the name and first word already replaced. The command must be discarded when this throws.
    wire::readId(stream, TPI_SET_PLAYER_NAME, "SetPlayerDataCmd");
    wire::readString(stream, name_, "SetPlayerDataCmd", "name");
    wire::readField(stream, auth1_, "SetPlayerDataCmd", "first authentication word");
    wire::readField(stream, auth2_, "SetPlayerDataCmd", "second authentication word");
}

void SetPlayerDataCmd::execute(ServerReplicationManager* manager)
{
    manager->setPlayerName(sender_, name_, auth1_, auth2_);
}

// ---- PlayerInputCmd ---------------------------------------------------------

PlayerInputCmd::PlayerInputCmd(const PlayerInput& input, std::uint8_t sequence)
    : input_(input), sequence_(sequence)
{}

PlayerInputCmd::PlayerInputCmd(const udpeer::SystemAddress& sender) : NetworkCommandClient(sender) {}

void PlayerInputCmd::getSendParameters(udpeer::Reliability& reliability, udpeer::Priority& priority,
                                       std::uint8_t& channel) const
{
    reliability = udpeer::Reliability::UNRELIABLE;
    priority = udpeer::Priority::LOW;
    channel = UNRELIABLE_GAME_CHANNEL;
}

void PlayerInputCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // The timestamp goes ahead of the id, so the first byte of this packet is the timestamp marker
    // and not TPI_PLAYER_INPUT. The time is kept so that getTime on the sending side returns the
    // value that was sent.
    time_ = wire::writeTimestamp(stream);
    stream.write(std::uint8_t(TPI_PLAYER_INPUT));
    stream.write(sequence_);
    input_.writeToBitstream(stream);
}

void PlayerInputCmd::readFromBitstream(udpeer::BitStream& stream)
{
    time_ = wire::readTimestamp(stream, "PlayerInputCmd");
    wire::readId(stream, TPI_PLAYER_INPUT, "PlayerInputCmd");
    wire::readField(stream, sequence_, "PlayerInputCmd", "sequence number");
    // Read into a local first, so that a truncated record does not leave input_ half filled; time_
    // and sequence_ have been overwritten by then.
    PlayerInput input;
    if (!input.readFromBitstream(stream))
        wire::throwTruncated("PlayerInputCmd", "input record");
    input_ = input;
}

void PlayerInputCmd::execute(ServerReplicationManager* manager)
{
    // The time passed on is the one the sender wrote into the packet, not the time of arrival.
    manager->handleInput(sender_, input_, sequence_, time_);
}

// ---- CustomClientCmd --------------------------------------------------------

CustomClientCmd::CustomClientCmd(std::uint8_t type, const udpeer::BitStream& payload) : custom_(type, payload)
{
    s_log << Log::debugClass('n') << "CustomClientCmd constructed with type " << unsigned(type) << "\n";
}

CustomClientCmd::CustomClientCmd(const udpeer::SystemAddress& sender) : NetworkCommandClient(sender) {}

void CustomClientCmd::writeToBitstream(udpeer::BitStream& stream)
{
    // The id is supplied here because the payload class is shared with the other direction and
    // does not know which one it serves.
    custom_.write(stream, TPI_CUSTOM_CLIENT_CMD);
}

void CustomClientCmd::readFromBitstream(udpeer::BitStream& stream)
{
    custom_.read(stream, TPI_CUSTOM_CLIENT_CMD, "CustomClientCmd");
}

void CustomClientCmd::execute(ServerReplicationManager* manager)
{
    // The payload is rewound for the game logic, so it reads from the first byte even if the
    // stream was read before. A false result means nothing took the command; it is logged and not
    // kept for later.
    if (!manager->executeCustomCommand(sender_, custom_.getType(), custom_.rewoundPayload()))
    {
        s_log << Log::debugClass('n') << "CustomClientCmd with type " << unsigned(custom_.getType())
              << " from " << sender_ << " dropped: no level loaded\n";
        return;
    }
    s_log << Log::debugClass('n') << "CustomClientCmd executed with type " << unsigned(custom_.getType())
          << "\n";
}

} // namespace network
