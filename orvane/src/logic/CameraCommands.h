#pragma once

// The console commands "fov", "hither" and "yon" that adjust the camera of
// the running game. Owned by the client-side replication manager, whose
// handle group holds the registrations; the camera must outlive them.

#include <string>
#include <vector>

class ClientCamera;
class Console;
class RegisteredFpGroup;

class CameraCommands
{
public:
    explicit CameraCommands(ClientCamera& camera) : camera_(camera) {}

    // Registers "fov", "hither" and "yon", in that order.
    void registerCommands(Console& console, RegisteredFpGroup& group);

    // Each takes exactly one number and answers the empty text, or its usage
    // text for anything else.
    std::string fov(const std::vector<std::string>& args);
    std::string hither(const std::vector<std::string>& args);
    std::string yon(const std::vector<std::string>& args);

private:
    ClientCamera& camera_;
};
