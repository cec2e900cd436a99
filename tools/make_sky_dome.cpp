// Writes the levels' sky: the model "sky_dome" (".ovm"), a dome of 500 m
// radius from a little below the horizon up to the zenith, seen from inside,
// unlit and casting no shadow, and its texture "sky_dome.tga" (uncompressed
// TGA), a gradient from a pale horizon to a deep blue zenith with faint
// streaks of high cloud. The texture's v runs from the dome's lowest ring
// (0) to the zenith (1). 24 x 8 quads: the whole sky is under 400 triangles.
//
//   make_sky_dome <model folder> <texture folder>

#include <cmath>
#include <cstdint>

#include "ModelBuilder.h"
#include "ToolMain.h"
#include "ovm/MeshNode.h"

namespace
{
using namespace tools;

constexpr float RADIUS = 500.0f;
constexpr unsigned SLICES = 24;
constexpr unsigned STACKS = 8;
// The lowest ring lies this far below the horizon, so that no gap shows
// between the dome and a distant terrain edge seen from a hill.
constexpr float LOWEST_ELEVATION = -0.15f;

float mixed(float a, float b, float t) { return a + (b - a) * t; }

Color skyColour(unsigned x, unsigned y, unsigned width, unsigned height)
{
    const float v = (float(y) + 0.5f) / float(height);
    const float up = std::pow(v, 0.7f);
    const Color horizon(0.78f, 0.86f, 0.94f);
    const Color zenith(0.22f, 0.42f, 0.78f);
    Color c(mixed(horizon.r_, zenith.r_, up), mixed(horizon.g_, zenith.g_, up),
            mixed(horizon.b_, zenith.b_, up));
    // Thin streaks of cloud in the middle of the sky, brightest at mid height.
    const float around = 2.0f * PI * float(x) / float(width);
    const float streak =
        0.5f + 0.5f * std::sin(around * 3.0f + v * 9.0f) * std::sin(around * 5.0f - v * 4.0f);
    const float band = std::fmax(0.0f, 1.0f - std::fabs(v - 0.45f) * 3.0f);
    const float cloud = 0.12f * band * streak * streak;
    return Color(c.r_ + cloud, c.g_ + cloud, c.b_ + cloud * 0.8f);
}

std::unique_ptr<ovm::Node> makeSkyDome()
{
    // Neither casts nor receives shadows: it stands for what is infinitely far.
    auto root = makeRoot(0);
    auto* node = addNode<ovm::MeshNode>(*root, "sky_mesh");
    auto mesh = makeMesh("sky_dome.tga", 0.0f, 1);
    mesh->setFlags(ovm::OVF_TWO_SIDED);
    for (unsigned j = 0; j <= STACKS; ++j)
    {
        const float v = float(j) / float(STACKS);
        // Rings closer together toward the horizon, where the colour changes most.
        const float elevation = LOWEST_ELEVATION + (PI * 0.5f - LOWEST_ELEVATION) * v * v;
        for (unsigned i = 0; i <= SLICES; ++i)
        {
            const float around = 2.0f * PI * float(i) / float(SLICES);
            const Vector out(std::cos(elevation) * std::cos(around), std::sin(elevation),
                             -std::cos(elevation) * std::sin(around));
            // Seen from inside: the normals point at the centre.
            addVertex(*mesh, out * RADIUS, -out, Vector2d(float(i) / float(SLICES), v));
        }
    }
    addGridTriangles(*mesh, SLICES, STACKS);
    node->getMeshes().push_back(std::move(mesh));
    return root;
}
} // namespace

int main(int argc, char** argv)
{
    return runModelTool(argc, argv,
                        [](const std::filesystem::path& models, const std::filesystem::path& textures) {
                            constexpr unsigned WIDTH = 64;
                            constexpr unsigned HEIGHT = 128;
                            writeTga(textures / "sky_dome.tga", WIDTH, HEIGHT,
                                     [](unsigned x, unsigned y) { return skyColour(x, y, WIDTH, HEIGHT); });
                            saveModel(*makeSkyDome(), models, "sky_dome");
                        });
}
