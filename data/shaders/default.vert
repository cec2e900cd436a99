// Models converted from the model files. The defines say which features a
// mesh uses: LIGHTING, PP_LIGHTING (per pixel), ALPHA_TEST, LIGHT_MAP,
// BUMP_MAP, EMISSIVE_MAP, SHADOW and INSTANCED (position, yaw, scale and
// brightness from the uniform array "instance_data", two vec3 per instance;
// texture coordinate set 2 holds the index within the batch).
#include "lighting.glsl"

uniform float fog_offset;
uniform float fog_beta;

#ifdef INSTANCED
// A batch size of 0 draws nothing, but the program must still link.
#if INSTANCE_BATCH_SIZE > 0
uniform vec3 instance_data[NUM_VEC3S_PER_INSTANCE * INSTANCE_BATCH_SIZE];
#else
uniform vec3 instance_data[NUM_VEC3S_PER_INSTANCE];
#endif
varying float brightness;
#endif
#ifdef BUMP_MAP
attribute vec3 tangent;
attribute vec3 bi_tangent;
varying vec3 light_ts;
varying vec3 eye_ts;
#endif
#ifdef SHADOW
uniform mat4 proj_texture_mat;
varying vec4 shadow_coord;
#endif

varying vec3 eye_normal;
varying vec3 eye_position;
varying float fog_factor;
#if defined(LIGHTING) && !defined(PP_LIGHTING)
varying vec3 vertex_light;
#endif

void main()
{
    vec4 position = gl_Vertex;
    vec3 normal = gl_Normal;
#ifdef BUMP_MAP
    vec3 t = tangent;
    vec3 b = bi_tangent;
#endif
#ifdef INSTANCED
    int i = int(gl_MultiTexCoord2.x + 0.5) * NUM_VEC3S_PER_INSTANCE;
    vec3 place = instance_data[i];
    vec3 extra = instance_data[i + 1];
    float c = cos(extra.x);
    float s = sin(extra.x);
    float size = extra.y;
#if NUM_INSTANCE_LAYERS > 0
    // Objects scattered over the terrain carry their layer j as j + 1 whole
    // turns of the yaw. Layer j shows in the ring from j to j + 1 times
    // BASE_DRAW_DIST around the camera and cross-fades with its neighbours
    // over a band at the ring's edges, so that cells coming and going at the
    // edge of a layer's grid do not pop.
    float layer = floor(extra.x / 6.2831855) - 1.0;
    if (layer >= 0.0)
    {
        vec3 camera = (gl_ModelViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
        float d = length(place.xz - camera.xz);
        float band = 0.2 * float(BASE_DRAW_DIST);
        float outer = (layer + 1.0) * float(BASE_DRAW_DIST);
        float inner = layer * float(BASE_DRAW_DIST);
        size *= clamp((outer - d) / band, 0.0, 1.0);
        if (layer > 0.0)
            size *= clamp((d - inner + band) / band, 0.0, 1.0);
    }
#endif
    // A turn about the vertical axis by the yaw, then the scale.
    mat3 turn = mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c);
    position = vec4(turn * (position.xyz * size) + place, 1.0);
    normal = turn * normal;
#ifdef BUMP_MAP
    t = turn * t;
    b = turn * b;
#endif
    brightness = extra.z;
#endif

    vec4 eye = gl_ModelViewMatrix * position;
    eye_position = eye.xyz;
    eye_normal = normalize(gl_NormalMatrix * normal);
    gl_Position = gl_ModelViewProjectionMatrix * position;
    gl_TexCoord[0] = gl_MultiTexCoord0;
#ifdef LIGHT_MAP
    gl_TexCoord[1] = gl_MultiTexCoord1;
#endif

    float distance = length(eye.xyz);
    fog_factor = exp(-fog_beta * max(distance - fog_offset, 0.0));

#if defined(LIGHTING) && !defined(PP_LIGHTING)
    vertex_light = sceneLight(eye_normal, normalize(-eye.xyz));
#endif
#ifdef BUMP_MAP
    mat3 to_tangent = mat3(normalize(gl_NormalMatrix * t), normalize(gl_NormalMatrix * b), eye_normal);
    light_ts = normalize(gl_LightSource[0].position.xyz) * to_tangent;
    eye_ts = normalize(-eye.xyz) * to_tangent;
#endif
#ifdef SHADOW
    shadow_coord = proj_texture_mat * eye;
#endif
}
