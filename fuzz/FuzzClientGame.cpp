#include "FuzzClientGame.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/Notify>
#include <osgDB/WriteFile>

#include "FuzzGame.h"
#include "GlobalParameters.h"
#include "RecordingInputActions.h"
#include "visuals/BeaconBoundaryClient.h"
#include "modes/GameLogicClientCommon.h"

namespace fuzz
{

namespace
{

// The size of the flat terrain's sample grid.
constexpr int TERRAIN_SAMPLES = 65;

void writeImage(const std::filesystem::path& file, GLenum format, unsigned channels, unsigned char value,
                int size = TERRAIN_SAMPLES)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, format, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + size * size * channels, value);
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
        // The scene graph library's notes about missing files and the
        // absent graphics context would fill the fuzzer's log.
        osg::setNotifyLevel(osg::ALWAYS);
        GlobalParameters::instance().loadParameters(std::string(OMBREL_SOURCE_DIR) + "/config_client.xml");
        // The shipped particle effects, which effect groups name, in folders
        // of the working folder's own.
        namespace fs = std::filesystem;
        // The textures they name are generated data: small stand-ins here.
        const std::regex texture("\"([a-z_]+\\.tga)\"");
        fs::create_directories("data/textures/particles");
        for (const char* folder : {"data/particle_effects", "data/effects"})
        {
            fs::create_directories(folder);
            for (const auto& entry : fs::directory_iterator(fs::path(OMBREL_SOURCE_DIR) / folder))
            {
                fs::create_symlink(entry.path(), fs::path(folder) / entry.path().filename());
                std::ifstream in(entry.path());
                const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                for (std::sregex_iterator it(text.begin(), text.end(), texture), end; it != end; ++it)
                    if (!fs::exists("data/textures/particles/" + (*it)[1].str()))
                        writeImage("data/textures/particles/" + (*it)[1].str(), GL_RGBA, 4, 0x80, 4);
            }
        }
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
