/*
 * Moves a triangle mesh between its binary record and memory, and bakes scale and placement into
 * its geometry. Reading and writing must handle the fields in the same order, because the record's
 * flags alone tell which optional fields follow. On loading, the scale is applied while the record
 * is read, and the rotation and translation follow in a separate transform call.
 */
#include "ovm/Mesh.h"

#include <sstream>

#include "Assert.h"
#include "Exception.h"
#include "Matrix.h"
#include "ovm/StreamFormat.h"
#include "serializer/Serializer.h"

namespace ovm
{

void Mesh::write(serializer::Serializer& s) const
{
    s.writeU16(flags_);
    s.writeString(name_);
    stream::writeList(s, vertex_data_, stream::writeVector);
    stream::writeList(s, normal_data_, stream::writeVector);
    stream::writeList(s, tangent_data_, stream::writeVector);
    stream::writeList(s, bitangent_data_, stream::writeVector);
    s.writeU32(std::uint32_t(tex_data_.size()));
    for (const std::vector<Vector2d>& set : tex_data_)
        stream::writeList(s, set, stream::writeVector2d);
    stream::writeList(s, index_data_, stream::writeU16);
    s.writeString(texture_name_);
    // The flag decides, not the name: a light-map name without its flag is left out of the record,
    // and a set flag writes the name even when it is empty.
    if (flags_ & OVF_LIGHT_MAP)
        s.writeString(light_map_name_);
    if (flags_ & OVF_EMISSIVE_MAP)
        s.writeString(emissive_map_name_);
    if (flags_ & OVF_BUMP_MAP)
    {
        s.writeFloat(parallax_strength_);
        s.writeFloat(bump_bias_);
    }
    // One channel is enough, since reading copies the value to red, green and blue. A coloured
    // specular set in memory therefore comes back grey.
    s.writeFloat(material_.specular_.r_);
    s.writeU32(material_.hardness_);
}

void Mesh::read(serializer::Serializer& s, const Vector& scale)
{
    flags_ = s.readU16();
    name_ = s.readString();
    stream::readList(s, vertex_data_, stream::readVector);
    stream::readList(s, normal_data_, stream::readVector);
    stream::readList(s, tangent_data_, stream::readVector);
    stream::readList(s, bitangent_data_, stream::readVector);
    tex_data_.clear();
    const std::uint32_t sets =
        stream::readCount(s, stream::MAX_TEX_COORD_SETS, "getFrom(Serializer & s, std::vector<T> & v)");
    tex_data_.resize(sets);
    for (std::vector<Vector2d>& set : tex_data_)
        stream::readList(s, set, stream::readVector2d);
    stream::readList(s, index_data_, stream::readU16);

    // A light-mapped mesh needs exactly two texture-coordinate sets, and the indices come in
    // threes, one triple per triangle.
    OMBREL_ASSERT(!(flags_ & OVF_LIGHT_MAP) || tex_data_.size() == 2);
    OMBREL_ASSERT(index_data_.size() % 3 == 0);
    OMBREL_ASSERT(vertex_data_.size() != 0);
    OMBREL_ASSERT(index_data_.size() != 0);
    // Unlike the checks above, an index past the vertex list would make every
    // user of the mesh read out of bounds, so the model is refused.
    for (std::size_t i = 0; i < index_data_.size(); ++i)
        if (index_data_[i] >= vertex_data_.size())
            throw Exception("Mesh \"")
                << name_ << "\" in " << s.getFileName() << ": index " << index_data_[i] << " at position "
                << i << " is beyond its " << vertex_data_.size() << " vertices.";

    texture_name_ = s.readString();
    // Resetting the optional fields first keeps a reused mesh from holding values of its previous
    // record when the new flags leave them out.
    light_map_name_.clear();
    emissive_map_name_.clear();
    parallax_strength_ = bump_bias_ = 0.0f;
    if (flags_ & OVF_LIGHT_MAP)
        light_map_name_ = s.readString();
    if (flags_ & OVF_EMISSIVE_MAP)
        emissive_map_name_ = s.readString();
    if (flags_ & OVF_BUMP_MAP)
    {
        parallax_strength_ = stream::readFloat(s, "a parallax strength");
        bump_bias_ = stream::readFloat(s, "a bump bias");
    }
    const float specularity = stream::readFloat(s, "a specularity");
    material_.specular_ = Color(specularity, specularity, specularity, 1.0f);
    material_.hardness_ = s.readU32();

    // The node's scale is baked into the geometry so the node keeps a pure
    // rotation; normals take the inverse scale and are made unit length again.
    for (Vector& v : vertex_data_)
        v = Vector(v.x_ * scale.x_, v.y_ * scale.y_, v.z_ * scale.z_);
    // With scale (2, 1, 1) the normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0) and is then normalised,
    // which keeps it perpendicular to the stretched surface. The division needs a scale without
    // zeros; the node's transform check refuses zero-length axes beforehand.
    for (Vector& n : normal_data_)
    {
        n = Vector(n.x_ / scale.x_, n.y_ / scale.y_, n.z_ / scale.z_);
        n.safeNormalize();
    }
}

// Normals keep their unit length only when m is a rotation, so the scale has to be split off
// before this call.
void Mesh::transform(const Matrix& m)
{
    for (Vector& v : vertex_data_)
        v = m.transformPoint(v);
    for (Vector& n : normal_data_)
        n = m.transformVector(n);
}

// Flags outside flagMask do not reach the key: flags 0x0021 with mask 0x000F contribute 1, the
// same as flags 0x0001.
std::string Mesh::getStateKey(std::uint16_t flagMask, std::uint16_t extra) const
{
    std::ostringstream key;
    key << name_ << texture_name_ << light_map_name_ << emissive_map_name_ << unsigned(flags_ & flagMask)
        << unsigned(extra) << parallax_strength_ << bump_bias_;
    return key.str();
}

} // namespace ovm
