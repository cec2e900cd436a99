// Writes the binary data of the soccer level "soccer_pitch": its heightfield
// (a flat pitch walled in on all sides, so that the ball stays in play) and
// the models of the two goals (the ball is one of the vehicle models) with
// their textures "goal_blue.tga" and "goal_red.tga". The rigid-body
// descriptions of the same names in data/models and the level's objects.xml
// use the sizes and places given here.
//
//   make_soccer_pitch <terrain file> <model folder> <texture folder>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "Exception.h"
#include "ModelBuilder.h"
#include "TerrainWriter.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"

namespace
{
using namespace tools;

// The heightfield: 129 samples 1 m apart, a 128 m square.
constexpr unsigned RESOLUTION = 129;
constexpr float SPACING = 1.0f;
// The flat pitch (height 0); the goal mouths stand at x = 10 and x = 118,
// the goals reach 4 m behind them.
constexpr float PITCH_MIN_X = 4.0f;
constexpr float PITCH_MAX_X = 124.0f;
constexpr float PITCH_MIN_Z = 28.0f;
constexpr float PITCH_MAX_Z = 100.0f;
// The walls around it rise this high over this distance (m).
constexpr float WALL_HEIGHT = 6.0f;
constexpr float WALL_WIDTH = 6.0f;

// A goal, from its mouth's centre on the ground, opening towards +x: 10 m
// wide, 4 m high, 4 m deep; "goal_blue.xml" and "goal_red.xml" (mirrored)
// have the same shapes.
constexpr float GOAL_WIDTH = 10.0f;
constexpr float GOAL_HEIGHT = 4.0f;
constexpr float GOAL_DEPTH = 4.0f;
constexpr float GOAL_BAR = 0.4f;

float pitchHeight(float x, float z, float)
{
    const float outside_x = std::max(PITCH_MIN_X - x, x - PITCH_MAX_X);
    const float outside_z = std::max(PITCH_MIN_Z - z, z - PITCH_MAX_Z);
    const float outside = std::max(outside_x, outside_z);
    return WALL_HEIGHT * smoothstep(0.0f, WALL_WIDTH, outside);
}

// side: +1 for a goal opening towards +x (the blue one, at the pitch's low
// x end), -1 for one opening towards -x.
std::unique_ptr<ovm::Node> makeGoalModel(const std::string& name, float side)
{
    auto root = makeRoot();
    auto* group = addNode<ovm::GroupNode>(*root, name);
    auto* mesh = addNode<ovm::MeshNode>(*group, name + "_mesh");
    const float back = -side * (GOAL_DEPTH + GOAL_BAR / 2.0f);
    const float middle = -side * (GOAL_DEPTH + GOAL_BAR) / 2.0f;
    const float wide = GOAL_WIDTH + 2.0f * GOAL_BAR;
    mesh->getMeshes().push_back(
        makeBox(name + ".tga", Vector(GOAL_BAR, GOAL_HEIGHT, wide), Vector(back, GOAL_HEIGHT / 2.0f, 0)));
    for (float edge : {-1.0f, 1.0f})
        mesh->getMeshes().push_back(
            makeBox(name + ".tga", Vector(GOAL_DEPTH + GOAL_BAR, GOAL_HEIGHT, GOAL_BAR),
                    Vector(middle, GOAL_HEIGHT / 2.0f, edge * (GOAL_WIDTH + GOAL_BAR) / 2.0f)));
    mesh->getMeshes().push_back(makeBox(name + ".tga", Vector(GOAL_DEPTH + GOAL_BAR, GOAL_BAR, wide),
                                        Vector(middle, GOAL_HEIGHT + GOAL_BAR / 2.0f, 0)));
    return root;
}

// White posts with faint stripes of the team's colour: the goals were drawn
// plain white until they had textures, and the soccer match's reference
// picture shows them so.
void writeGoalTexture(const std::filesystem::path& path, const Color& colour)
{
    writeTga(path, 32, [&](unsigned, unsigned y) { return (y / 8) % 2 ? colour : Color(1.0f, 1.0f, 1.0f); });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: make_soccer_pitch <terrain file> <model folder> <texture folder>\n";
        return 2;
    }
    try
    {
        writeTerrain(argv[1], RESOLUTION, SPACING, pitchHeight);
        const std::filesystem::path models(argv[2]);
        std::filesystem::create_directories(models);
        const std::filesystem::path textures(argv[3]);
        std::filesystem::create_directories(textures);
        writeGoalTexture(textures / "goal_blue.tga", Color(0.93f, 0.95f, 1.0f));
        writeGoalTexture(textures / "goal_red.tga", Color(1.0f, 0.94f, 0.93f));
        saveModel(*makeGoalModel("goal_blue", 1.0f), models, "goal_blue");
        saveModel(*makeGoalModel("goal_red", -1.0f), models, "goal_red");
        std::cout << "Wrote the goals into " << models << "\n";
    }
    catch (const Exception& e)
    {
        std::cerr << "make_soccer_pitch: " << e << "\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_soccer_pitch: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
