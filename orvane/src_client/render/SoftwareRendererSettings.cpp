#include "render/SoftwareRendererSettings.h"

#include <GL/gl.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "render/LoweredSettings.h"

namespace
{

bool s_fitted = false;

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
             "and the outline of the HUD's text are off, the terrain's finest ring is left out.\n";
    lowerTo<unsigned>("client.graphics.fsaa_samples", 0);
    lowerTo<bool>("client.shadows.enabled", false);
    lowerTo<unsigned>("client.graphics.water_quality", 0);
    lowerTo<float>("instances.user_density", 0.0f);
    // Per-pixel lighting stays; the bump map's four extra texture reads per
    // pixel of every model go.
    lowerTo<unsigned>("client.graphics.shader_quality", 1);
    // The finest ring goes (the terrain starts a level coarser, as far out
    // with one ring less).
    GlobalParameters& p = GlobalParameters::instance();
    const unsigned grids = *p.get<unsigned>("terrain.num_grids");
    if (*p.get<unsigned>("terrain.start_grid") == 0 && grids > 1)
    {
        lowered_settings::lower<unsigned>("terrain.start_grid", 1);
        lowered_settings::lower<unsigned>("terrain.num_grids", grids - 1);
    }
    return true;
}

bool SoftwareRendererSettings::fitted() { return s_fitted; }

std::string SoftwareRendererSettings::currentRenderer()
{
    const GLubyte* text = glGetString(GL_RENDERER);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
