// One clipmap level of the terrain. Each vertex also carries the height the
// next coarser level gives it; towards the level's outer edge the vertex
// slides to that height (morph_k · distance + morph_d, clamped), so that
// neighbouring levels meet without a step. The distance is the larger of the
// x and z distances to the camera, matching the square level outlines.
// The detail words (eight 4-bit class weights: classes 0-3 in the high
// nibbles of the four bytes, 4-7 in the low ones) blend the same way.
// Defines: SHADOW (the finest level, with shadows on), OUTERMOST_LEVEL,
// COARSE_COLOUR_PER_VERTEX (the coarser level's colour map is read here, at
// the vertices, instead of at every fragment), DETAIL_PACKED (classes 0-3
// read from one texture, pattern k in channel k; the weights, their sum and
// the weighted tints are made here, since they vary linearly across a
// triangle).
attribute float next_lvl_height;
attribute vec4 detail_coeff;
attribute vec4 detail_coeff_next_lvl;

uniform vec2 offset;
uniform vec2 offset_parent;
uniform float inv_colormap_extents;
uniform float morph_k;
uniform float morph_d;
uniform float fog_offset;
uniform float fog_beta;
#ifdef SHADOW
uniform mat4 proj_texture_mat;
varying vec4 shadow_coord;
#endif

varying vec2 colormap_coord;
#ifdef COARSE_COLOUR_PER_VERTEX
uniform sampler2D colormap_next_lvl;
varying vec3 coarse_colour;
#else
varying vec2 colormap_next_coord;
#endif
varying float morph;
varying vec2 world_xz;
#ifdef DETAIL_PACKED
uniform vec4 detail_on_0_3;
uniform vec3 detail_tint0;
uniform vec3 detail_tint1;
uniform vec3 detail_tint2;
uniform vec3 detail_tint3;
varying vec4 detail_weights;
varying vec3 detail_tint;
varying float detail_total;
#else
varying vec4 detail_classes_0_3;
varying vec4 detail_classes_4_7;
#endif
varying float fog_factor;

void main()
{
    vec4 position = gl_Vertex;
    vec3 eye = (gl_ModelViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec2 away = abs(position.xz - eye.xz);
    morph = clamp(morph_k * max(away.x, away.y) + morph_d, 0.0, 1.0);
    position.y = mix(position.y, next_lvl_height, morph);
    // The colour maps wrap with their windows; the coarser one covers twice
    // the extent.
    colormap_coord = (position.xz + offset) * inv_colormap_extents;
#ifdef COARSE_COLOUR_PER_VERTEX
    coarse_colour = texture2DLod(colormap_next_lvl, (position.xz + offset_parent) * (0.5 * inv_colormap_extents), 0.0).rgb;
#else
    colormap_next_coord = (position.xz + offset_parent) * (0.5 * inv_colormap_extents);
#endif
    world_xz = position.xz;

    // The bytes arrive as 0..255.
    vec4 high = floor(detail_coeff / 16.0);
    vec4 high_next = floor(detail_coeff_next_lvl / 16.0);
#ifdef DETAIL_PACKED
    // Classes 4-7 have no texture here.
    detail_weights = mix(high, high_next, morph) / 15.0 * detail_on_0_3;
    detail_total = dot(detail_weights, vec4(1.0));
    detail_tint = detail_weights.x * detail_tint0 + detail_weights.y * detail_tint1 +
                  detail_weights.z * detail_tint2 + detail_weights.w * detail_tint3;
#else
    vec4 low = detail_coeff - 16.0 * high;
    vec4 low_next = detail_coeff_next_lvl - 16.0 * high_next;
    detail_classes_0_3 = mix(high, high_next, morph) / 15.0;
    detail_classes_4_7 = mix(low, low_next, morph) / 15.0;
#endif

    vec4 eye_position = gl_ModelViewMatrix * position;
    fog_factor = exp(-fog_beta * max(length(eye_position.xyz) - fog_offset, 0.0));
#ifdef SHADOW
    shadow_coord = proj_texture_mat * eye_position;
#endif
    gl_Position = gl_ModelViewProjectionMatrix * position;
}
