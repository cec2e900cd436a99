// See default.vert for the defines.
#include "lighting.glsl"

uniform sampler2D base_texture;
#ifdef LIGHT_MAP
uniform sampler2D light_texture;
#endif
#ifdef EMISSIVE_MAP
uniform sampler2D emissive_texture;
#endif
#ifdef SHADOW
uniform sampler2DShadow shadow_texture;
varying vec4 shadow_coord;
#endif
#ifdef INSTANCED
varying float brightness;
#endif
#ifdef BUMP_MAP
uniform float parallax_strength;
uniform float normal_bias;
uniform float inv_bump_map_size;
varying vec3 light_ts;
varying vec3 eye_ts;
#endif

varying vec3 eye_normal;
varying vec3 eye_position;
varying float fog_factor;
#if defined(LIGHTING) && !defined(PP_LIGHTING)
varying vec3 vertex_light;
#endif

#ifdef SHADOW
float shadowLight()
{
#ifdef PERCENTAGE_CLOSER_FILTERING
    float sum = 0.0;
    sum += shadow2DProj(shadow_texture, shadow_coord + vec4(-SHADOW_MAP_DT, -SHADOW_MAP_DT, 0.0, 0.0) * shadow_coord.w).r;
    sum += shadow2DProj(shadow_texture, shadow_coord + vec4(SHADOW_MAP_DT, -SHADOW_MAP_DT, 0.0, 0.0) * shadow_coord.w).r;
    sum += shadow2DProj(shadow_texture, shadow_coord + vec4(-SHADOW_MAP_DT, SHADOW_MAP_DT, 0.0, 0.0) * shadow_coord.w).r;
    sum += shadow2DProj(shadow_texture, shadow_coord + vec4(SHADOW_MAP_DT, SHADOW_MAP_DT, 0.0, 0.0) * shadow_coord.w).r;
    return 0.25 * sum;
#else
    return shadow2DProj(shadow_texture, shadow_coord).r;
#endif
}
#endif

void main()
{
    vec2 uv = gl_TexCoord[0].st;
#ifdef BUMP_MAP
    // Height in the base texture's alpha: parallax shift, then the normal
    // from the height's slope.
    float height = texture2D(base_texture, uv).a;
    vec3 eye_dir = normalize(eye_ts);
    uv += (height - 0.5) * parallax_strength * eye_dir.xy;
    float dx = texture2D(base_texture, uv + vec2(inv_bump_map_size, 0.0)).a -
               texture2D(base_texture, uv - vec2(inv_bump_map_size, 0.0)).a;
    float dy = texture2D(base_texture, uv + vec2(0.0, inv_bump_map_size)).a -
               texture2D(base_texture, uv - vec2(0.0, inv_bump_map_size)).a;
    vec3 normal_ts = normalize(vec3(-dx, -dy, 0.5 * normal_bias));
#endif
    vec4 base = texture2D(base_texture, uv);
#ifdef ALPHA_TEST
    if (base.a < 0.5)
        discard;
#endif
    vec3 colour = base.rgb;

#ifdef LIGHTING
#ifdef BUMP_MAP
    float diffuse = max(dot(normal_ts, normalize(light_ts)), 0.0);
    float specular = diffuse > 0.0 ?
        specularity * pow(max(dot(reflect(-normalize(light_ts), normal_ts), eye_dir), 0.0), max(hardness, 1.0)) : 0.0;
    vec3 direct = gl_LightSource[0].diffuse.rgb * diffuse + vec3(specular);
    vec3 ambient = gl_LightSource[0].ambient.rgb;
#elif defined(PP_LIGHTING)
    vec3 full = sceneLight(normalize(eye_normal), normalize(-eye_position));
    vec3 ambient = gl_LightSource[0].ambient.rgb;
    vec3 direct = full - ambient;
#else
    vec3 ambient = gl_LightSource[0].ambient.rgb;
    vec3 direct = vertex_light - ambient;
#endif
#ifdef SHADOW
    direct *= shadowLight();
#endif
    vec3 light = ambient + direct;
#ifdef LIGHT_MAP
    light *= texture2D(light_texture, gl_TexCoord[1].st).rgb;
#endif
    colour *= light;
#endif

#ifdef EMISSIVE_MAP
    colour += texture2D(emissive_texture, uv).rgb;
#endif
#ifdef INSTANCED
    colour *= brightness;
#endif
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog_factor), base.a);
}
