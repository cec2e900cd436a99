#pragma once

class Color;

namespace physics
{
class OdeGeom;
class OdeSimulator;
} // namespace physics

// The client's debug view of a physics world. The physics library links no
// GL, so the drawing lives here and walks the simulator through its public
// interface: a small white sphere at each body's reference point, a red one at
// its centre of gravity, and every shape coloured by its collision category.
// Sleeping bodies are drawn in outline. Sensors are hidden unless the console
// variable "render_sensors" is set.
//
// Needs a current GL context and an initialised GLUT (its solid spheres and
// cubes refuse to run otherwise). Holds no state but that console variable.
class PhysicsDebugDrawer
{
public:
    PhysicsDebugDrawer() = delete;

    // Draws in the frame of the current modelview matrix, which is taken as
    // the world. Registers "render_sensors" with the console on its first call.
    static void draw(const physics::OdeSimulator& simulator);

    // One shape in its own frame with the current material. Swept rays and the
    // heightfield have no drawing (the terrain is drawn by its own visual).
    static void drawGeom(const physics::OdeGeom& geom);

    // Grey for a shape that is disabled (or has no ODE geom yet), otherwise the
    // colour of its collision category.
    static Color getGeomColor(const physics::OdeGeom& geom);
};
