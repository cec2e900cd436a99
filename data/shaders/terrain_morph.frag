// The level's colour map, blended into the coarser level's by the same morph
// factor as the heights, modulated by the detail textures of the classes
// under the fragment: each class's texture, at its own scale (tex_mat, on
// world x and z), weighs in with the class's weight. Detail textures are
// meant to average mid grey, so that the colour map keeps its brightness.
// Classes whose texture is missing (detail_on_* 0, the default) stay out,
// and where none is left the colour map stands alone.
// The sun's shadow, where the finest level receives it, darkens the direct
// share of the light.
// DETAIL_CLASSES: the classes the level has textures for (0 to
// DETAIL_CLASSES - 1); the others are not read at all. A branch does not
// save a texture read on every renderer: a software one may read for every
// fragment of a block whichever way its fragments go.
// COARSE_COLOUR_PER_VERTEX: the coarser level's colour comes from the
// vertices (see terrain_morph.vert).
// DETAIL_PACKED: classes 0-3 share one texture, class k's grey pattern in
// channel k, to which the vertices' weighted tint is added back: one read
// for every class.
#ifndef DETAIL_CLASSES
#define DETAIL_CLASSES 8
#endif
uniform sampler2D colormap;
uniform sampler2D colormap_next_lvl;
uniform sampler2D detail_tex0;
uniform mat3 tex_mat0;
#ifdef DETAIL_PACKED
varying vec4 detail_weights;
varying vec3 detail_tint;
varying float detail_total;
#else
uniform sampler2D detail_tex1;
uniform sampler2D detail_tex2;
uniform sampler2D detail_tex3;
uniform sampler2D detail_tex4;
uniform sampler2D detail_tex5;
uniform sampler2D detail_tex6;
uniform sampler2D detail_tex7;
uniform mat3 tex_mat1;
uniform mat3 tex_mat2;
uniform mat3 tex_mat3;
uniform mat3 tex_mat4;
uniform mat3 tex_mat5;
uniform mat3 tex_mat6;
uniform mat3 tex_mat7;
uniform vec4 detail_on_0_3;
uniform vec4 detail_on_4_7;
varying vec4 detail_classes_0_3;
varying vec4 detail_classes_4_7;
#endif
#ifdef SHADOW
uniform sampler2DShadow shadow_texture;
varying vec4 shadow_coord;
#endif

varying vec2 colormap_coord;
#ifdef COARSE_COLOUR_PER_VERTEX
varying vec3 coarse_colour;
#else
varying vec2 colormap_next_coord;
#endif
varying float morph;
varying vec2 world_xz;
varying float fog_factor;

// Share of the lightmap's light that the sun gives directly.
const float DIRECT_SHARE = 0.45;

vec3 detailSample(sampler2D tex, mat3 m)
{
    return texture2D(tex, (m * vec3(world_xz, 1.0)).xy).rgb;
}

void main()
{
    vec3 fine = texture2D(colormap, colormap_coord).rgb;
#ifdef COARSE_COLOUR_PER_VERTEX
    vec3 coarse = coarse_colour;
#else
    vec3 coarse = texture2D(colormap_next_lvl, colormap_next_coord).rgb;
#endif
    vec3 colour = mix(fine, coarse, morph);

#ifdef DETAIL_PACKED
    vec4 pattern = texture2D(detail_tex0, (tex_mat0 * vec3(world_xz, 1.0)).xy);
    if (detail_total > 0.0)
        colour *= 2.0 * (vec3(dot(detail_weights, pattern)) + detail_tint) / detail_total;
#else
    vec4 a = detail_classes_0_3 * detail_on_0_3;
    vec4 b = detail_classes_4_7 * detail_on_4_7;
    float total = dot(a, vec4(1.0)) + dot(b, vec4(1.0));
    vec3 detail = vec3(0.0);
    // Only the classes present cost a texture read.
#if DETAIL_CLASSES > 0
    if (a.x > 0.0) detail += a.x * detailSample(detail_tex0, tex_mat0);
#endif
#if DETAIL_CLASSES > 1
    if (a.y > 0.0) detail += a.y * detailSample(detail_tex1, tex_mat1);
#endif
#if DETAIL_CLASSES > 2
    if (a.z > 0.0) detail += a.z * detailSample(detail_tex2, tex_mat2);
#endif
#if DETAIL_CLASSES > 3
    if (a.w > 0.0) detail += a.w * detailSample(detail_tex3, tex_mat3);
#endif
#if DETAIL_CLASSES > 4
    if (b.x > 0.0) detail += b.x * detailSample(detail_tex4, tex_mat4);
#endif
#if DETAIL_CLASSES > 5
    if (b.y > 0.0) detail += b.y * detailSample(detail_tex5, tex_mat5);
#endif
#if DETAIL_CLASSES > 6
    if (b.z > 0.0) detail += b.z * detailSample(detail_tex6, tex_mat6);
#endif
#if DETAIL_CLASSES > 7
    if (b.w > 0.0) detail += b.w * detailSample(detail_tex7, tex_mat7);
#endif
    if (total > 0.0)
        colour *= 2.0 * detail / total;
#endif

#ifdef SHADOW
    float lit = shadow2DProj(shadow_texture, shadow_coord).r;
    colour *= 1.0 - DIRECT_SHARE * (1.0 - lit);
#endif
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog_factor), 1.0);
}
