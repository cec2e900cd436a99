#include "render/SoftwareRendererSettings.h"

#include <GL/gl.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "render/LoweredSettings.h"

namespace
{

bool s_fitted = false;

// Rings of 2^(3+3)-1 = 63 vertices a side.
constexpr unsigned SOFTWARE_GRID_SIZE = 3;

template<class T>
void lowerTo(const std::string& key, T value)
{
    if (value < *GlobalParameters::instance().get<T>(key))
        lowered_settings::lower<T>(key, value);
}

} // namespace

bool SoftwareRendererSettings::isSoftwareRenderer(const std::string& renderer)
{
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (renderer.find(name) != std::string::npos)
            return true;
    return false;
}

bool SoftwareRendererSettings::fit(const std::string& renderer)
{
    s_fitted = isSoftwareRenderer(renderer);
    if (!s_fitted)
        return false;
    s_log << Log::warning << "The renderer " << renderer << " draws on the processor: "
          << "multisampling, shadows, water reflections, grass, bump maps, the blend of mipmap levels "
             "and the outline of the HUD's text are off, the terrain's finest ring is left out and its "
             "rings are coarser, particles near the camera are drawn smaller.\n";
    lowerTo<unsigned>("client.graphics.fsaa_samples", 0);
    lowerTo<bool>("client.shadows.enabled", false);
    lowerTo<unsigned>("client.graphics.water_quality", 0);
    lowerTo<float>("instances.user_density", 0.0f);
    // Per-pixel lighting stays; the bump map's four extra texture reads per
    // pixel of every model go.
    lowerTo<unsigned>("client.graphics.shader_quality", 1);
    // Every layer of a blended particle is filled here: shells bursting
    // beside the camera, their smoke and fire quads each as large as the
    // window, filled it some 35 times a frame, at 3 frames a second. A tenth
    // of the view's height is 1.2 m at 10 m: the blasts near the camera are
    // drawn smaller, and those some 60 m off keep their whole size.
    GlobalParameters& p = GlobalParameters::instance();
    const float share = *p.get<float>("client.graphics.particle_max_screen_share");
    if (!(share > 0.0f && share <= PARTICLE_SCREEN_SHARE))
        lowered_settings::lower<float>("client.graphics.particle_max_screen_share", PARTICLE_SCREEN_SHARE);
    // The terrain's rings are nearly every triangle of the scene, and the
    // renderer sets each up on the main thread and bins it into the tiles it
    // touches: rings of half the vertices a side keep the grid near the
    // camera and hold a quarter of the triangles; one ring more for each
    // halving keeps the terrain reaching as far. Then the finest ring goes
    // (the terrain starts a level coarser, as far out with one ring less).
    const unsigned grids = *p.get<unsigned>("terrain.num_grids");
    unsigned fitted_grids = grids;
    const unsigned grid_size = *p.get<unsigned>("terrain.grid_size");
    if (grid_size > SOFTWARE_GRID_SIZE && grids > 0)
    {
        lowered_settings::lower<unsigned>("terrain.grid_size", SOFTWARE_GRID_SIZE);
        fitted_grids += grid_size - SOFTWARE_GRID_SIZE;
    }
    if (*p.get<unsigned>("terrain.start_grid") == 0 && fitted_grids > 1)
    {
        lowered_settings::lower<unsigned>("terrain.start_grid", 1);
        --fitted_grids;
    }
    if (fitted_grids != grids)
        lowered_settings::lower<unsigned>("terrain.num_grids", fitted_grids);
    return true;
}

bool SoftwareRendererSettings::fitted() { return s_fitted; }

std::string SoftwareRendererSettings::currentRenderer()
{
    const GLubyte* text = glGetString(GL_RENDERER);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
