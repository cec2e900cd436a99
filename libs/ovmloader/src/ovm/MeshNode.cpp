/*
 * Loads a mesh node by reading each mesh with the node's scale, moving it by the node's transform
 * and then making the node neutral. The order matters: the meshes need the local transform before
 * it is reset, and the children need the inverse of the absolute transform after it has changed.
 */
#include "ovm/MeshNode.h"

#include "Exception.h"
#include "Log.h"
#include "ovm/NodeVisitor.h"
#include "ovm/StreamFormat.h"
#include "serializer/Serializer.h"

namespace ovm
{

void MeshNode::read(serializer::Serializer& s, const Matrix* parentInverse)
{
    readName(s);
    s_log << Log::debugClass('r') << "Importing mesh " << name_ << ".\n";
    const Vector scale = readPropertiesAndTransform(s, parentInverse);

    meshes_.clear();
    std::uint32_t count;
    try
    {
        count = stream::readCount(s, stream::MAX_MESHES, "getFrom(Serializer & s, std::vector<T> & v)");
    }
    catch (Exception& e)
    {
        e.addHistory("MeshNode::load(" + name_ + ")");
        throw;
    }
    for (std::uint32_t i = 0; i < count; ++i)
    {
        auto mesh = std::make_unique<Mesh>();
        mesh->read(s, scale);
        mesh->transform(transform_);
        meshes_.push_back(std::move(mesh));
    }

    // The geometry now sits where the node's transform put it; the node itself
    // becomes neutral, and its absolute transform becomes its parent's.
    Matrix inverseTransform;
    // The absolute transform is parent times local, so multiplying by the inverse local one leaves
    // the parent's. With unrotated axes, a node at x = 13 absolute and x = 3 local ends at x = 10.
    transform_.getOrthoInverse(inverseTransform);
    Matrix parentAbsolute;
    absolute_transform_.multiply(parentAbsolute, inverseTransform);
    absolute_transform_ = parentAbsolute;
    transform_.loadIdentity();

    Matrix inverse;
    absolute_transform_.getInverse(inverse);
    readChildren(s, &inverse);
}

void MeshNode::write(serializer::Serializer& s) const
{
    writeCommon(s, NT_MESH);
    s.writeU32(std::uint32_t(meshes_.size()));
    for (const std::unique_ptr<Mesh>& mesh : meshes_)
        mesh->write(s);
    writeChildren(s);
}

void MeshNode::accept(NodeVisitor& visitor) { visitor.apply(*this); }

} // namespace ovm
