#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Matrix.h"

namespace serializer
{
class Serializer;
}

namespace ovm
{

class NodeVisitor;

// Model flags, stored once per file.
enum ModelFlags : std::uint16_t
{
    OVM_CAST_SHADOW = 0x0001,
    OVM_RECEIVE_SHADOW = 0x0002,
    OVM_INSTANCED = 0x0004
};

constexpr std::uint32_t OVM_MAGIC = 0xABCAFE07;
// Version 1 files have the same layout and are read alike.
constexpr std::uint32_t OVM_VERSION = 2;

// Node type codes in the file.
enum NodeType : std::uint32_t
{
    NT_MESH = 0,
    NT_GROUP = 1,
    NT_EFFECT = 2
};

// One node of a model tree (".ovm" files). The root of a loaded model is a
// plain Node named after its file; below it group, mesh and effect nodes.
// Every node owns its children; deleting the root deletes the whole tree. A
// node's transform is relative to its parent; the file stores model-space
// transforms, which reading turns into relative ones.
class Node
{
public:
    using Properties = std::vector<std::vector<std::string>>;
    using Children = std::vector<std::unique_ptr<Node>>;

    Node() = default;
    virtual ~Node();

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Reads a whole model. Every Exception gets the context
    // "Node::loadFromFile(<path>)"; nothing of a partly read tree survives.
    static std::unique_ptr<Node> loadFromFile(const std::string& path);
    // Writes the tree untagged and gz-compressed.
    void saveToFile(const std::string& path) const;

    // Reads this node's part of the stream; parentInverse is the inverse of
    // the parent's absolute transform, null for the root and top-level nodes.
    virtual void read(serializer::Serializer& s, const Matrix* parentInverse);
    virtual void write(serializer::Serializer& s) const;
    // Calls the visitor's apply for this node's own class.
    virtual void accept(NodeVisitor& visitor);

    // accept on this node, traverse on each child in order, then leave.
    void traverse(NodeVisitor& visitor);

    const std::string& getName() const { return name_; }
    // Relative to the parent: what a scene graph puts above the node.
    const Matrix& getTransform() const { return transform_; }
    // In model space, without scale.
    const Matrix& getAbsoluteTransform() const { return absolute_transform_; }
    const Properties& getProperties() const { return properties_; }
    const Children& getChildren() const { return children_; }
    std::size_t getNumChildren() const { return children_.size(); }
    // Root only.
    const std::string& getLodClass() const { return lod_class_; }
    std::uint16_t getFlags() const { return flags_; }
    // The version the file was read with.
    std::uint32_t getVersion() const { return version_; }

    // For building trees in memory (the data tools, tests). The absolute
    // transform is the model-space transform that write stores.
    void setName(const std::string& name) { name_ = name; }
    void setAbsoluteTransform(const Matrix& m) { absolute_transform_ = m; }
    Properties& getProperties() { return properties_; }
    Node* addChild(std::unique_ptr<Node> child);
    void setLodClass(const std::string& lodClass) { lod_class_ = lodClass; }
    void setFlags(std::uint16_t flags) { flags_ = flags; }

    // The property text: groups separated by ";", items by ",". Blank items
    // and groups are skipped; the text ends at its first line break.
    static Properties parseProperties(const std::string& text);
    // Items joined with ",", groups with ";", no blanks, no trailing separator.
    static std::string joinProperties(const Properties& properties);

protected:
    // Name, then properties and transform; the split lets a mesh node log
    // between the two.
    void readName(serializer::Serializer& s);
    // Reads the property text and the stored matrix, sets both transforms and
    // returns the scale that was split off the matrix's axes.
    Vector readPropertiesAndTransform(serializer::Serializer& s, const Matrix* parentInverse);
    void writeCommon(serializer::Serializer& s, NodeType type) const;
    void readChildren(serializer::Serializer& s, const Matrix* parentInverse);
    void writeChildren(serializer::Serializer& s) const;

    std::string name_;
    Matrix transform_;
    Matrix absolute_transform_;
    Properties properties_;
    Children children_;
    std::string lod_class_;
    std::uint16_t flags_ = 0;
    std::uint32_t version_ = OVM_VERSION;
    // Depth below the root, checked while reading children.
    unsigned depth_ = 0;
};

} // namespace ovm
