// The scene's one directional light (light 0, set up by the scene manager)
// with the material's specular highlight; eye-space vectors.
uniform float specularity;
uniform float hardness;

vec3 sceneLight(vec3 normal, vec3 to_eye)
{
    vec3 to_light = normalize(gl_LightSource[0].position.xyz);
    float diffuse = max(dot(normal, to_light), 0.0);
    vec3 reflected = reflect(-to_light, normal);
    float specular = diffuse > 0.0 ? specularity * pow(max(dot(reflected, to_eye), 0.0), max(hardness, 1.0)) : 0.0;
    return gl_LightSource[0].ambient.rgb + gl_LightSource[0].diffuse.rgb * diffuse + vec3(specular);
}
