// See sky.vert. Near the horizon the sky takes the level's fog colour, so
// that the terrain fading into the fog meets a sky of the same haze.
uniform sampler2D base_texture;

varying vec2 sky_uv;
varying float elevation;

void main()
{
    vec3 sky = texture2D(base_texture, sky_uv).rgb;
    float haze = 1.0 - smoothstep(0.0, 0.35, elevation);
    gl_FragColor = vec4(mix(sky, gl_Fog.color.rgb, haze), 1.0);
}
