#pragma once

#include <osg/Node>

// The two node-mask values of the client's scene. A hidden node keeps a
// non-zero mask so that visitors with a full traversal mask still reach it;
// the main camera's cull mask (0x11) leaves it out.
constexpr osg::Node::NodeMask NODE_MASK_VISIBLE = 0x1;
constexpr osg::Node::NodeMask NODE_MASK_INVISIBLE = 0x10000000;
