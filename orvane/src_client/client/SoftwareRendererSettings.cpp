/*
 * Recognises OpenGL renderers that draw on the processor by their name, and lowers costly graphics
 * settings for them. The changes go through lowered_settings, which remembers the player's own
 * values.
 */
#include "client/SoftwareRendererSettings.h"

#include <GL/gl.h>

#include "GlobalParameters.h"
#include "Log.h"
#include "client/LoweredSettings.h"

namespace
{

// Never raises a setting: a grid_size of 2 stays 2 when 3 is asked for, and is not recorded as
// lowered. It works for bool too, since false is less than true.
template<class T>
void lowerTo(const std::string& key, T value)
{
    if (value < *GlobalParameters::instance().get<T>(key))
        lowered_settings::lower<T>(key, value);
}

} // namespace

bool SoftwareRendererSettings::isSoftwareRenderer(const std::string& renderer)
{
    // Matched as case-sensitive substrings, because drivers add details such as versions around
    // the name.
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (renderer.find(name) != std::string::npos)
            return true;
    return false;
}

bool SoftwareRendererSettings::fit(const std::string& renderer)
{
    if (!isSoftwareRenderer(renderer))
        return false;
    s_log << Log::warning << "The renderer " << renderer << " draws on the processor: "
          << "multisampling, shadows, water reflections and grass are off, the terrain is coarser.\n";
    lowerTo<unsigned>("client.graphics.fsaa_samples", 0);
    lowerTo<bool>("client.shadows.enabled", false);
    lowerTo<unsigned>("client.graphics.water_quality", 0);
    lowerTo<float>("instances.user_density", 0.0f);
    lowerTo<unsigned>("terrain.grid_size", 3);
    lowerTo<unsigned>("terrain.num_grids", 5);
    return true;
}

std::string SoftwareRendererSettings::currentRenderer()
{
    // Null without a current context; the empty string then matches none of the known names.
    const GLubyte* text = glGetString(GL_RENDERER);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
