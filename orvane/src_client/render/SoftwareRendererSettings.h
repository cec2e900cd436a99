#pragma once

#include <string>

// The settings a renderer that draws on the processor (Mesa's llvmpipe,
// softpipe and swrast) can draw in time. Every pixel, pass and vertex is the
// processor's work there: what every pixel pays several times (multisampling)
// and what the scene draws more than once (the shadow map, the water's
// reflection) and what it draws in the thousands (grass,
// the terrain's finest rings) and what every pixel of a model reads several
// times over (the bump map, the second mipmap level) cost the most frame
// time for the least picture.
// Lowered for the run only (LoweredSettings): the user settings file keeps
// the player's choice. Main thread only.
class SoftwareRendererSettings
{
public:
    // Known by its name, the GL_RENDERER text.
    static bool isSoftwareRenderer(const std::string& renderer);

    // On a software renderer, lowers each setting that is above its software
    // value and logs a warning that names the renderer; answers whether the
    // renderer was one. Other renderers keep every setting.
    static bool fit(const std::string& renderer);

    // Whether the last fit found a software renderer. Textures loaded from
    // then on are minified from the nearest mipmap level alone (bilinear
    // instead of trilinear): blending two levels reads twice the texels,
    // which a software renderer pays on every textured pixel. HUD text made
    // from then on has no outline (ten glyph reads for each of its pixels).
    static bool fitted();

    // The largest share of the view's height a particle grows to there
    // ("client.graphics.particle_max_screen_share"): each layer of a
    // blended particle is filled on the processor.
    static constexpr float PARTICLE_SCREEN_SHARE = 0.1f;

    // GL_RENDERER of the current context; empty without one.
    static std::string currentRenderer();
};
