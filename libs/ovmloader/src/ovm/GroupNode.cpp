#include "ovm/GroupNode.h"

#include "ovm/NodeVisitor.h"

namespace ovm
{

void GroupNode::read(serializer::Serializer& s, const Matrix* parentInverse)
{
    readName(s);
    readPropertiesAndTransform(s, parentInverse);
    // The stored scale is dropped: a group only places its children.
    Matrix inverse;
    absolute_transform_.getInverse(inverse);
    readChildren(s, &inverse);
}

void GroupNode::write(serializer::Serializer& s) const
{
    writeCommon(s, NT_GROUP);
    writeChildren(s);
}

void GroupNode::accept(NodeVisitor& visitor) { visitor.apply(*this); }

} // namespace ovm
