#pragma once

// The physics settings every test with a game state needs, with no damping
// and no time scaling; a test that wants other values sets them afterwards.

#include "GlobalParameters.h"

inline void setPhysicsTestParameters()
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<float>("physics.gravity", 9.81f);
    p.set<float>("physics.fps", 60.0f);
    p.set<float>("physics.time_scale", 1.0f);
    p.set<float>("physics.auto_disable_lin_threshold", 0.01f);
    p.set<float>("physics.auto_disable_ang_threshold", 0.01f);
    p.set<float>("physics.auto_disable_time", 0.0f);
    p.set<unsigned>("physics.auto_disable_steps", 10);
    p.set<float>("physics.lin_dampening", 0.0f);
    p.set<float>("physics.ang_dampening", 0.0f);
    p.set<float>("physics.water_dampening_factor", 8.0f);
    p.set<float>("physics.proxy_interpolation_speed_pos", 0.25f);
    p.set<float>("physics.proxy_interpolation_speed_orientation", 0.25f);
    p.set<float>("physics.proxy_interpolation_speed_vel", 0.5f);
    p.set<float>("physics.proxy_interpolation_speed_ang_vel", 0.5f);
    p.set<float>("physics.proxy_warp_threshold", 9.0f);
}
