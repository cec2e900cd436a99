/*
 * Feeds typed console lines to the fov, hither and yon commands and checks both what the console
 * answers and what reaches the camera. Each line runs through CameraCommands registered on a new
 * Console, and a recording camera keeps the calls as text. A line yields either one camera call
 * and an empty reply, or a usage reply and no call.
 */
#include <gtest/gtest.h>

#include "logic/CameraCommands.h"
#include "logic/ClientCamera.h"
#include "Console.h"
#include "RegisteredFpGroup.h"

namespace
{

class RecordingCamera : public ClientCamera
{
public:
    void setFov(float radians) override { calls.push_back("fov " + std::to_string(radians)); }
    void setNearPlane(float distance) override { calls.push_back("near " + std::to_string(distance)); }
    void setFarPlane(float distance) override { calls.push_back("far " + std::to_string(distance)); }
    std::vector<std::string> calls;
};

TEST(CameraCommandsTest, OneNumberSetsTheCameraAnythingElseAnswersUsage)
{
    struct Case
    {
        std::string line;
        std::string reply;
        std::string call; // empty: the camera is left alone
    };
    // The field of view is converted from degrees to radians while the two distances pass
    // unchanged. std::to_string keeps six decimals, so 90 is compared as "fov 1.570796".
    const Case cases[] = {
        {"fov 90", "", "fov " + std::to_string(90 * 0.017453292f)},
        {"fov", "Specify new field of view in degrees.", ""},
        {"fov 90 100", "Specify new field of view in degrees.", ""},
        {"fov wide", "Specify new field of view in degrees.", ""},
        {"fov nan", "Specify new field of view in degrees.", ""},
        {"hither 0.5", "", "near 0.500000"},
        {"hither", "Specify new near plane distance.", ""},
        {"hither 1x", "Specify new near plane distance.", ""},
        {"yon 2000", "", "far 2000.000000"},
        {"yon 1 2", "Specify new far plane distance.", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        Console console;
        RegisteredFpGroup group;
        RecordingCamera camera;
        CameraCommands commands(camera);
        commands.registerCommands(console, group);

        EXPECT_EQ(console.executeCommand(c.line), c.reply);
        // The whole list is compared, so a second call, or a call made alongside a usage reply,
        // fails too.
        EXPECT_EQ(camera.calls,
                  c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

} // namespace
