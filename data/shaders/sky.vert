// The sky dome, centred on the camera (the dome's node follows it). Its
// depth is pinned inside the view volume, so that no near or far plane ever
// cuts the dome whatever its size; the node's depth range then puts it on
// the far plane, behind everything drawn before it.
varying vec2 sky_uv;
varying float elevation;

void main()
{
    gl_Position = ftransform();
    gl_Position.z = 0.0;
    sky_uv = gl_MultiTexCoord0.st;
    elevation = normalize(gl_Vertex.xyz).y;
}
