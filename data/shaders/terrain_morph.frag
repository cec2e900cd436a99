// The level's colour map, blended into the coarser level's by the same morph
// factor as the heights.
uniform sampler2D colormap;
uniform sampler2D colormap_next_lvl;

varying vec2 colormap_coord;
varying vec2 colormap_next_coord;
varying float morph;

void main()
{
    vec3 fine = texture2D(colormap, colormap_coord).rgb;
    vec3 coarse = texture2D(colormap_next_lvl, colormap_next_coord).rgb;
    gl_FragColor = vec4(mix(fine, coarse, morph), 1.0);
}
