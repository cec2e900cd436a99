#pragma once

// Where the server's replication manager hands its description after every
// join, departure and level load: the lobby subsystem fills this with the
// master-server registration and the answer to LAN pings. The replication
// manager owns the publisher for its whole life; without one nothing is
// published.

#include <cstdint>
#include <string>

class ServerInfoPublisher
{
public:
    virtual ~ServerInfoPublisher() = default;

    // May throw Exception; the caller logs it and goes on.
    virtual void publish(const std::string& server_name, const std::string& level_name,
                         const std::string& game_type, std::uint8_t max_players,
                         std::uint8_t current_players) = 0;
};
