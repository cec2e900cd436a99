/*
 * Keeps controllable and owner in step: the previous controllable is released before the new one
 * is claimed, so setting the same one again leaves it owned.
 */
#include "players/RemotePlayer.h"

#include "objects/Controllable.h"

RemotePlayer::RemotePlayer(const udpeer::SystemAddress& address) : Player(address) {}

RemotePlayer::~RemotePlayer() = default;

void RemotePlayer::setControllable(Controllable* controllable)
{
    if (Controllable* previous = getControllable())
        previous->setOwner(udpeer::UNASSIGNED);
    Player::setControllable(controllable);
    if (controllable)
        controllable->setOwner(getAddress());
}
