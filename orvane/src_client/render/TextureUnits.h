#pragma once

// The sampler units of the textures every model shader shares. The model
// materials bind their textures to them, the shadow binds its depth map to
// one, and the scene's root state tells the shaders which is which through
// the uniforms "base_texture", "light_texture", "shadow_texture" and
// "emissive_texture": all three must read the same numbers.
constexpr int BASE_TEXTURE_UNIT = 0;
constexpr int LIGHT_TEXTURE_UNIT = 1;
constexpr int SHADOW_TEXTURE_UNIT = 2;
constexpr int EMISSIVE_TEXTURE_UNIT = 3;
