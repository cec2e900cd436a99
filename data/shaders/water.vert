// The water surface (WaterVisual). Defines: REFLECTIONS (a reflection
// texture on unit 0, reached through proj_tex_mat from model space).
uniform mat4 proj_tex_mat;
uniform float elapsed_time;
uniform float fog_offset;
uniform float fog_beta;

varying vec4 reflection_coord;
varying vec2 wave_uv;
varying vec2 distortion_uv;
varying vec3 eye_position;
varying float fog_factor;

// Metres of water per repeat of the wave textures, and how fast the two
// layers drift (texture repeats per second).
const float WAVE_SCALE = 1.0 / 16.0;
const vec2 WAVE_DRIFT = vec2(0.011, 0.007);
const vec2 DISTORTION_DRIFT = vec2(-0.006, 0.013);

void main()
{
    gl_Position = ftransform();
    reflection_coord = proj_tex_mat * gl_Vertex;
    vec2 uv = gl_Vertex.xz * WAVE_SCALE;
    wave_uv = uv + WAVE_DRIFT * elapsed_time;
    distortion_uv = uv * 0.7 + DISTORTION_DRIFT * elapsed_time;
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    eye_position = eye.xyz;
    fog_factor = exp(-fog_beta * max(length(eye.xyz) - fog_offset, 0.0));
}
