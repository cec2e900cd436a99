#pragma once

namespace ovm
{

class EffectNode;
class GroupNode;
class MeshNode;
class Node;

// Walks a loaded model tree through Node::traverse: one apply per node, for the
// node's own class, then leave once its children are done. The rendering side
// converts models into scene-graph nodes this way. Visitors own no nodes.
class NodeVisitor
{
public:
    virtual ~NodeVisitor() = default;
    virtual void apply(EffectNode& node) = 0;
    virtual void apply(GroupNode& node) = 0;
    virtual void apply(MeshNode& node) = 0;
    // The root of a model, a plain Node.
    virtual void apply(Node& node) = 0;
    virtual void leave() = 0;
};

} // namespace ovm
