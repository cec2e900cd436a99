/*
 * Reads a node's name, properties and transform, drops the returned scale, and writes them back
 * without a child list.
 */
#include "ovm/EffectNode.h"

#include "ovm/NodeVisitor.h"

namespace ovm
{

void EffectNode::read(serializer::Serializer& s, const Matrix* parentInverse)
{
    readName(s);
    readPropertiesAndTransform(s, parentInverse);
}

void EffectNode::write(serializer::Serializer& s) const { writeCommon(s, NT_EFFECT); }

void EffectNode::accept(NodeVisitor& visitor) { visitor.apply(*this); }

} // namespace ovm
