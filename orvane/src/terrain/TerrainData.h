#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovm/Heightfield.h"

class Vector;
struct dContactGeom;

namespace terrain
{

// The level's heightfield from "data/levels/<level>/terrain.hm": a regular grid
// of height samples in the x-z plane, starting at the world origin, x running
// fastest. Both programs use it for height and normal lookups and probes; the
// game state builds its physics heightfield from the samples in place, so they
// must not move while such a heightfield exists. The object owns its samples.
class TerrainData
{
public:
    TerrainData() = default;
    virtual ~TerrainData() = default;

    TerrainData(const TerrainData&) = delete;
    TerrainData& operator=(const TerrainData&) = delete;

    // Loads the level's "terrain.hm" unless that level is loaded already. The
    // level name must be one plain path component. On any failure the object is
    // left empty (a later load of the same level tries again) and Exception is
    // thrown.
    virtual void load(const std::string& levelName);
    // Forgets the terrain: empty name, no samples, counts and bounds 0.
    virtual void clear();

    // Replaces the terrain by the given samples (x fastest); the height bounds
    // are taken from the samples. For the data tools and tests: the name stays
    // empty. Throws Exception when the sizes do not fit the grid rules of the file
    // (ovm::Heightfield).
    void setHeights(std::uint32_t resX, std::uint32_t resZ, float spacing, std::vector<float> samples);
    // Writes the terrain in the "terrain.hm" format: untagged and gz-compressed.
    void save(const std::string& fileName) const;

    const std::string& getName() const { return name_; }
    std::uint32_t getResX() const { return heightfield_.res_x_; }
    std::uint32_t getResZ() const { return heightfield_.res_z_; }
    float getMaxHeight() const { return heightfield_.max_height_; }
    float getMinHeight() const { return heightfield_.min_height_; }
    float getHorizontalSpacing() const { return heightfield_.spacing_; }
    // The first sample; null while no terrain is loaded.
    const float* getHeightData() const
    {
        return heightfield_.samples_.empty() ? nullptr : heightfield_.samples_.data();
    }

    // Height at grid point (ix, iz) of the level-of-detail grid lod (every
    // 2^lod-th sample), clamped to the grid and lowered outside it.
    float getGridHeight(int ix, int iz, unsigned lod) const;
    // The height grid point (ix, iz) of level lod takes when interpolated from
    // level lod + 1: the morph target of a clipmap vertex.
    float getCoarseHeight(int ix, int iz, unsigned lod) const;
    // Bilinear height and unit normal at world (x, z).
    void getHeightAndNormal(float x, float z, float& height, Vector& normal) const;
    // Catmull-Rom height and unit normal over the 4 x 4 neighbourhood.
    void getHeightAndNormalBicubic(float x, float z, float& height, Vector& normal) const;
    // Probes the terrain's tangent plane below start + direction * distance.
    // When the terrain contact lies further along the direction than the one in
    // contact (its depth), contact gets that distance as depth, the direction
    // as normal and the point on the plane as position, and the result is true.
    bool intersectSegment(dContactGeom& contact, const Vector& start, const Vector& direction, float distance,
                          bool bicubic) const;
    // Fall-off (zero or negative) of 0.1 per grid step outside the grid, both
    // axes added; grid coordinates as floats.
    float getEdgeDrop(float gx, float gz) const;

    // Finest sample spacing (metres): the physics library's heightfield
    // collision turns positions into sample indices, which must stay within
    // an int anywhere in the world.
    static constexpr float MIN_SPACING = 0.01f;

private:
    float sample(std::int64_t ix, std::int64_t iz) const
    {
        return heightfield_.samples_[std::size_t(ix + std::int64_t(heightfield_.res_x_) * iz)];
    }
    // Clamps world (x, z) into the interior cells; false (and height 0, normal
    // up) when there is no terrain.
    bool prepareLookup(float x, float z, float& gx, float& gz, float& drop, bool& clampedX,
                       bool& clampedZ) const;

    std::string name_;
    ovm::Heightfield heightfield_;
};

} // namespace terrain
