#pragma once

// The collision categories (see OdeSimulator) of the server's world and of
// the client's two worlds, side by side. The client numbers the same kinds one
// higher from the projectiles on, since it keeps category 2 for the body its
// own player steers. Neither number travels between the programs; the
// physics debug drawer colours shapes by number, so keep the numbers as they
// are and refer to them by these names.
namespace physics
{

// The server's world.
enum ServerCollisionCategory : unsigned
{
    SCC_STATIC = 0,
    SCC_DYNAMIC = 1,
    // Projectiles and mines, and the splash probe of a hit.
    SCC_PROJECTILE = 2,
    // The level's heightfield: the tyre model probes the terrain itself, so
    // the wheel rays need not meet it (and testing 256 rays against it each
    // step cost more than any other pair).
    SCC_TERRAIN = 3,
    SCC_WHEEL = 4
};

// The client's world and the local player's replay world.
enum ClientCollisionCategory : unsigned
{
    CCC_STATIC = 0,
    CCC_DYNAMIC = 1,
    // The body the local player steers: it meets the level, not the other
    // dynamic bodies, whose pushes the server decides.
    CCC_LOCAL = 2,
    CCC_PROJECTILE = 3,
    CCC_TERRAIN = 4,
    // The tanks' wheel geoms and the visual wheels' rays.
    CCC_WHEEL = 5
};

} // namespace physics
