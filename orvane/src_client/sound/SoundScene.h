#pragma once

namespace osg
{
class Group;
class Node;
} // namespace osg

// What the sound code needs of the scene: the group that one-shot sounds hang
// below, and the removal list through which a finished sound node leaves the
// scene. The scene manager implements it and hands itself to the sound manager;
// the sound code owns nothing of it.
class SoundScene
{
public:
    virtual ~SoundScene() = default;

    // The scene root; null while there is no scene.
    virtual osg::Group* getRootNode() = 0;
    // Queues the node for removal from the scene at the start of the next
    // rendered frame. A null node is ignored.
    virtual void nodeListPushBack(osg::Node* node) = 0;
};
