// The beaconstrike territory wall. u runs along the wall in texture tiles
// and slides with the uniform tex_scroll, which follows the simulation time;
// v is 1 at the top edge and 0 on the ground. The vertex colour's alpha
// fades the ends of a wall that begins or ends under an arc.
uniform float tex_scroll;

varying vec2 wall_uv;
varying vec4 wall_colour;

void main()
{
    gl_Position = ftransform();
    wall_uv = vec2(gl_MultiTexCoord0.x + tex_scroll, gl_MultiTexCoord0.y);
    wall_colour = gl_Color;
}
