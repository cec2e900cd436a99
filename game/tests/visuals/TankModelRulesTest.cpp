#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "ModelTestFolder.h"
#include "PhysicsTestParameters.h"
#include "TankTestSupport.h"
#include "VisualTestScene.h"
#include "visuals/TankVisual.h"
#include "visuals/TankVisualEffects.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"
#include "tanks/Tank.h"

namespace
{

// Tank models that break the tank visual's rules, in a folder of their own
// with the test tank's rigid body and settings; each model has its own name
// because the model caches live as long as the test program.
class TankModelRulesTest : public ModelTestFolder
{
protected:
    void SetUp() override
    {
        ModelTestFolder::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setPhysicsTestParameters();
        tank_test::setGlobalParameters();
        // The engine's loop, which the tank visual attaches when it is set up.
        GlobalParameters::instance().set<std::string>("sfx.engine", "engine.wav");
        server_ = std::make_unique<GameState>();
        client_ = std::make_unique<GameState>();
    }

    void TearDown() override
    {
        client_.reset();
        server_.reset();
        ModelTestFolder::TearDown();
    }

    // A model with the named turret and barrel groups and wheel groups.
    void writeModel(const std::string& name, const std::vector<std::string>& parts,
                    const std::vector<std::string>& wheels)
    {
        std::unique_ptr<ovm::Node> model = root(0);
        auto* hull = add<ovm::MeshNode>(*model, "hull");
        hull->getMeshes().push_back(quadMesh(ovm::OVF_LIGHTING));
        for (const std::string& part : parts)
            add<ovm::MeshNode>(*add<ovm::GroupNode>(*model, part), part + "_mesh")
                ->getMeshes()
                .push_back(quadMesh(ovm::OVF_LIGHTING));
        for (const std::string& wheel : wheels)
            add<ovm::MeshNode>(*add<ovm::GroupNode>(*model, wheel), wheel + "_mesh")
                ->getMeshes()
                .push_back(quadMesh(ovm::OVF_LIGHTING));
        saveModel(*model, name);
        writeText("data/models/" + name + ".xml", tank_test::tankModel());
    }

    // The tank settings with the two wheel lists of the visual, and a section
    // of its own for each model, as a tank the server names must have.
    void writeSettings(const std::string& steer, const std::string& handbraked)
    {
        std::string models;
        for (const char* name : {"two_turrets", "no_barrel", "gap_wheels", "double_wheels"})
            models += tank_test::superSection(name, "");
        writeText(
            "data/config/tanks.xml",
            tank_test::parameterFile(
                tank_test::section(tank_test::defaultTankValues(),
                                   tank_test::variable("hp_smoking_threshold", "unsigned", "25") +
                                       tank_test::variable("visual_steer_factor", "vector<float>", steer) +
                                       tank_test::variable("visual_handbraked", "vector<bool>", handbraked)) +
                models));
    }

    // The message of the exception reading the tank's init values threw, or
    // "" when the tank was made.
    std::string mirrorTank(const std::string& name, std::size_t* wheels = nullptr)
    {
        std::unique_ptr<RigidBody> server = RigidBody::create(name, "Tank", server_->getSimulator(), false);
        try
        {
            std::unique_ptr<GameObject> tank = VisualTestScene::mirror(*server, *client_);
            if (wheels)
                *wheels = TankVisualEffects::getVisual(static_cast<Tank&>(*tank))->getWheels().size();
            return "";
        }
        catch (Exception& e)
        {
            return e.getMessage();
        }
    }

    std::unique_ptr<GameState> server_;
    std::unique_ptr<GameState> client_;
};

TEST_F(TankModelRulesTest, ATankNeedsExactlyOneTurretAndOneBarrel)
{
    writeSettings("[1;1]", "[0;1]");
    writeModel("two_turrets", {"turret", "turret", "barrel"}, {"wheel1", "wheel2"});
    writeModel("no_barrel", {"turret"}, {"wheel1", "wheel2"});
    for (const char* name : {"two_turrets", "no_barrel"})
        EXPECT_NE(mirrorTank(name).find("Tank model contains zero or more than one turret and/or barrel"),
                  std::string::npos)
            << name;
}

TEST_F(TankModelRulesTest, WheelsCountFromOneUntilTheFirstGapOrDoubleNumber)
{
    writeModel("gap_wheels", {"turret", "barrel"}, {"wheel1", "wheel2", "wheel4"});
    writeModel("double_wheels", {"turret", "barrel"}, {"wheel1", "wheel1", "wheel2"});
    writeSettings("[1;0]", "[0;1]");
    std::size_t wheels = 99;
    EXPECT_EQ(mirrorTank("gap_wheels", &wheels), "");
    EXPECT_EQ(wheels, 2u);
    // A model's wheels must match the settings' lists, and the lists each
    // other.
    EXPECT_NE(mirrorTank("double_wheels").find("Different number of wheel visuals than wheel parameters."),
              std::string::npos);
    writeSettings("[1;0;0]", "[0;1]");
    EXPECT_NE(mirrorTank("gap_wheels").find("visual_steer_factor and visual_handbraked have different size"),
              std::string::npos);
}

} // namespace
