#pragma once

// A game-logic request of a bare client, as the client's game logic sends it.

#include <cstdint>

#include "network/ClientToServerCommands.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

template<class Request>
void sendGameRequest(udpeer::Peer& peer, std::uint8_t type, const Request& request)
{
    udpeer::BitStream payload;
    request.write(payload);
    network::CustomClientCmd command(type, payload);
    command.send(&peer);
}
