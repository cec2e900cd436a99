#include "terrain/TerrainDataClient.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <osg/Image>
#include <osgDB/ReadFile>

#include "Assert.h"
#include "Color.h"
#include "Exception.h"
#include "ovm/DataPaths.h"

namespace terrain
{

namespace
{
constexpr unsigned NIBBLES = 8;
constexpr unsigned WEIGHT_SUM = 15;

// The reader's message stays the error's own text; the file is its context.
Exception fileError(const std::string& fileName, const std::string& text)
{
    Exception e(text);
    e.addHistory(fileName);
    return e;
}

// Image row holding the z-th pixel row of the file counted from the top: the
// scene library's readers usually deliver rows bottom-up.
unsigned fileRow(const osg::Image& image, unsigned z)
{
    return image.getOrigin() == osg::Image::BOTTOM_LEFT ? unsigned(image.t()) - 1 - z : z;
}

bool hasPixels(const osg::Image* image)
{
    return image && image->data() && image->s() > 0 && image->t() > 0 && image->r() > 0;
}

// v · 2^lod, clamped into [1, size - 2]: the outermost ring of a store is
// never read. Coordinates far beyond the store simply clamp to its edge.
std::size_t scaledIndex(int v, unsigned lod, std::uint32_t size)
{
    const std::int64_t lo = size > 2 ? 1 : 0;
    const std::int64_t hi = size > 2 ? std::int64_t(size) - 2 : std::int64_t(size) - 1;
    std::int64_t scaled;
    if (lod >= 32)
        scaled = v > 0 ? hi : v < 0 ? lo : 0;
    else
        scaled = std::int64_t(v) * (std::int64_t(1) << lod);
    return std::size_t(std::clamp(scaled, lo, hi));
}

// Truncation toward zero that stays defined for values no int can hold.
int truncateToInt(float f)
{
    if (std::isnan(f))
        return 0;
    if (f <= float(INT_MIN))
        return INT_MIN;
    if (f >= 2147483648.0f)
        return INT_MAX;
    return int(f);
}

unsigned nibble(std::uint32_t word, unsigned k) { return (word >> (4 * k)) & 0xfu; }

// Bit position of detail class k's weight: the high nibbles of R, G, B, A
// are classes 0 to 3, the low nibbles classes 4 to 7.
unsigned classShift(unsigned k) { return k < 4 ? 8 * k + 4 : 8 * (k - 4); }
} // namespace

void TerrainDataClient::load(const std::string& levelName)
{
    TerrainData::load(levelName);
    loadClientMaps(ovm::getLevelFolder(levelName));
}

void TerrainDataClient::clear()
{
    std::vector<Texel>().swap(lightmap_);
    std::vector<std::uint32_t>().swap(detail_);
    lm_texels_per_quad_ = 0;
    lightmap_width_ = lightmap_height_ = detail_width_ = detail_height_ = 0;
    TerrainData::clear();
}

void TerrainDataClient::loadClientMaps(const std::string& folder)
{
    const std::uint32_t resX = getResX();
    const std::uint32_t resZ = getResZ();
    if (resX == 0 || resZ == 0)
        throw Exception("Cannot load the terrain maps of ") << folder << " before its heightfield.";

    // The lightmap.
    const std::string lightmapFile = folder + "lm_color.png";
    osg::ref_ptr<osg::Image> color = osgDB::readRefImageFile(lightmapFile);
    if (!hasPixels(color.get()))
        throw fileError(lightmapFile, "Cannot read lightmap.");
    const unsigned width = unsigned(color->s());
    if (width % resX != 0)
        throw fileError(lightmapFile, "LM size must be multiple of HM size.");
    const unsigned texelsPerQuad = width / resX;
    assertionFailed(unsigned(color->t()) / resZ == texelsPerQuad,
                    "color->t() / height_ == lm_texels_per_quad_", __LINE__, __FILE__);

    const std::uint32_t lightmapWidth = texelsPerQuad * resX;
    // Both factors are at most what the image has per axis, checked just below
    // for the rows, so the product fits and the store is no larger than the image.
    const std::uint64_t lightmapHeight64 = std::uint64_t(texelsPerQuad) * resZ;
    if (lightmapHeight64 > unsigned(color->t()))
        throw Exception("Lightmap ") << lightmapFile << " has " << color->t()
                                     << " pixel rows; the heightfield of " << resZ << " rows needs "
                                     << lightmapHeight64 << ".";
    const std::uint32_t lightmapHeight = std::uint32_t(lightmapHeight64);
    const unsigned pixelBits = color->getPixelSizeInBits();
    if (pixelBits < 8 || pixelBits % 8 != 0)
        throw Exception("Lightmap ") << lightmapFile << " has an unsupported pixel format of " << pixelBits
                                     << " bits per pixel.";
    const unsigned pixelBytes = pixelBits / 8;

    std::vector<Texel> lightmap(std::size_t(lightmapWidth) * lightmapHeight);
    for (std::uint32_t z = 0; z < lightmapHeight; ++z)
    {
        const unsigned char* row = color->data(0, fileRow(*color, z));
        Texel* out = &lightmap[std::size_t(z) * lightmapWidth];
        for (std::uint32_t x = 0; x < lightmapWidth; ++x)
        {
            const unsigned char* p = row + std::size_t(x) * pixelBytes;
            out[x] = pixelBytes < 3 ? Texel{p[0], p[0], p[0]} : Texel{p[0], p[1], p[2]};
        }
    }
    color = nullptr;

    // The detail map.
    const std::string detailFile = folder + "detail.png";
    osg::ref_ptr<osg::Image> detailImage = osgDB::readRefImageFile(detailFile);
    if (!hasPixels(detailImage.get()))
        throw Exception("Unable to load detail file ") << folder << ".";
    if (unsigned(detailImage->s()) != resX || unsigned(detailImage->t()) != resZ)
        throw fileError(detailFile, "detail map is not the same size as hm");
    if (detailImage->getPixelSizeInBits() != 32)
        throw fileError(detailFile, "Detail map must be RGBA");

    std::vector<std::uint32_t> detail(std::size_t(resX) * resZ, 0);
    for (std::uint32_t z = 0; z < resZ; ++z)
    {
        const unsigned char* row = detailImage->data(0, fileRow(*detailImage, z));
        std::uint32_t* out = &detail[std::size_t(z) * resX];
        // Built byte by byte so that R lands in bits 0-7 on any host.
        for (std::uint32_t x = 0; x < resX; ++x)
        {
            const unsigned char* p = row + std::size_t(x) * 4;
            out[x] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24;
        }
    }

    lightmap_.swap(lightmap);
    detail_.swap(detail);
    lm_texels_per_quad_ = texelsPerQuad;
    lightmap_width_ = lightmapWidth;
    lightmap_height_ = lightmapHeight;
    detail_width_ = resX;
    detail_height_ = resZ;
}

TerrainDataClient::Texel TerrainDataClient::getLightmapTexel(int x, int z, unsigned lod) const
{
    if (lightmap_.empty())
        return Texel{0, 0, 0};
    const std::size_t ix = scaledIndex(x, lod, lightmap_width_);
    const std::size_t iz = scaledIndex(z, lod, lightmap_height_);
    return lightmap_[ix + std::size_t(lightmap_width_) * iz];
}

std::uint32_t TerrainDataClient::getDetailCoeff(int x, int z, unsigned lod) const
{
    if (detail_.empty())
        return 0;
    const std::size_t ix = scaledIndex(x, lod, detail_width_);
    const std::size_t iz = scaledIndex(z, lod, detail_height_);
    return detail_[ix + std::size_t(detail_width_) * iz];
}

std::uint32_t TerrainDataClient::getDetailCoeffNextLevel(int x, int z, unsigned lod) const
{
    if ((x & 1) == 0 && (z & 1) == 0)
        return getDetailCoeff(x, z, lod);

    // The two coarse vertices at the ends of the coarse edge or diagonal the
    // vertex lies on; >> halves toward minus infinity.
    const std::uint32_t a = getDetailCoeff(x >> 1, z >> 1, lod + 1);
    const std::uint32_t b = getDetailCoeff((x >> 1) + (x & 1), (z >> 1) + (z & 1), lod + 1);

    unsigned weights[NIBBLES];
    unsigned sum = 0;
    for (unsigned k = 0; k < NIBBLES; ++k)
    {
        // Nibble 0 is halved before adding, as the shaders expect of the word.
        weights[k] = k == 0 ? nibble(a, 0) / 2 + nibble(b, 0) / 2 : (nibble(a, k) + nibble(b, k)) / 2;
        sum += weights[k];
    }

    if (sum != WEIGHT_SUM)
    {
        const int diff = int(WEIGHT_SUM) - int(sum);
        assertionFailed(diff > 0, "diff>0", __LINE__, __FILE__);
        unsigned largest = 0;
        for (unsigned k = 1; k < NIBBLES; ++k)
            if (weights[k] > weights[largest])
                largest = k;
        // Only a map whose own words sum above 15 makes diff negative; the
        // weight stays a nibble so that its neighbours are not overwritten.
        weights[largest] = unsigned(std::clamp(int(weights[largest]) + diff, 0, int(WEIGHT_SUM)));
    }

    std::uint32_t result = 0;
    for (unsigned k = 0; k < NIBBLES; ++k)
        result |= std::uint32_t(weights[k]) << (4 * k);
    return result;
}

Color TerrainDataClient::getLightmapColor(float x, float z) const
{
    const float spacing = getHorizontalSpacing();
    if (lightmap_.empty() || !(spacing > 0.0f))
        return Color(0.0f, 0.0f, 0.0f, 1.0f);
    const float f = float(lm_texels_per_quad_) / spacing;
    const Texel t = getLightmapTexel(truncateToInt(x * f), truncateToInt(z * f), 0);
    return Color(t.r / 255.0f, t.g / 255.0f, t.b / 255.0f, 1.0f);
}

int TerrainDataClient::getDominantDetailClass(float x, float z) const
{
    const float spacing = getHorizontalSpacing();
    if (detail_.empty() || !(spacing > 0.0f))
        return -1;
    const std::int64_t ix =
        std::clamp<std::int64_t>(truncateToInt(x / spacing), 0, std::int64_t(detail_width_) - 1);
    const std::int64_t iz =
        std::clamp<std::int64_t>(truncateToInt(z / spacing), 0, std::int64_t(detail_height_) - 1);
    const std::uint32_t word = detail_[std::size_t(ix + std::int64_t(detail_width_) * iz)];

    int best = -1;
    unsigned bestWeight = 0;
    for (unsigned k = 0; k < NIBBLES; ++k)
    {
        const unsigned weight = (word >> classShift(k)) & 0xfu;
        if (weight > bestWeight)
        {
            best = int(k);
            bestWeight = weight;
        }
    }
    return best;
}

} // namespace terrain
