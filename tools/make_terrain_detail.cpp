// Writes what the terrain draws beyond the level maps: the detail textures
// of the detail classes the level maps use (class 0 "detail_grass.png" on
// flat ground, class 1 "detail_rock.png" on slopes; both average mid grey,
// because the terrain program modulates the lightmap's colour with them) into
// every level folder given, and the instanced grass tuft "grass_tuft" that the
// levels scatter over their grass, with its texture.
// Usage: make_terrain_detail <model folder> <model texture folder> <level folder>...

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ToolMain.h"
#include "Exception.h"
#include "ModelBuilder.h"
#include "PngWriter.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"

namespace
{
using namespace tools;

constexpr unsigned DETAIL_SIZE = 128;

// Value noise on a wrapping lattice of `cells` per side: the textures tile.
float latticeValue(unsigned x, unsigned y, unsigned seed)
{
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffffu) / 65535.0f;
}

float tileNoise(unsigned px, unsigned py, unsigned cells, unsigned seed)
{
    const float fx = float(px) * float(cells) / float(DETAIL_SIZE);
    const float fy = float(py) * float(cells) / float(DETAIL_SIZE);
    const unsigned x0 = unsigned(fx), y0 = unsigned(fy);
    const float tx = fx - float(x0), ty = fy - float(y0);
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    const unsigned x1 = (x0 + 1) % cells, y1 = (y0 + 1) % cells;
    const float top =
        latticeValue(x0, y0, seed) + sx * (latticeValue(x1, y0, seed) - latticeValue(x0, y0, seed));
    const float bottom =
        latticeValue(x0, y1, seed) + sx * (latticeValue(x1, y1, seed) - latticeValue(x0, y1, seed));
    return top + sy * (bottom - top);
}

// Three octaves around 0.
float octaves(unsigned x, unsigned y, unsigned seed)
{
    return 0.5f * (tileNoise(x, y, 4, seed) - 0.5f) + 0.3f * (tileNoise(x, y, 16, seed + 1) - 0.5f) +
           0.2f * (tileNoise(x, y, 64, seed + 2) - 0.5f);
}

std::uint8_t byteOf(float value)
{
    return std::uint8_t(std::lround(std::fmin(255.0f, std::fmax(0.0f, value * 255.0f))));
}

// RGB around (0.5, 0.5, 0.5) with the given tint and contrast.
void writeDetail(const std::string& file, unsigned seed, const float tint[3], float contrast)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(DETAIL_SIZE * DETAIL_SIZE * 3);
    for (unsigned y = 0; y < DETAIL_SIZE; ++y)
        for (unsigned x = 0; x < DETAIL_SIZE; ++x)
        {
            const float n = octaves(x, y, seed) * contrast;
            for (int c = 0; c < 3; ++c)
                pixels.push_back(byteOf(0.5f + tint[c] + n));
        }
    writePng(file, DETAIL_SIZE, DETAIL_SIZE, 3, pixels);
}

// Blades: thin opaque strokes on a clear ground, darker at their feet.
void writeBladeTexture(const std::filesystem::path& file)
{
    writeTga(file, 64, [](unsigned x, unsigned y) {
        const unsigned blade = x / 8;
        const float lean = (float(blade % 3) - 1.0f) * 0.06f * float(y);
        const float centre = float(blade * 8) + 4.0f + lean;
        const float width = 2.5f * (1.0f - float(y) / 70.0f);
        const bool inside = std::fabs(float(x) - centre) < width && y < 48 + (blade * 5) % 16;
        // Bright enough that the lightmap's brightness, which scales each
        // tuft, leaves them about as green as the ground they stand on.
        const float shade = 0.7f + 0.3f * float(y) / 64.0f;
        return Color(0.45f * shade, 0.95f * shade, 0.3f * shade, inside ? 1.0f : 0.0f);
    });
}

// Three upright quads, 0.6 m wide and 0.6 m tall, turned by 60 degrees about
// the origin on which they stand. Their normals point up, so that the sun
// lights them as it lights the ground below and no side turns black.
std::unique_ptr<ovm::Node> makeGrassTuft()
{
    auto root = makeRoot(ovm::OVM_RECEIVE_SHADOW | ovm::OVM_INSTANCED);
    auto mesh = makeMesh("grass_blades.tga", 0.0f, 1);
    mesh->setFlags(ovm::OVF_LIGHTING | ovm::OVF_ALPHA_TEST);
    for (unsigned q = 0; q < 3; ++q)
    {
        const float angle = 1.0471976f * float(q);
        const Vector across(0.3f * std::cos(angle), 0.0f, 0.3f * std::sin(angle));
        const Vector normal(0.0f, 1.0f, 0.0f);
        const Vector up(0.0f, 0.6f, 0.0f);
        const auto base = std::uint16_t(mesh->getVertexData().size());
        addVertex(*mesh, Vector() - across, normal, Vector2d(0, 0));
        addVertex(*mesh, across, normal, Vector2d(1, 0));
        addVertex(*mesh, across + up, normal, Vector2d(1, 1));
        addVertex(*mesh, up - across, normal, Vector2d(0, 1));
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            mesh->getIndexData().push_back(std::uint16_t(base + i));
    }
    addLodMesh(*root, "grass_tuft_mesh", "lod1,lod2,lod3", std::move(mesh));
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    return runTool(argc, argv, 3, "<model folder> <model texture folder> <level folder>...", [&] {
        const std::filesystem::path models(argv[1]);
        const std::filesystem::path textures(argv[2]);
        std::filesystem::create_directories(models);
        std::filesystem::create_directories(textures);
        writeBladeTexture(textures / "grass_blades.tga");
        saveModel(*makeGrassTuft(), models, "grass_tuft");

        const float grass_tint[3] = {-0.03f, 0.04f, -0.05f};
        const float rock_tint[3] = {0.02f, 0.0f, -0.02f};
        for (int i = 3; i < argc; ++i)
        {
            const std::string folder = std::string(argv[i]) + "/";
            writeDetail(folder + "detail_grass.png", 11, grass_tint, 0.35f);
            writeDetail(folder + "detail_rock.png", 29, rock_tint, 0.6f);
        }
    });
}
