#pragma once

// Another participant as the client knows it: created when the server
// announces the player, kept until the server deletes it (a reset of the game
// keeps it, the player is still connected). Held by value in the client-side
// replication manager's list.

#include "players/Player.h"

class RemotePlayer : public Player
{
public:
    // With an empty name; the server sends the name separately.
    explicit RemotePlayer(const udpeer::SystemAddress& address);
    ~RemotePlayer() override;

    // The previous controllable goes back to nobody; the new one (when not
    // null) is owned by this player from now on.
    void setControllable(Controllable* controllable) override;
};
