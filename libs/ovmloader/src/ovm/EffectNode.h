#pragma once

#include "ovm/Node.h"

namespace ovm
{

// Marks where a named effect is spawned: the name is the effect's, the
// transform's translation the position and its negated z axis the direction.
// Has no children in the file.
class EffectNode : public Node
{
public:
    void read(serializer::Serializer& s, const Matrix* parentInverse) override;
    void write(serializer::Serializer& s) const override;
    void accept(NodeVisitor& visitor) override;
};

} // namespace ovm
