// One clipmap level of the terrain. Each vertex also carries the height the
// next coarser level gives it; towards the level's outer edge the vertex
// slides to that height (morph_k · distance + morph_d, clamped), so that
// neighbouring levels meet without a step. The distance is the larger of the
// x and z distances to the camera, matching the square level outlines.
// Defines: SHADOW (the finest level, with shadows on), OUTERMOST_LEVEL.
attribute float next_lvl_height;
attribute vec4 detail_coeff;
attribute vec4 detail_coeff_next_lvl;

uniform vec2 offset;
uniform vec2 offset_parent;
uniform float inv_colormap_extents;
uniform float morph_k;
uniform float morph_d;

varying vec2 colormap_coord;
varying vec2 colormap_next_coord;
varying float morph;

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
    colormap_next_coord = (position.xz + offset_parent) * (0.5 * inv_colormap_extents);
    gl_Position = gl_ModelViewProjectionMatrix * position;
}
