#pragma once

namespace physics
{

// Largest coordinate (metres) of anything a simulation may hold: body
// positions, terrain extents and heights. The physics library aborts the
// process once a shape's bounds leave its collision grid (near 5e9 m); no
// level comes anywhere near this.
constexpr float MAX_WORLD_COORDINATE = 1.0e6f;

} // namespace physics
