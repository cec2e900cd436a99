#pragma once

// Stand-ins for what a client game mode shows its player through (the
// message HUD and the tank HUD with its minimap), and a small level folder
// with the files a client loads, for the tests of the client game modes.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>
#include <osgDB/WriteFile>

#include "logic/ClientHud.h"
#include "hud/TankHud.h"
#include "LogCapture.h"
#include "network/PacketLogging.h"
#include "players/LocalPlayer.h"
#include "replication/PuppetMasterClient.h"
#include "terrain/TerrainData.h"
#include "udpeer/BitStream.h"
#include "udpeer/Peer.h"

namespace client_logic_test
{

class RecordingHud : public ClientHud
{
public:
    void addChatLine(const std::string& text, const Color&) override { chat.push_back(text); }
    void addMessage(const std::string& text, const Color&) override { messages.push_back(text); }
    void appendMessage(const std::string& text) override
    {
        if (!messages.empty())
            messages.back() += text;
    }
    void addStatusLine(const std::string& text) override { status.push_back(text); }
    std::vector<std::string> chat, messages, status;
};

// The minimap's icons by body, their flashing, the compass's fixed icons and
// background nodes, and the HUD file it was made from.
class RecordingTankHud : public TankHud
{
public:
    explicit RecordingTankHud(std::string hud_file = std::string()) : file(std::move(hud_file)) {}
    void setVisible(bool v) override { visible = v; }
    void showHitMarkers(const Vector&) override {}
    void showHitFeedback() override {}
    void setCrosshair(const std::string&) override {}
    void setTankName(const std::string&) override {}
    void setMapTexture(const std::string&, float) override {}
    void clearMinimap() override
    {
        icons.clear();
        background.clear();
        ++clears;
    }
    void addIcon(RigidBody* body, const std::string& texture) override { icons[body] = texture; }
    void removeIcon(RigidBody* body) override
    {
        icons.erase(body);
        flashing.erase(body);
    }
    bool hasIcon(RigidBody* body) const override { return icons.count(body) > 0; }
    void flashIcon(RigidBody*, float) override {}
    void addFixedIcon(const std::string& texture, const Matrix&) override { compass.push_back(texture); }
    void setIconFlashing(RigidBody* body, bool on) override { flashing[body] = on; }
    void addBackgroundNode(osg::Node* node) override { background.push_back(node); }

    std::string file;
    std::map<RigidBody*, std::string> icons;
    std::map<RigidBody*, bool> flashing;
    std::vector<std::string> compass;
    std::vector<osg::Node*> background;
    int clears = 0;
    bool visible = false;
};

// "data/levels/<name>/" below the working folder: flat ground of 16 x 16
// samples at the spacing and height, grey colour and detail maps, and an
// objects file whose root holds the given text (its Properties and Objects).
inline void writeFlatClientLevel(const std::string& name, float spacing, float height,
                                 const std::string& level_body)
{
    const std::string folder = "data/levels/" + name + "/";
    std::filesystem::create_directories(folder);
    terrain::TerrainData terrain;
    terrain.setHeights(16, 16, spacing, std::vector<float>(16 * 16, height));
    terrain.save(folder + "terrain.hm");
    for (const char* map : {"lm_color.png", "detail.png"})
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(16, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        std::fill(image->data(), image->data() + 16 * 16 * 4, 0x80);
        ASSERT_TRUE(osgDB::writeImageFile(*image, folder + map));
    }
    std::ofstream(folder + "objects.xml") << "<?xml version=\"1.0\" ?>\n<level>\n"
                                          << level_body << "</level>\n";
}

// A command of the server's the client cannot use, and the complaint it
// draws.
struct HostileCommand
{
    const char* name;
    std::uint8_t type;
    std::function<void(udpeer::BitStream&)> write;
    std::string logged;
};

// The connection of a client to its server, whose complaints about the
// server go through the peer's bound (one logged per 10 s, the rest counted)
// on a clock of the test's.
class BoundedServerPeer
{
public:
    BoundedServerPeer()
    {
        network::routeNetworkLibraryLog();
        peer.setClock([this] { return now_ms; });
    }
    BoundedServerPeer(const BoundedServerPeer&) = delete;
    BoundedServerPeer& operator=(const BoundedServerPeer&) = delete;

    // Ends the bound's interval through the complaint of another sender,
    // which logs the count of the server's complaints not logged.
    void endInterval()
    {
        now_ms += 10000;
        peer.admitComplaint(udpeer::SystemAddress(0x0800000Au, 1));
    }

    // A client of the server on this connection, its local player at the
    // address with the name.
    std::unique_ptr<PuppetMasterClient> connectClient(ClientHud& hud, const udpeer::SystemAddress& address,
                                                      const std::string& name)
    {
        auto client = std::make_unique<PuppetMasterClient>(&peer, hud);
        client->getLocalPlayer()->setAddress(address);
        client->getLocalPlayer()->setName(name);
        client->setServerAddress(server);
        return client;
    }

    // Sends a command the client cannot use a hundred times in a fresh
    // interval: one complaint with the text is logged and nothing else, no
    // assertion either, and the interval's end counts the other 99, one
    // complaint per command.
    void expectOneComplaintEach(LogCapture& log, const std::function<void()>& send, const std::string& logged)
    {
        endInterval();
        log.clear();
        testing::internal::CaptureStdout();
        for (int i = 0; i < 100; ++i)
            send();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Assertion failed"), std::string::npos) << out;
        EXPECT_EQ(log.count(logged), 1u) << log.text();
        EXPECT_EQ(log.count("\n"), 1u) << log.text();
        endInterval();
        EXPECT_TRUE(log.contains("99 more complaints about 127.0.0.1 in the last 10 s not logged"))
            << log.text();
    }

    const udpeer::SystemAddress server{0x0100007Fu, 2006};
    udpeer::Peer peer;
    std::uint32_t now_ms = 1000000;
};

} // namespace client_logic_test
