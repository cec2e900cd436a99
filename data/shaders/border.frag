// See border.vert. The texture is on unit 0; it carries the team's colour
// and fades toward the wall's top by itself.
uniform sampler2D border_texture;

varying vec2 wall_uv;
varying vec4 wall_colour;

void main()
{
    gl_FragColor = texture2D(border_texture, wall_uv) * wall_colour;
}
