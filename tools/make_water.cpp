// Writes what the water surface draws: the model "water" (a flat 64 x 64 m
// grid at height 0 of model space, the size of the water body "water") and
// the two fixed textures of its shader, "water_dudv.dds" (the distortion of
// the reflection: two signed offsets in red and green around 0.5) and
// "water_normals.dds" (a wave normal map: tangent-space normals, z up, as
// 0.5 + 0.5 n). Both textures tile: every wave has a whole number of periods
// across the texture.
//
//   make_water <model folder> <texture folder>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "ToolMain.h"
#include "Exception.h"
#include "ModelBuilder.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

namespace
{
using namespace tools;

constexpr float SIZE = 64.0f;
constexpr unsigned CELLS = 16;
constexpr unsigned TEXTURE_SIZE = 128;

std::unique_ptr<ovm::Node> makeWaterModel()
{
    // Neither caster nor receiver: the water's own shader lights it.
    auto root = makeRoot(0);
    auto mesh = makeMesh("", 0.8f, 64);
    const float step = SIZE / CELLS;
    for (unsigned j = 0; j <= CELLS; ++j)
        for (unsigned i = 0; i <= CELLS; ++i)
            addVertex(*mesh, Vector(-0.5f * SIZE + i * step, 0.0f, -0.5f * SIZE + j * step), Vector(0, 1, 0),
                      Vector2d(float(i) / CELLS, float(j) / CELLS));
    for (unsigned j = 0; j < CELLS; ++j)
        for (unsigned i = 0; i < CELLS; ++i)
        {
            const auto a = std::uint16_t(j * (CELLS + 1) + i);
            const auto b = std::uint16_t(a + 1);
            const auto c = std::uint16_t(a + CELLS + 1);
            const auto d = std::uint16_t(c + 1);
            // Counter-clockwise seen from above.
            for (std::uint16_t index : {a, c, b, b, c, d})
                mesh->getIndexData().push_back(index);
        }
    auto* node = addNode<ovm::MeshNode>(*root, "water_mesh");
    node->getMeshes().push_back(std::move(mesh));
    return root;
}

// Wave height at texel (x, y) and its slope, from a few sines with whole
// periods across the texture.
struct Wave
{
    float kx, ky, amplitude, phase;
};
constexpr Wave WAVES[] = {
    {1, 2, 1.0f, 0.3f}, {3, -1, 0.6f, 1.7f}, {-2, 5, 0.35f, 4.1f}, {7, 3, 0.2f, 2.2f}, {-5, -8, 0.12f, 0.9f}};

void slope(float x, float y, float& dx, float& dy)
{
    dx = 0.0f;
    dy = 0.0f;
    const float scale = 2.0f * PI / TEXTURE_SIZE;
    for (const Wave& w : WAVES)
    {
        const float c = w.amplitude * std::cos(scale * (w.kx * x + w.ky * y) + w.phase);
        dx += c * w.kx * scale;
        dy += c * w.ky * scale;
    }
}

void writeTextures(const std::filesystem::path& folder)
{
    writeDds(folder / "water_normals.dds", TEXTURE_SIZE, TEXTURE_SIZE, [](unsigned x, unsigned y) {
        float dx;
        float dy;
        slope(float(x), float(y), dx, dy);
        // Steep enough to ripple the light, flat enough to stay water.
        Vector n(-4.0f * dx, -4.0f * dy, 1.0f);
        n.normalize();
        return Color(0.5f + 0.5f * n.x_, 0.5f + 0.5f * n.y_, 0.5f + 0.5f * n.z_, 1.0f);
    });
    writeDds(folder / "water_dudv.dds", TEXTURE_SIZE, TEXTURE_SIZE, [](unsigned x, unsigned y) {
        // The slope of a second, rotated wave field: offsets that wander
        // smoothly and average out.
        float dx;
        float dy;
        slope(float(y), float(TEXTURE_SIZE - 1 - x), dx, dy);
        const float limit = 0.5f;
        return Color(0.5f + std::fmax(-limit, std::fmin(limit, 6.0f * dx)),
                     0.5f + std::fmax(-limit, std::fmin(limit, 6.0f * dy)), 0.5f, 1.0f);
    });
}

} // namespace

int main(int argc, char** argv)
{
    return runModelTool(argc, argv,
                        [](const std::filesystem::path& models, const std::filesystem::path& textures) {
                            saveModel(*makeWaterModel(), models, "water");
                            writeTextures(textures);
                        });
}
