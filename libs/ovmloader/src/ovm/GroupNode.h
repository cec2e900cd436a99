#pragma once

#include "ovm/Node.h"

namespace ovm
{

// A node that only carries a transform for its children.
class GroupNode : public Node
{
public:
    void read(serializer::Serializer& s, const Matrix* parentInverse) override;
    void write(serializer::Serializer& s) const override;
    void accept(NodeVisitor& visitor) override;
};

} // namespace ovm
