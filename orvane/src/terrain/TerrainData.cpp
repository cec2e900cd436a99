#include "terrain/TerrainData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <ode/contact.h>

#include "Exception.h"
#include "StringHelpers.h"
#include "Vector.h"
#include "ovm/DataPaths.h"
#include "ovm/Heightfield.h"
#include "physics/WorldBounds.h"

namespace terrain
{

namespace
{
// The file format's rules are the heightfield's own; these are the physics
// library's: it aborts on a heightfield whose bounds leave its collision grid
// or whose spacing makes sample indices overflow.
void checkPhysicsLimits(const ovm::Heightfield& field, const std::string& what)
{
    if (!(field.spacing_ >= TerrainData::MIN_SPACING))
        throw Exception("Heightfield ")
            << what << " has the invalid sample spacing " << field.spacing_ << ".";
    const float bound = physics::MAX_WORLD_COORDINATE;
    if (double(std::max(field.res_x_, field.res_z_)) * field.spacing_ > bound ||
        !(field.min_height_ >= -bound) || !(field.max_height_ <= bound))
        throw Exception("Heightfield ") << what << " reaches beyond " << bound << " m.";
}

// lo and hi as the lookups need them; true when v lay outside (NaN included).
bool clampCoordinate(float& v, float lo, float hi)
{
    if (v >= lo && v <= hi)
        return false;
    v = v > hi ? hi : lo;
    return true;
}

// Catmull-Rom weights and their derivatives for the fraction t.
void catmullRom(float t, float w[4], float d[4])
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
    w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
    d[0] = -1.5f * t2 + 2.0f * t - 0.5f;
    d[1] = 4.5f * t2 - 5.0f * t;
    d[2] = -4.5f * t2 + 4.0f * t + 0.5f;
    d[3] = 1.5f * t2 - t;
}
} // namespace

void TerrainData::load(const std::string& levelName)
{
    const std::string folder = ovm::getLevelFolder(levelName);
    if (levelName == name_)
        return;

    clear();
    name_ = levelName;
    try
    {
        const std::string fileName = folder + "terrain.hm";
        if (!fileExists(fileName))
            throw Exception("Couldn't load hm file from ") << folder;
        ovm::Heightfield field = ovm::Heightfield::read(fileName);
        checkPhysicsLimits(field, fileName);
        heightfield_ = std::move(field);
    }
    catch (...)
    {
        // Forget the name too: lookups on a half-loaded terrain would read an
        // empty sample list, and a second load of the same level should retry.
        clear();
        throw;
    }
}

void TerrainData::clear()
{
    name_.clear();
    heightfield_ = ovm::Heightfield();
}

void TerrainData::save(const std::string& fileName) const { heightfield_.write(fileName); }

void TerrainData::setHeights(std::uint32_t resX, std::uint32_t resZ, float spacing,
                             std::vector<float> samples)
{
    ovm::Heightfield field = ovm::Heightfield::fromSamples(resX, resZ, spacing, std::move(samples));
    checkPhysicsLimits(field, "in memory");
    clear();
    heightfield_ = std::move(field);
}

float TerrainData::getEdgeDrop(float gx, float gz) const
{
    const float fx = float(heightfield_.res_x_);
    const float fz = float(heightfield_.res_z_);
    float drop = 0.0f;
    if (gx < 0.0f)
        drop += 0.1f * gx;
    else if (gx >= fx)
        drop += -0.1f * (gx - fx + 1.0f);
    if (gz < 0.0f)
        drop += 0.1f * gz;
    else if (gz >= fz)
        drop += -0.1f * (gz - fz + 1.0f);
    return drop;
}

float TerrainData::getGridHeight(int ix, int iz, unsigned lod) const
{
    if (heightfield_.samples_.empty())
        return 0.0f;
    // 64 bits: a far-away index scaled by a coarse level must not wrap.
    const std::int64_t step = std::int64_t(1) << std::min(lod, 31u);
    std::int64_t gx = std::int64_t(ix) * step;
    std::int64_t gz = std::int64_t(iz) * step;
    const float drop = getEdgeDrop(float(gx), float(gz));
    gx = std::clamp<std::int64_t>(gx, 0, std::int64_t(heightfield_.res_x_) - 1);
    gz = std::clamp<std::int64_t>(gz, 0, std::int64_t(heightfield_.res_z_) - 1);
    return sample(gx, gz) + drop;
}

float TerrainData::getCoarseHeight(int ix, int iz, unsigned lod) const
{
    if ((ix & 1) == 0 && (iz & 1) == 0)
        return getGridHeight(ix, iz, lod);
    return (getGridHeight((ix >> 1) + (ix & 1), (iz >> 1) + (iz & 1), lod + 1) +
            getGridHeight(ix >> 1, iz >> 1, lod + 1)) *
           0.5f;
}

bool TerrainData::prepareLookup(float x, float z, float& gx, float& gz, float& drop, bool& clampedX,
                                bool& clampedZ) const
{
    if (heightfield_.samples_.empty())
        return false;
    gx = x / heightfield_.spacing_;
    gz = z / heightfield_.spacing_;
    drop = getEdgeDrop(gx, gz);
    // The outermost row and column are never read; the upper bound is the
    // single-precision value of res - 0.0001 - 2.
    clampedX = clampCoordinate(gx, 1.0f, float(double(heightfield_.res_x_) - 0.0001 - 2.0));
    clampedZ = clampCoordinate(gz, 1.0f, float(double(heightfield_.res_z_) - 0.0001 - 2.0));
    return true;
}

void TerrainData::getHeightAndNormal(float x, float z, float& height, Vector& normal) const
{
    float gx, gz, drop;
    bool clampedX, clampedZ;
    if (!prepareLookup(x, z, gx, gz, drop, clampedX, clampedZ))
    {
        height = 0.0f;
        normal = Vector(0.0f, 1.0f, 0.0f);
        return;
    }
    const int ix = int(gx);
    const int iz = int(gz);
    const float fx = gx - float(ix);
    const float fz = gz - float(iz);
    const float h00 = sample(ix, iz);
    const float h10 = sample(ix + 1, iz);
    const float h01 = sample(ix, iz + 1);
    const float h11 = sample(ix + 1, iz + 1);
    const float k = h11 + h00 - h10 - h01;

    height = h00 + (h10 - h00) * fx + (h01 - h00) * fz + k * fx * fz + drop;
    // The drop lowers the height outside the grid but does not tilt the normal;
    // y is the spacing, never 0, so no zero test is needed.
    normal = Vector(-(h10 - h00 + k * fz), heightfield_.spacing_, -(h01 - h00 + k * fx));
    normal.normalize();
}

void TerrainData::getHeightAndNormalBicubic(float x, float z, float& height, Vector& normal) const
{
    float gx, gz, drop;
    bool clampedX, clampedZ;
    if (!prepareLookup(x, z, gx, gz, drop, clampedX, clampedZ))
    {
        height = 0.0f;
        normal = Vector(0.0f, 1.0f, 0.0f);
        return;
    }
    const int ix = int(gx);
    const int iz = int(gz);
    float wt[4], dt[4], wu[4], du[4];
    catmullRom(gx - float(ix), wt, dt);
    catmullRom(gz - float(iz), wu, du);

    float r[4], d[4];
    for (int j = 0; j < 4; ++j)
    {
        r[j] = 0.0f;
        d[j] = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            const float h = sample(ix - 1 + i, iz - 1 + j);
            r[j] += wt[i] * h;
            d[j] += dt[i] * h;
        }
    }
    float h = drop;
    float slopeX = 0.0f;
    float slopeZ = 0.0f;
    for (int j = 0; j < 4; ++j)
    {
        h += wu[j] * r[j];
        slopeX += wu[j] * d[j];
        slopeZ += du[j] * r[j];
    }
    height = h;
    normal = Vector(clampedX ? 0.0f : -slopeX, heightfield_.spacing_, clampedZ ? 0.0f : -slopeZ);
    normal.normalize();
}

bool TerrainData::intersectSegment(dContactGeom& contact, const Vector& start, const Vector& direction,
                                   float distance, bool bicubic) const
{
    const Vector p = start + direction * distance;
    float h;
    Vector n;
    if (bicubic)
        getHeightAndNormalBicubic(p.x_, p.z_, h, n);
    else
        getHeightAndNormal(p.x_, p.z_, h, n);

    // Signed distance of p from the tangent plane through (p.x, h, p.z).
    const float planeDistance = dot(n, p) - dot(n, Vector(p.x_, h, p.z_));
    const float c = dot(direction, n);
    // A direction against the normal, or one parallel to the tangent plane,
    // never reaches the plane (the latter would divide by zero).
    if (!(c > 0.0f))
        return false;
    const float t = -planeDistance / c;
    const float total = distance + t;
    if (!(contact.depth < total))
        return false;

    const Vector point = p + direction * t;
    contact.depth = total;
    contact.normal[0] = direction.x_;
    contact.normal[1] = direction.y_;
    contact.normal[2] = direction.z_;
    contact.pos[0] = point.x_;
    contact.pos[1] = point.y_;
    contact.pos[2] = point.z_;
    return true;
}

} // namespace terrain
