#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terrain/TerrainData.h"

class Color;

namespace terrain
{

// The client's terrain record: the level heightfield plus the two images only
// drawing needs, the colour lightmap "lm_color.png" and the detail map
// "detail.png" of the level folder. The clipmap grids sample it at every level
// of detail and the instance placers ask it for colours and detail classes, so
// the lookups are plain index arithmetic, clamped into the stores. The game
// state owns the record; grids and placers keep a plain pointer to it.
class TerrainDataClient : public TerrainData
{
public:
    // One lightmap texel as the grids copy it into their colour maps.
    struct Texel
    {
        std::uint8_t r;
        std::uint8_t g;
        std::uint8_t b;
    };

    TerrainDataClient() = default;
    ~TerrainDataClient() override = default;

    // The heightfield (skipped when that level is loaded already), then the
    // two images every time. Throws Exception; images that fail to load leave
    // the maps as they were.
    void load(const std::string& levelName) override;
    // Forgets heightfield and maps and releases their memory.
    void clear() override;

    // Reads "lm_color.png" and "detail.png" from folder (ending in "/"),
    // sized against the loaded heightfield. Throws Exception; the maps change
    // only when both images are good.
    void loadClientMaps(const std::string& folder);

    // Lightmap texels per heightfield quad along each axis; 0 until loaded.
    unsigned getLightmapTexelsPerQuad() const { return lm_texels_per_quad_; }
    // Texel (x, z) in units of 2^lod texels, clamped inside the outermost
    // texel ring. Black while no lightmap is loaded.
    Texel getLightmapTexel(int x, int z, unsigned lod) const;
    // Detail word of vertex (x, z) in units of 2^lod quads, clamped inside the
    // outermost vertex ring: eight 4-bit class weights, class k < 4 in bits
    // 8k+4..8k+7 (high nibbles of R, G, B, A), class k >= 4 in bits
    // 8(k-4)..8(k-4)+3 (low nibbles). 0 while no detail map is loaded.
    std::uint32_t getDetailCoeff(int x, int z, unsigned lod) const;
    // The detail word the next coarser level gives vertex (x, z) of level lod:
    // at odd vertices the blend of the two coarse vertices around it, its
    // weights summing to 15.
    std::uint32_t getDetailCoeffNextLevel(int x, int z, unsigned lod) const;
    // Lightmap colour at world (x, z), alpha 1.
    Color getLightmapColor(float x, float z) const;
    // The detail class with the largest weight at world (x, z); ties go to the
    // lower class; -1 when all weights are 0 or no detail map is loaded.
    int getDominantDetailClass(float x, float z) const;

private:
    std::vector<Texel> lightmap_;
    std::vector<std::uint32_t> detail_;
    unsigned lm_texels_per_quad_ = 0;
    // The stores' own sizes: lookups stay inside them even when the
    // heightfield is replaced under them (setHeights).
    std::uint32_t lightmap_width_ = 0;
    std::uint32_t lightmap_height_ = 0;
    std::uint32_t detail_width_ = 0;
    std::uint32_t detail_height_ = 0;
};

static_assert(sizeof(TerrainDataClient::Texel) == 3, "lightmap texels are copied as 3 bytes");

} // namespace terrain
