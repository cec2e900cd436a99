#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Color.h"
#include "Vector.h"
#include "Vector2d.h"

class Matrix;
namespace serializer
{
class Serializer;
}

namespace ovm
{

// Mesh flags.
enum MeshFlags : std::uint16_t
{
    OVF_LIGHTING = 0x0001,    // lit by the scene lights
    OVF_TWO_SIDED = 0x0002,   // no back-face culling
    OVF_ALPHA_TEST = 0x0004,  // the base texture's alpha is tested
    OVF_TRANSPARENT = 0x0008, // alpha-blended, depth-sorted, no depth writes
    OVF_PP_LIGHTING = 0x0010, // per-pixel lighting
    OVF_LIGHT_MAP = 0x0020,   // two texture-coordinate sets and a light-map name
    OVF_BUMP_MAP = 0x0040,    // tangents are meaningful, two bump values present
    OVF_EMISSIVE_MAP = 0x0080 // an emissive-map name is present
};

// Specular colour (r = g = b = the specularity stored in the file, a = 1) and
// specular exponent.
struct Material
{
    Color specular_ = Color(0.0f, 0.0f, 0.0f, 1.0f);
    std::uint32_t hardness_ = 0;
};

// One triangle mesh of a mesh node, with its textures and material. Owned by
// its MeshNode. After loading, the node's scale and transform are baked into
// the vertices and normals.
class Mesh
{
public:
    Mesh() = default;
    virtual ~Mesh() = default;

    // Reads one mesh record and bakes the scale (sx, sy, sz) into it. Throws
    // Exception for an index beyond the vertex list, a non-finite value or a
    // list longer than a model may hold; the four shape checks of a mesh are
    // only reported through the assertion handler.
    void read(serializer::Serializer& s, const Vector& scale);
    void write(serializer::Serializer& s) const;

    std::uint16_t getFlags() const { return flags_; }
    const std::string& getName() const { return name_; }
    const std::vector<Vector>& getVertexData() const { return vertex_data_; }
    const std::vector<Vector>& getNormalData() const { return normal_data_; }
    const std::vector<Vector>& getTangentData() const { return tangent_data_; }
    const std::vector<Vector>& getBiTangentData() const { return bitangent_data_; }
    const std::vector<std::vector<Vector2d>>& getTexCoordData() const { return tex_data_; }
    const std::vector<std::uint16_t>& getIndexData() const { return index_data_; }
    const std::string& getTextureName() const { return texture_name_; }
    const std::string& getLightMapName() const { return light_map_name_; }
    const std::string& getEmissiveMapName() const { return emissive_map_name_; }
    float getParallaxStrength() const { return parallax_strength_; }
    float getBumpBias() const { return bump_bias_; }
    const Material& getMaterial() const { return material_; }

    // For building meshes in memory (the data tools, tests).
    void setFlags(std::uint16_t flags) { flags_ = flags; }
    void setName(const std::string& name) { name_ = name; }
    std::vector<Vector>& getVertexData() { return vertex_data_; }
    std::vector<Vector>& getNormalData() { return normal_data_; }
    std::vector<Vector>& getTangentData() { return tangent_data_; }
    std::vector<Vector>& getBiTangentData() { return bitangent_data_; }
    std::vector<std::vector<Vector2d>>& getTexCoordData() { return tex_data_; }
    std::vector<std::uint16_t>& getIndexData() { return index_data_; }
    void setTextureName(const std::string& name) { texture_name_ = name; }
    void setLightMapName(const std::string& name) { light_map_name_ = name; }
    void setEmissiveMapName(const std::string& name) { emissive_map_name_ = name; }
    void setBumpValues(float parallaxStrength, float bumpBias)
    {
        parallax_strength_ = parallaxStrength;
        bump_bias_ = bumpBias;
    }
    void setMaterial(const Material& material) { material_ = material; }

    // The key under which the rendering side lets meshes share one render
    // state: names, the masked flags, extra and the two bump values.
    std::string getStateKey(std::uint16_t flagMask, std::uint16_t extra) const;

    // Bakes a node transform: points with translation, normals by the rotation
    // part only (not renormalised).
    void transform(const Matrix& m);

private:
    std::uint16_t flags_ = 0;
    std::string name_;
    std::vector<Vector> vertex_data_;
    std::vector<Vector> normal_data_;
    std::vector<Vector> tangent_data_;
    std::vector<Vector> bitangent_data_;
    std::vector<std::vector<Vector2d>> tex_data_;
    std::vector<std::uint16_t> index_data_;
    std::string texture_name_;
    std::string light_map_name_;
    std::string emissive_map_name_;
    float parallax_strength_ = 0.0f;
    float bump_bias_ = 0.0f;
    Material material_;
};

} // namespace ovm
