#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include "logic/GameLogicServer.h"
#include "ParameterManager.h"
#include "TankScene.h"
#include "models/RigidBodyVisual.h"
#include "visuals/TankVisual.h"
#include "visuals/TankVisualEffects.h"
#include "scene/EnableGroupVisitor.h"
#include "scene/NodeMasks.h"
#include "scene/NodeUserData.h"
#include "ovm/EffectNode.h"
#include "ovm/LevelData.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeRigidBody.h"
#include "tanks/Tank.h"

namespace
{

// The tanks the deathmatch server draws by name in its code; the other
// modes take theirs from the teams' settings.
const char* const CODE_TANKS[] = {"hornet", "brummbaer"};
// The ball the soccer rules create.
const char* const CODE_MODELS[] = {"soccerball"};

// Every value of the settings file whose key ends with one of the endings.
std::set<std::string> settingValues(const std::string& file, const std::vector<std::string>& endings)
{
    ParameterManager p;
    std::set<std::string> keys;
    EXPECT_TRUE(p.loadParameters(file, "", [&](const std::string& key, const std::string&) {
        for (const std::string& end : endings)
            if (key.size() > end.size() && key.compare(key.size() - end.size(), end.size(), end) == 0)
                keys.insert(key);
    })) << file;
    std::set<std::string> values;
    for (const std::string& key : keys)
        values.insert(*p.get<std::string>(key));
    return values;
}

std::set<std::string> shippedTanks()
{
    std::set<std::string> tanks = settingValues("data/config/teams.xml", {".tank_name"});
    tanks.insert(std::begin(CODE_TANKS), std::end(CODE_TANKS));
    return tanks;
}

// The model space box around the meshes of a model file below the node of
// the name (the whole model for an empty name).
struct Box
{
    Vector low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::max()};
    Vector high{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                -std::numeric_limits<float>::max()};
    std::size_t meshes = 0;

    void add(const Vector& v)
    {
        low = Vector(std::min(low.x_, v.x_), std::min(low.y_, v.y_), std::min(low.z_, v.z_));
        high = Vector(std::max(high.x_, v.x_), std::max(high.y_, v.y_), std::max(high.z_, v.z_));
    }
};

void addMeshes(const ovm::Node& node, bool inside, const std::string& name, Box& box)
{
    inside = inside || node.getName() == name;
    if (const auto* mesh_node = dynamic_cast<const ovm::MeshNode*>(&node); mesh_node && inside)
        for (const auto& mesh : mesh_node->getMeshes())
        {
            ++box.meshes;
            // A loaded mesh lies in the frame of its node's parent.
            for (const Vector& v : mesh->getVertexData())
                box.add(mesh_node->getAbsoluteTransform().transformPoint(v));
        }
    for (const auto& child : node.getChildren())
        addMeshes(*child, inside, name, box);
}

Box drawnBox(const std::string& model, const std::string& below = "")
{
    Box box;
    addMeshes(*ovm::Node::loadFromFile("data/models/" + model + ".ovm"), below.empty(), below, box);
    return box;
}

// The box of the body's geom of the name in the body's frame.
bool geomBox(const RigidBody& body, const std::string& name, Box& box)
{
    for (const auto& geom : body.getTarget()->getGeoms())
        if (geom->getName() == name)
            if (const auto* shape = dynamic_cast<const physics::OdeBoxGeom*>(geom.get()))
            {
                const Vector centre = geom->getOffset().getTranslation();
                box.low = centre - shape->getSides() * 0.5f;
                box.high = centre + shape->getSides() * 0.5f;
                return true;
            }
    return false;
}

void expectNear(const Vector& drawn, const Vector& body, float tolerance, const char* what)
{
    EXPECT_NEAR(drawn.x_, body.x_, tolerance) << what;
    EXPECT_NEAR(drawn.y_, body.y_, tolerance) << what;
    EXPECT_NEAR(drawn.z_, body.z_, tolerance) << what;
}

std::size_t effectNodes(const std::string& model)
{
    std::function<std::size_t(const ovm::Node&)> visit = [&](const ovm::Node& node) {
        std::size_t n = dynamic_cast<const ovm::EffectNode*>(&node) ? 1 : 0;
        for (const auto& child : node.getChildren())
            n += visit(*child);
        return n;
    };
    return visit(*ovm::Node::loadFromFile("data/models/" + model + ".ovm"));
}

// The texture of the model's largest mesh: its skin.
std::string skinOf(const std::string& model)
{
    std::string skin;
    float largest = -1.0f;
    std::function<void(const ovm::Node&)> visit = [&](const ovm::Node& node) {
        if (const auto* mesh_node = dynamic_cast<const ovm::MeshNode*>(&node))
            for (const auto& mesh : mesh_node->getMeshes())
            {
                Box box;
                for (const Vector& v : mesh->getVertexData())
                    box.add(v);
                const Vector size = box.high - box.low;
                if (size.x_ * size.y_ * size.z_ > largest)
                {
                    largest = size.x_ * size.y_ * size.z_;
                    skin = mesh->getTextureName();
                }
            }
        for (const auto& child : node.getChildren())
            visit(*child);
    };
    visit(*ovm::Node::loadFromFile("data/models/" + model + ".ovm"));
    return skin;
}

float meanBrightness(const std::string& texture)
{
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile("data/textures/models/" + texture);
    if (!image.valid() || image->s() == 0 || image->t() == 0)
        return -1.0f;
    float sum = 0.0f;
    for (int t = 0; t < image->t(); ++t)
        for (int s = 0; s < image->s(); ++s)
        {
            const osg::Vec4 c = image->getColor(unsigned(s), unsigned(t));
            sum += (c.r() + c.g() + c.b()) / 3.0f;
        }
    return sum / float(image->s() * image->t());
}

// The generated models of the source tree, as the client draws them.
class ShippedModelsTest : public TankScene
{
protected:
    static TankVisual* visualOf(const Tank& tank) { return TankVisualEffects::getVisual(tank); }

    // The client's copy of a plain body of the description, at the origin.
    RigidBody* clientBody(const std::string& name)
    {
        return mirrorIntoClient<RigidBody>(*serverObject(name, "RigidBody", at(Vector(0, 0, 0))));
    }
    static osg::Node* modelOf(const RigidBody& body)
    {
        auto* visual = dynamic_cast<RigidBodyVisual*>(static_cast<GameObjectVisual*>(body.getUserData()));
        return visual ? visual->getModelNode() : nullptr;
    }
    static std::size_t count(const std::string& name, osg::Node* model)
    {
        return SceneManager::instance().findNodesByName(name, model).size();
    }
    // The drawables of the model shown at the nearest level of detail: a
    // geode counts when neither it nor a node above it is switched off.
    static std::size_t shownDrawables(osg::Node& model)
    {
        EnableGroupVisitor nearest("lod1", true);
        model.accept(nearest);
        struct Counter : osg::NodeVisitor
        {
            Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { setTraversalMask(~NODE_MASK_INVISIBLE); }
            void apply(osg::Geode& geode) override { drawables += geode.getNumDrawables(); }
            std::size_t drawables = 0;
        } counter;
        model.accept(counter);
        return counter.drawables;
    }
};

// Every model the shipped levels, teams, weapons and rules name, and the
// wreck the server puts in each tank's place, is drawn by the client, with
// parts shown when nothing switched a group on;
// descriptions made only of sensors (start positions, the pitch's halves)
// mark places and are never drawn.
TEST_F(ShippedModelsTest, EveryModelTheDataNamesIsDrawnAndEveryTankLeavesAWreck)
{
    std::map<std::string, std::string> named;
    for (const auto& entry : std::filesystem::directory_iterator("data/levels"))
    {
        if (!std::filesystem::exists(entry.path() / "objects.xml"))
            continue;
        ovm::LevelData level;
        level.load(entry.path().filename().string());
        for (const ovm::ObjectInfo& object : level.getObjectInfo())
        {
            // Helpers (a start camera) are places the client reads off the
            // level: no body and no model.
            const LocalParameters& properties = object.properties_;
            if (properties.findCacheOfKey("type.type") != properties.getCaches().end() &&
                *properties.get<std::string>("type.type") == "HelperObject")
                continue;
            named[object.name_] = "level " + entry.path().filename().string();
        }
    }
    for (const std::string& name : settingValues("data/config/teams.xml", {".beacon_name"}))
        named[name] = "teams.xml";
    for (const std::string& name :
         settingValues("data/config/weapon_systems.xml", {".projectile_desc_file", ".mine_desc_file"}))
        named[name] = "weapon_systems.xml";
    for (const char* name : CODE_MODELS)
        named[name] = "the rules' code";
    for (const std::string& tank : shippedTanks())
    {
        named[tank] = "a tank";
        std::vector<std::string> parts;
        GameLogicServer::getObjectPartNames(parts, tank, "d");
        EXPECT_EQ(parts, std::vector<std::string>{tank + "-d"}) << "the wreck of " << tank;
        for (const std::string& part : parts)
            named[part] = "the wreck of " + tank;
    }
    EXPECT_GE(named.size(), 15u);

    std::set<std::string> drawn;
    for (const auto& [name, source] : named)
    {
        SCOPED_TRACE(name + " (named by " + source + ")");
        RigidBody* body = clientBody(name);
        ASSERT_NE(body, nullptr);
        const auto& geoms = body->getTarget()->getGeoms();
        if (std::none_of(geoms.begin(), geoms.end(), [](const auto& g) { return !g->isSensor(); }))
            continue;
        drawn.insert(name);
        ASSERT_TRUE(std::filesystem::exists("data/models/" + name + ".ovm"));
        EXPECT_GT(drawnBox(name).meshes, 0u);
        osg::Node* model = modelOf(*body);
        ASSERT_NE(model, nullptr);
        EXPECT_GT(shownDrawables(*model), 0u);
    }
    for (const char* must : {"dribbler", "dribbler-d", "hornet-d", "brummbaer-d", "soccerball", "goal_blue"})
        EXPECT_TRUE(drawn.count(must)) << must;
}

// Each tank the game drives is made by the tank visual with its working
// parts; the soccer tank carries the light tank's wheels, its claw where
// the description puts it and the tractor beam on its barrel.
TEST_F(ShippedModelsTest, TheSoccerTankHasTheLightTanksPartsItsClawAndTheTractorBeam)
{
    std::map<std::string, TankVisual*> visuals;
    float x = 10.0f;
    for (const std::string& name : shippedTanks())
    {
        SCOPED_TRACE(name);
        Tank* tank = clientTank(at(Vector(x += 10.0f, 5, 10)), name);
        TankVisual* visual = visualOf(*tank);
        ASSERT_NE(visual, nullptr);
        EXPECT_NE(visual->getTurretTransform(), nullptr);
        EXPECT_NE(visual->getBarrelTransform(), nullptr);
        EXPECT_EQ(visual->getWheels().size(), 4u);
        visuals[name] = visual;
    }
    ASSERT_TRUE(visuals.count("dribbler") && visuals.count("hornet"));
    TankVisual& dribbler = *visuals["dribbler"];
    const std::vector<WheelVisual>& wheels = dribbler.getWheels();
    const std::vector<WheelVisual>& light = visuals["hornet"]->getWheels();
    ASSERT_EQ(wheels.size(), light.size());
    for (std::size_t i = 0; i < wheels.size(); ++i)
    {
        EXPECT_EQ(wheels[i].getRadius(), light[i].getRadius());
        expectNear(wheels[i].getRayOffset().getTranslation(), light[i].getRayOffset().getTranslation(), 1e-4f,
                   "wheel ray");
    }
    // Soccer has no machine gun.
    EXPECT_EQ(dribbler.getNumMgTransforms(), 0u);

    // What the ball meets is what the player sees.
    Box claw;
    ASSERT_TRUE(geomBox(*dribbler.getTank(), "claw", claw));
    const Box drawn_claw = drawnBox("dribbler", "claw");
    ASSERT_GT(drawn_claw.meshes, 0u);
    expectNear(drawn_claw.low, claw.low, 0.02f, "the claw's near corner");
    expectNear(drawn_claw.high, claw.high, 0.02f, "the claw's far corner");

    // The tractor beam's glow shows only while it pulls: the group the
    // weapon's settings name. (Its tracers: TankEffectNodesTest.)
    const std::string group = *GlobalParameters::instance().get<std::string>("tractor_beam.effect_group");
    const std::vector<osg::Node*> emitter =
        SceneManager::instance().findNodesByName("tractor_emitter", dribbler.getBarrelTransform());
    ASSERT_EQ(emitter.size(), 1u);
    TankVisualEffects effects;
    effects.setFiringEffects(*dribbler.getTank(), group, true);
    EXPECT_EQ(emitter[0]->getNodeMask(), NODE_MASK_VISIBLE);
    effects.setFiringEffects(*dribbler.getTank(), group, false);
    EXPECT_EQ(emitter[0]->getNodeMask(), NODE_MASK_INVISIBLE);
}

// The parts of a model that belong to a group.
std::vector<osg::Node*> groupNodes(osg::Node* model, const std::string& group)
{
    std::vector<osg::Node*> found;
    std::function<void(osg::Node*)> visit = [&](osg::Node* node) {
        if (const auto* user_data = dynamic_cast<const NodeUserData*>(node->getUserData()))
            if (user_data->hasName(group))
                found.push_back(node);
        if (osg::Group* children = node->asGroup())
            for (unsigned i = 0; i < children->getNumChildren(); ++i)
                visit(children->getChild(i));
    };
    visit(model);
    return found;
}

// Every choice of the equipment file but the soccer rules' own has parts on
// the tanks a player equips, hidden until chosen; of each slot only the
// chosen one shows, and choosing another hides the one before.
TEST_F(ShippedModelsTest, EachEquipmentChoiceHasPartsOnTheTanksAndOnlyTheChosenOnesShow)
{
    std::ifstream file("data/config/equipment.xml");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> sections;
    const std::regex super_section("<super_section name=\"([a-z_]+[0-9]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), super_section);
         it != std::sregex_iterator(); ++it)
        sections.insert((*it)[1]);
    sections.erase("primary_weapon3");
    sections.erase("secondary_weapon3");
    ASSERT_EQ(sections.size(), 12u);
    float x = 0.0f;
    for (const char* name : CODE_TANKS)
    {
        SCOPED_TRACE(name);
        Tank* tank = clientTank(at(Vector(x += 10.0f, 5, 10)), name);
        TankVisual* visual = visualOf(*tank);
        osg::Node* model = visual->getModelNode();
        for (const std::string& section : sections)
        {
            SCOPED_TRACE(section);
            ASSERT_FALSE(groupNodes(model, section).empty());
            for (osg::Node* node : groupNodes(model, section))
                EXPECT_EQ(node->getNodeMask(), NODE_MASK_INVISIBLE) << node->getName();
        }
        for (const std::string& section : sections)
        {
            const std::string slot = section.substr(0, section.find_last_not_of("0123456789") + 1);
            visual->showEquipment(slot, section);
            for (const std::string& other : sections)
            {
                if (other.compare(0, slot.size(), slot) != 0 ||
                    !std::isdigit(static_cast<unsigned char>(other[slot.size()])))
                    continue;
                SCOPED_TRACE(section + " chosen, " + other);
                for (osg::Node* node : groupNodes(model, other))
                    EXPECT_EQ(node->getNodeMask(), other == section ? NODE_MASK_VISIBLE : NODE_MASK_INVISIBLE)
                        << node->getName();
            }
        }
    }
    // Two tanks of one model carry each their own.
    TankVisual* flame = visualOf(*clientTank(at(Vector(x += 10.0f, 5, 10)), "hornet"));
    TankVisual* laser = visualOf(*clientTank(at(Vector(x += 10.0f, 5, 10)), "hornet"));
    flame->showEquipment("secondary_weapon", "secondary_weapon1");
    laser->showEquipment("secondary_weapon", "secondary_weapon2");
    for (osg::Node* node : groupNodes(flame->getModelNode(), "secondary_weapon1"))
        EXPECT_EQ(node->getNodeMask(), NODE_MASK_VISIBLE) << node->getName();
    for (osg::Node* node : groupNodes(flame->getModelNode(), "secondary_weapon2"))
        EXPECT_EQ(node->getNodeMask(), NODE_MASK_INVISIBLE) << node->getName();

    // The soccer tank's equipment is fixed and always drawn.
    Tank* dribbler = clientTank(at(Vector(x += 10.0f, 5, 10)), "dribbler");
    for (const std::string& section : sections)
        EXPECT_TRUE(groupNodes(visualOf(*dribbler)->getModelNode(), section).empty()) << section;
}

// A wreck lies in its description's hull box, blackened, and nothing of it
// is a part the tank visual or the weapons would move or switch.
TEST_F(ShippedModelsTest, AWreckIsTheBurntHullWithoutWorkingParts)
{
    for (const std::string& tank : shippedTanks())
    {
        const std::string wreck = tank + "-d";
        SCOPED_TRACE(wreck);
        RigidBody* body = clientBody(wreck);
        osg::Node* model = modelOf(*body);
        ASSERT_NE(model, nullptr);
        Box hull;
        ASSERT_TRUE(geomBox(*body, "wreck", hull));
        const Box drawn = drawnBox(wreck);
        ASSERT_GT(drawn.meshes, 0u);
        // The rims may sink a little into the ground under the hull.
        expectNear(drawn.low, hull.low, 0.1f, "the wreck's near corner");
        EXPECT_LE(drawn.high.x_, hull.high.x_ + 0.01f);
        EXPECT_LE(drawn.high.z_, hull.high.z_ + 0.01f);
        // The turret still sits on the hull.
        EXPECT_GT(drawn.high.y_, hull.high.y_);
        for (const char* part : {"turret", "barrel", "mg", "wheel1", "wheel2", "wheel3", "wheel4"})
            EXPECT_EQ(count(part, model), 0u) << part;
        EXPECT_EQ(effectNodes(wreck), 0u);

        // Its skin is the tank's paint burnt dark.
        const float burnt = meanBrightness(skinOf(wreck));
        const float paint = meanBrightness(skinOf(tank));
        EXPECT_GT(burnt, 0.0f) << skinOf(wreck);
        EXPECT_LT(burnt, paint * 0.4f);
    }
}

} // namespace
