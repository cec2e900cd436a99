// See water.vert for the define.
uniform sampler2D reflection_texture;
uniform sampler2D dudv_texture;
uniform sampler2D normal_texture;

varying vec4 reflection_coord;
varying vec2 wave_uv;
varying vec2 distortion_uv;
varying vec3 eye_position;
varying float fog_factor;

// The water's own colour, how far the waves shift the reflection (in
// texture coordinates) and the sharpness of the sun's glint.
const vec3 WATER_COLOUR = vec3(0.06, 0.2, 0.26);
const float DISTORTION = 0.02;
const float GLINT_HARDNESS = 96.0;

void main()
{
    vec2 offset = (texture2D(dudv_texture, distortion_uv).rg * 2.0 - 1.0) * DISTORTION;
    // Tangent space z up is the water's y up.
    vec3 wave = texture2D(normal_texture, wave_uv + offset).rgb * 2.0 - 1.0;
    vec3 normal = normalize(gl_NormalMatrix * vec3(wave.x, wave.z, wave.y));
    vec3 to_eye = normalize(-eye_position);
    float facing = max(dot(normal, to_eye), 0.0);
    // Schlick's approximation: steep views look into the water, grazing
    // ones see the reflection.
    float fresnel = 0.02 + 0.98 * pow(1.0 - facing, 5.0);

#ifdef REFLECTIONS
    vec2 uv = reflection_coord.xy / reflection_coord.w + offset;
    vec3 reflected = texture2D(reflection_texture, uv).rgb;
#else
    vec3 reflected = mix(gl_Fog.color.rgb, vec3(0.55, 0.65, 0.8), 0.5);
#endif

    vec3 to_light = normalize(gl_LightSource[0].position.xyz);
    float glint = pow(max(dot(reflect(-to_light, normal), to_eye), 0.0), GLINT_HARDNESS);
    vec3 lit = WATER_COLOUR * (gl_LightSource[0].ambient.rgb + 0.6 * gl_LightSource[0].diffuse.rgb);
    vec3 colour = mix(lit, reflected, fresnel) + glint * gl_LightSource[0].diffuse.rgb;
    float alpha = mix(0.65, 1.0, fresnel);
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog_factor), alpha);
}
