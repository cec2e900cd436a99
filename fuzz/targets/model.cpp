// Model files ".ovm": a whole tree loaded, then walked as the renderer walks
// it, every mesh's arrays looked at; a tree that loads is saved, and what
// was saved must load again.

#include <memory>

#include "Exception.h"
#include "FuzzSupport.h"
#include "Matrix.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"
#include "ovm/Mesh.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"
#include "ovm/NodeVisitor.h"
#include "Vector2d.h"

namespace
{

const std::string& path()
{
    static const std::string file = fuzz::prepare() + "fuzz.ovm";
    return file;
}

// Apart from path(), so that saving a tree leaves the input file as it was.
const std::string& savedPath()
{
    static const std::string file = fuzz::prepare() + "saved.ovm";
    return file;
}

// Touches what a renderer reads of each node, so that the sanitizers see any
// array that does not hold what its counts claim.
class Walker : public ovm::NodeVisitor
{
public:
    void apply(ovm::EffectNode& node) override { touch(node); }
    void apply(ovm::GroupNode& node) override { touch(node); }
    // Index values are only summed, not used to look up vertices, so this walk does not notice an
    // index beyond the vertex array.
    void apply(ovm::MeshNode& node) override
    {
        touch(node);
        for (const auto& mesh : node.getMeshes())
        {
            for (std::uint32_t index : mesh->getIndexData())
                sum_ += float(index);
            for (const Vector& v : mesh->getVertexData())
                sum_ += v.x_;
            for (const auto& set : mesh->getTexCoordData())
                sum_ += float(set.size());
            sum_ += float(mesh->getTextureName().size());
        }
    }
    void apply(ovm::Node& node) override { touch(node); }
    // The walker keeps nothing per level of the tree, so there is nothing to undo on the way up.
    void leave() override {}
    // Gives the reads a use; no one looks at the total.
    float sum_ = 0.0f;

private:
    void touch(ovm::Node& node)
    {
        sum_ += node.getTransform().m_[12] + float(node.getName().size());
        for (const auto& line : node.getProperties())
            sum_ += float(line.size());
    }
};

// Builds a named node at a position and hands it to the parent, which owns it from then on. The
// transform is set while the node has no parent yet. The returned pointer is only borrowed, for
// filling the node in afterwards.
template<class T>
T* addNode(ovm::Node& parent, const std::string& name, const Vector& at)
{
    auto node = std::make_unique<T>();
    node->setName(name);
    Matrix transform;
    transform.setTranslation(at);
    node->setAbsoluteTransform(transform);
    return static_cast<T*>(parent.addChild(std::move(node)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    try
    {
        std::unique_ptr<ovm::Node> root = ovm::Node::loadFromFile(path());
        Walker walker;
        root->traverse(walker);
        root->saveToFile(savedPath());
    }
    catch (Exception&)
    {
        // Most inputs may end here, as refusing a bad file is a correct result. An exception from
        // the walk or the save ends here too, so the reload below runs only after a complete save
        // and does not pick up a file left by an earlier input.
        return 0;
    }
    // The result is kept in a flag and checked outside the try block, so that the catch below only
    // ever deals with the load.
    bool reloaded = false;
    try
    {
        // The tree is dropped at once: what counts is that it loads, not that it equals the first
        // one.
        ovm::Node::loadFromFile(savedPath());
        reloaded = true;
    }
    catch (Exception&)
    {}
    fuzz::check(reloaded);
    return 0;
}

namespace fuzz
{

// Gives four files: one for each of the three flag sets, then one with an unusual placement.
std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    // No maps at all, then light and bump map, then emissive map with lighting, so that the parts
    // which depend on a flag occur both present and absent.
    for (std::uint16_t flags : {std::uint16_t(0), std::uint16_t(ovm::OVF_LIGHT_MAP | ovm::OVF_BUMP_MAP),
                                std::uint16_t(ovm::OVF_EMISSIVE_MAP | ovm::OVF_LIGHTING)})
    {
        ovm::Node root;
        root.setFlags(ovm::OVM_CAST_SHADOW);
        root.setLodClass("tree");
        auto* group = addNode<ovm::GroupNode>(root, "group", Vector(1, 2, 3));
        group->getProperties() = {{"a", "b"}, {"c"}};
        addNode<ovm::EffectNode>(root, "smoke", Vector(0, 5, 0));
        auto* meshes = addNode<ovm::MeshNode>(*group, "meshes", Vector(0, 1, 0));
        auto mesh = std::make_unique<ovm::Mesh>();
        mesh->setFlags(flags);
        mesh->setName("hull");
        mesh->getVertexData() = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
        mesh->getNormalData() = {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)};
        mesh->getTangentData() = {Vector(1, 0, 0)};
        mesh->getBiTangentData() = {Vector(0, 1, 0)};
        // The second set of coordinates goes with the light map. Each set gets three entries, one
        // for each vertex.
        mesh->getTexCoordData().resize((flags & ovm::OVF_LIGHT_MAP) ? 2 : 1);
        for (auto& set : mesh->getTexCoordData())
            set = {Vector2d(0, 0), Vector2d(1, 0), Vector2d(0, 1)};
        mesh->getIndexData() = {0, 1, 2};
        mesh->setTextureName("hull");
        mesh->setLightMapName((flags & ovm::OVF_LIGHT_MAP) ? "light" : "");
        mesh->setEmissiveMapName((flags & ovm::OVF_EMISSIVE_MAP) ? "glow" : "");
        if (flags & ovm::OVF_BUMP_MAP)
            mesh->setBumpValues(0.04f, 0.5f);
        meshes->getMeshes().push_back(std::move(mesh));
        // All seeds go through the same file, so each is read back before the next one overwrites
        // it.
        root.saveToFile(path());
        out.push_back(readFile(path()));
    }
    // A placement whose last column is not 0, 0, 0, 1: inverted as a
    // placement it gave non-finite numbers, which the saved file then held
    // and its next load refused.
    ovm::Node root;
    Matrix projective;
    projective.setTranslation(Vector(0, 5000, 0));
    // Finite in itself, but large enough to overflow in a product: times the translation of 5000
    // it is 8.3e38, beyond the largest float of about 3.4e38.
    projective.m_[7] = 1.66e35f;
    auto* mesh_node = addNode<ovm::MeshNode>(root, "mesh", Vector(0, 0, 0));
    // Replaces the plain transform that addNode has set, this time with the node already in the
    // tree.
    mesh_node->setAbsoluteTransform(projective);
    auto mesh = std::make_unique<ovm::Mesh>();
    mesh->getVertexData() = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
    mesh->getTexCoordData().resize(1);
    mesh->getTexCoordData()[0] = {Vector2d(0, 0), Vector2d(1, 0), Vector2d(0, 1)};
    mesh->getIndexData() = {0, 1, 2};
    mesh->setTextureName("hull");
    mesh_node->getMeshes().push_back(std::move(mesh));
    root.saveToFile(path());
    out.push_back(readFile(path()));
    return out;
}

} // namespace fuzz
