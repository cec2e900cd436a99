#pragma once

#include <cstdlib>

#include <osg/Vec3>

// The particle parts' random draws: one value of the process-wide standard
// generator per draw. A vector range uses a single draw for all three
// components, so the drawn vector lies on the line from minimum to maximum;
// tests reseed with std::srand to replay a run.
namespace particle_random
{
// In [0, 1].
inline float unit() { return static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX); }

inline float range(float min, float max) { return min + (max - min) * unit(); }

inline osg::Vec3 range(const osg::Vec3& min, const osg::Vec3& max) { return min + (max - min) * unit(); }
} // namespace particle_random
