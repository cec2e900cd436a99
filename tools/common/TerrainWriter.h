// Writing a level's heightfield from a height function, and the argument
// parsing the terrain tools share.
#pragma once

#include <functional>
#include <string>

namespace tools
{
float smoothstep(float edge0, float edge1, float x);

// A positive whole number no larger than `max`; throws naming `what` otherwise.
unsigned parseUnsigned(const char* text, const char* what, unsigned max);

// A positive finite number; throws naming `what` otherwise.
float parsePositiveFloat(const char* text, const char* what);

// Samples heightAt(x, z, size) on a square grid of `resolution` samples per
// side, `spacing` metres apart (size = (resolution - 1) * spacing), and
// writes the heightfield to `output`, creating its folder. Prints a summary.
void writeTerrain(const std::string& output, unsigned resolution, float spacing,
                  const std::function<float(float x, float z, float size)>& heightAt);
} // namespace tools
