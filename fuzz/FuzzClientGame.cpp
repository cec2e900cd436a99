#include "FuzzClientGame.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <osg/Image>
#include <osg/MatrixTransform>
#include <osgDB/WriteFile>

#include "FuzzGame.h"
#include "GlobalParameters.h"
#include "RecordingInputActions.h"
#include "client/BeaconBoundaryClient.h"
#include "client/GameLogicClientCommon.h"

namespace fuzz
{

namespace
{

void writeImage(const std::filesystem::path& file, GLenum format, unsigned channels, unsigned char value)
{
    // The size of the flat terrain's sample grid.
    constexpr int SIZE = 65;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(SIZE, SIZE, 1, format, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + SIZE * SIZE * channels, value);
    if (!osgDB::writeImageFile(*image, file.string()))
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

void prepareClientGame()
{
    static const bool done = [] {
        // The sound library plays into nothing, unless the caller chose a device.
        setenv("ALSOFT_DRIVERS", "null", 0);
        prepareProgramData();
        GlobalParameters::instance().loadParameters(std::string(OMBREL_SOURCE_DIR) + "/config_client.xml");
        for (const char* level : LEVELS)
        {
            const std::filesystem::path folder = std::filesystem::path("data/levels") / level;
            writeImage(folder / "lm_color.png", GL_RGB, 3, 128);
            writeImage(folder / "detail.png", GL_RGBA, 4, 0xF0);
        }
        // Never freed: the modes' bindings end with them, up to the process's end.
        static auto* const actions = new RecordingInputActions;
        GameLogicClientCommon::services() = GameLogicClientCommon::Services();
        GameLogicClientCommon::services().input_actions = actions;
        // The territory border without a scene: its models are empty nodes.
        BeaconBoundaryClient::sceneHooks() = BeaconBoundaryClient::SceneHooks();
        BeaconBoundaryClient::sceneHooks().load_model = [](const std::string&) {
            return osg::ref_ptr<osg::Node>(new osg::MatrixTransform);
        };
        return true;
    }();
    (void)done;
}

} // namespace fuzz
