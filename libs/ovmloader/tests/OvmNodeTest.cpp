/*
 * Checks the model loader from two sides: trees built in memory are saved and loaded again, and
 * files put together value by value are loaded to see how unusual or broken input is taken.
 * ModelFileWriter does not go through the nodes' own write methods, so a mistake made alike in
 * reading and writing still shows. Many expected values follow from one rule: the file stores
 * model-space matrices, while a loaded node holds a transform relative to its parent, with the
 * scale split off.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InTemporaryFolder.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Matrix.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"
#include "ovm/Node.h"
#include "ovm/NodeVisitor.h"
#include "serializer/Serializer.h"

using namespace ovm;

namespace
{

Matrix translation(float x, float y, float z)
{
    Matrix m;
    m.setTranslation(Vector(x, y, z));
    return m;
}

Matrix scaling(float sx, float sy, float sz)
{
    Matrix m;
    m.scale(sx, sy, sz);
    return m;
}

// Compares with an absolute tolerance, for values that have been through matrix arithmetic or a
// square root and may differ in the last digits.
void expectVectorNear(const Vector& expected, const Vector& actual, float eps = 1e-5f)
{
    EXPECT_NEAR(expected.x_, actual.x_, eps);
    EXPECT_NEAR(expected.y_, actual.y_, eps);
    EXPECT_NEAR(expected.z_, actual.z_, eps);
}

// Compares all sixteen entries, the last column included, and names the entry that differs.
void expectMatrixNear(const Matrix& expected, const Matrix& actual, float eps = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m_[i], actual.m_[i], eps) << "entry " << i;
}

// Writes model files value by value (untagged, uncompressed) so that a test
// controls every byte, malformed ones included.
class ModelFileWriter
{
public:
    // The file stays open as long as the writer lives. Tests use it as a temporary or as a local
    // of a lambda, so it is destroyed, and its serializer with it, before the file is loaded.
    explicit ModelFileWriter(const std::string& path, unsigned flags = serializer::SOF_WRITE)
        : s_(path, flags)
    {}

    // Writes the file's opening fields in the order the loader expects. The child count is taken
    // as given and not compared with the nodes that follow, which lets a test announce 60000
    // children and write none.
    ModelFileWriter& header(std::uint32_t children, std::uint32_t version = OVM_VERSION,
                            std::uint16_t flags = 0, std::uint32_t magic = OVM_MAGIC)
    {
        s_.writeU32(magic);
        s_.writeU32(version);
        s_.writeU16(flags);
        s_.writeString("lod");
        s_.writeU32(children);
        return *this;
    }

    // Writes the part that node types have in common. The caller adds the rest: a group needs its
    // child count, a mesh node its mesh count, the meshes and then its child count, and an effect
    // nothing. Leaving one out shifts the meaning of all later values.
    ModelFileWriter& node(std::uint32_t type, const std::string& name, const Matrix& m = Matrix(),
                          const std::string& properties = "")
    {
        s_.writeU32(type);
        s_.writeString(name);
        s_.writeString(properties);
        for (float f : m.m_)
            s_.writeFloat(f);
        return *this;
    }

    ModelFileWriter& u16(std::uint16_t v)
    {
        s_.writeU16(v);
        return *this;
    }

    ModelFileWriter& u32(std::uint32_t v)
    {
        s_.writeU32(v);
        return *this;
    }

    // One triangle mesh record; the extra strings follow the flags.
    ModelFileWriter& mesh(std::uint16_t flags, const std::vector<Vector>& vertices,
                          const std::vector<std::uint16_t>& indices, std::uint32_t texSets = 1,
                          const std::vector<Vector>& normals = {})
    {
        // The order of these writes is the record layout: flags, name, four vector lists, texture
        // coordinate sets, indices, texture names, optional fields, specularity and hardness.
        // Nothing here checks that lists fit each other, so tests can write meshes that break the
        // rules.
        s_.writeU16(flags);
        s_.writeString("m");
        vectors(vertices);
        vectors(normals);
        // Empty tangent and bitangent lists still need their count of 0, or the reader would take
        // the next value for it.
        vectors({});
        vectors({});
        s_.writeU32(texSets);
        // A set is written as a bare count of 0, so the number of sets can vary without any
        // coordinates to supply.
        for (std::uint32_t i = 0; i < texSets; ++i)
            s_.writeU32(0);
        s_.writeU32(std::uint32_t(indices.size()));
        for (std::uint16_t i : indices)
            s_.writeU16(i);
        s_.writeString("base");
        // The optional fields carry no marker of their own. The flag bits alone tell the reader
        // whether they are there, so they must be written in this order and under the same bits.
        if (flags & OVF_LIGHT_MAP)
            s_.writeString("light");
        if (flags & OVF_EMISSIVE_MAP)
            s_.writeString("glow");
        if (flags & OVF_BUMP_MAP)
        {
            s_.writeFloat(0.5f);
            s_.writeFloat(0.25f);
        }
        // One float stands for the specular colour; it reads back as equal red, green and blue
        // with alpha 1.
        s_.writeFloat(0.75f);
        s_.writeU32(32);
        return *this;
    }

    ModelFileWriter& vectors(const std::vector<Vector>& list)
    {
        // A u32 count and then three floats per vector, the layout that stream::readList and
        // readVector take apart.
        s_.writeU32(std::uint32_t(list.size()));
        for (const Vector& v : list)
        {
            s_.writeFloat(v.x_);
            s_.writeFloat(v.y_);
            s_.writeFloat(v.z_);
        }
        return *this;
    }

private:
    serializer::Serializer s_;
};

// One valid triangle. Vertex 1 lies on the x axis and vertex 2 on the y axis, so a scale or shift
// along one axis can be read off directly.
const std::vector<Vector> TRIANGLE = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};

class OvmNodeTest : public InTemporaryFolder
{};

// Builds a mesh whose content depends on its flags, so that every field the
// flags switch on or off is visible after a round trip.
std::unique_ptr<Mesh> meshWithFlags(std::uint16_t flags)
{
    // The flag value goes into the names, the first vertex, a texture coordinate and the hardness,
    // so two meshes swapped in the file would not compare equal.
    auto mesh = std::make_unique<Mesh>();
    mesh->setFlags(flags);
    mesh->setName("mesh" + std::to_string(flags));
    mesh->getVertexData() = {Vector(0, 0, float(flags)), Vector(1, 0, 0), Vector(0, 1, 0)};
    mesh->getNormalData() = {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)};
    mesh->getTangentData() = {Vector(1, 0, 0)};
    mesh->getBiTangentData() = {Vector(0, 1, 0)};
    // The loader checks that a light-mapped mesh has two coordinate sets; one set would set off
    // that check on loading.
    mesh->getTexCoordData().resize((flags & OVF_LIGHT_MAP) ? 2 : 1);
    for (auto& set : mesh->getTexCoordData())
        set = {Vector2d(0, 0), Vector2d(1, 0), Vector2d(0, float(flags) / 512.0f)};
    // Dividing by 512 is exact in a float, as for flags 256, which gives 0.5, so the coordinates
    // can be compared without a tolerance.
    mesh->getIndexData() = {0, 1, 2};
    mesh->setTextureName("tex" + std::to_string(flags));
    // Names and bump values are filled in under their bit alone. The file has no place for them
    // otherwise, and a value set without its bit could not come back.
    mesh->setLightMapName((flags & OVF_LIGHT_MAP) ? "light" : "");
    mesh->setEmissiveMapName((flags & OVF_EMISSIVE_MAP) ? "glow" : "");
    if (flags & OVF_BUMP_MAP)
        mesh->setBumpValues(0.04f, 0.5f);
    Material material;
    // Red, green and blue must be equal because the file keeps a single specularity value.
    material.specular_ = Color(0.25f, 0.25f, 0.25f, 1.0f);
    material.hardness_ = flags;
    mesh->setMaterial(material);
    return mesh;
}

// Hands a new node to its parent and returns a plain pointer for further setup. The parent owns
// the node, so the pointer is good for as long as the tree is.
template<class T>
T* addNode(Node& parent, const std::string& name, const Matrix& modelSpace = Matrix())
{
    auto node = std::make_unique<T>();
    node->setName(name);
    // Sets the model-space transform, the one that write stores. The relative transform is left
    // alone here and gets its value when the saved file is loaded.
    node->setAbsoluteTransform(modelSpace);
    return static_cast<T*>(parent.addChild(std::move(node)));
}

} // namespace

TEST_F(OvmNodeTest, RoundTripKeepsTreeAndEveryMeshFlagCombination)
{
    // The root is given no name, yet the loaded one must be called "model", after the file.
    Node root;
    root.setFlags(OVM_CAST_SHADOW | OVM_INSTANCED);
    root.setLodClass("tree");
    auto* group = addNode<GroupNode>(root, "group", translation(1, 2, 3));
    group->getProperties() = {{"a", "b"}, {"c"}};
    addNode<GroupNode>(*group, "inner", translation(4, 2, 3));
    // The effect stands between two siblings: it has no child count, so a
    // reader that expects one would misread the mesh node after it.
    addNode<EffectNode>(root, "smoke", translation(0, 5, 0));
    auto* meshNode = addNode<MeshNode>(root, "meshes");
    // Every combination of the eight known bits, and one unknown bit.
    for (unsigned flags = 0; flags <= 0xFF; ++flags)
        meshNode->getMeshes().push_back(meshWithFlags(std::uint16_t(flags)));
    // Bit 0x0100 has no meaning to the format but must survive the round trip like the known ones.
    meshNode->getMeshes().push_back(meshWithFlags(0x0100));

    root.saveToFile("model.ovm");
    const std::unique_ptr<Node> loaded = Node::loadFromFile("model.ovm");

    EXPECT_EQ("model", loaded->getName());
    EXPECT_EQ(OVM_VERSION, loaded->getVersion());
    EXPECT_EQ(OVM_CAST_SHADOW | OVM_INSTANCED, loaded->getFlags());
    EXPECT_EQ("tree", loaded->getLodClass());
    ASSERT_EQ(3u, loaded->getNumChildren());

    const auto* g = dynamic_cast<const GroupNode*>(loaded->getChildren()[0].get());
    ASSERT_NE(nullptr, g);
    EXPECT_EQ("group", g->getName());
    EXPECT_EQ((Node::Properties{{"a", "b"}, {"c"}}), g->getProperties());
    ASSERT_EQ(1u, g->getNumChildren());
    // "inner" stands at (4, 2, 3) in model space and its parent at (1, 2, 3), so its relative
    // translation is (3, 0, 0).
    expectMatrixNear(translation(3, 0, 0), g->getChildren()[0]->getTransform());

    const auto* e = dynamic_cast<const EffectNode*>(loaded->getChildren()[1].get());
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("smoke", e->getName());
    expectMatrixNear(translation(0, 5, 0), e->getTransform());

    const auto* m = dynamic_cast<const MeshNode*>(loaded->getChildren()[2].get());
    ASSERT_NE(nullptr, m);
    // 256 combinations of the eight known bits plus the one mesh with the unknown bit.
    ASSERT_EQ(257u, m->getMeshes().size());
    for (std::size_t i = 0; i < m->getMeshes().size(); ++i)
    {
        // Meshes are paired by index, so their order must be kept as well. The mesh node has the
        // identity transform, so the data is expected back exactly, with no tolerance.
        const Mesh& expected = *meshNode->getMeshes()[i];
        const Mesh& actual = *m->getMeshes()[i];
        SCOPED_TRACE("flags " + std::to_string(expected.getFlags()));
        EXPECT_EQ(expected.getFlags(), actual.getFlags());
        EXPECT_EQ(expected.getName(), actual.getName());
        EXPECT_EQ(expected.getVertexData(), actual.getVertexData());
        EXPECT_EQ(expected.getNormalData(), actual.getNormalData());
        EXPECT_EQ(expected.getTangentData(), actual.getTangentData());
        EXPECT_EQ(expected.getBiTangentData(), actual.getBiTangentData());
        EXPECT_EQ(expected.getTexCoordData(), actual.getTexCoordData());
        EXPECT_EQ(expected.getIndexData(), actual.getIndexData());
        EXPECT_EQ(expected.getTextureName(), actual.getTextureName());
        EXPECT_EQ(expected.getLightMapName(), actual.getLightMapName());
        EXPECT_EQ(expected.getEmissiveMapName(), actual.getEmissiveMapName());
        EXPECT_EQ(expected.getParallaxStrength(), actual.getParallaxStrength());
        EXPECT_EQ(expected.getBumpBias(), actual.getBumpBias());
        EXPECT_EQ(expected.getMaterial().specular_, actual.getMaterial().specular_);
        EXPECT_EQ(expected.getMaterial().hardness_, actual.getMaterial().hardness_);
    }
}

TEST_F(OvmNodeTest, LoadedTreeWrittenAgainReadsBackToTheSameGeometry)
{
    // The mesh node has a different scale on each axis, so a scale that is lost, swapped or
    // applied twice changes the vertices.
    ModelFileWriter("scaled.ovm")
        .header(1)
        .node(NT_GROUP, "g", translation(1, 0, 0))
        .u32(1)
        .node(NT_MESH, "m", scaling(2, 3, 4))
        .u32(1)
        .mesh(OVF_LIGHTING, TRIANGLE, {0, 1, 2}, 1, {Vector(0, 0, 1), Vector(1, 0, 0), Vector(0, 1, 0)})
        .u32(0);
    const std::unique_ptr<Node> first = Node::loadFromFile("scaled.ovm");
    // Loading has moved the scale into the vertices. If the saved matrix still held it, the second
    // load would scale them again.
    first->saveToFile("again.ovm");
    const std::unique_ptr<Node> second = Node::loadFromFile("again.ovm");

    // The child of the child is the mesh node; the casts rely on the node types written above.
    const auto& m1 = static_cast<const MeshNode&>(*first->getChildren()[0]->getChildren()[0]);
    const auto& m2 = static_cast<const MeshNode&>(*second->getChildren()[0]->getChildren()[0]);
    for (std::size_t i = 0; i < 3; ++i)
    {
        expectVectorNear(m1.getMeshes()[0]->getVertexData()[i], m2.getMeshes()[0]->getVertexData()[i]);
        expectVectorNear(m1.getMeshes()[0]->getNormalData()[i], m2.getMeshes()[0]->getNormalData()[i]);
    }
    expectMatrixNear(m1.getTransform(), m2.getTransform());
    expectMatrixNear(first->getChildren()[0]->getTransform(), second->getChildren()[0]->getTransform());
}

TEST_F(OvmNodeTest, VersionOneFileReadsLikeVersionTwo)
{
    // The two files differ in nothing but the version field, so a difference in the loaded trees
    // would come from how the loader treats it.
    for (std::uint32_t version : {1u, 2u})
    {
        const std::string path = "v" + std::to_string(version) + ".ovm";
        ModelFileWriter(path)
            .header(1, version, 0x0003)
            .node(NT_MESH, "m", translation(0, 1, 0))
            .u32(1)
            .mesh(0, TRIANGLE, {0, 1, 2})
            .u32(0);
    }
    const std::unique_ptr<Node> v1 = Node::loadFromFile("v1.ovm");
    const std::unique_ptr<Node> v2 = Node::loadFromFile("v2.ovm");
    EXPECT_EQ(1u, v1->getVersion());
    EXPECT_EQ(2u, v2->getVersion());
    EXPECT_EQ(v2->getFlags(), v1->getFlags());
    EXPECT_EQ(v2->getLodClass(), v1->getLodClass());
    const auto& m1 = static_cast<const MeshNode&>(*v1->getChildren()[0]);
    const auto& m2 = static_cast<const MeshNode&>(*v2->getChildren()[0]);
    EXPECT_EQ(m2.getMeshes()[0]->getVertexData(), m1.getMeshes()[0]->getVertexData());

    // Stored again, a version 1 model becomes version 2.
    v1->saveToFile("v1-again.ovm");
    // Saving writes the current version and not the one the tree was read with, which stays at 1
    // in v1.
    EXPECT_EQ(2u, Node::loadFromFile("v1-again.ovm")->getVersion());
}

// loadFromFile is given a path and no form, so it has to find out for itself whether a file is
// tagged, compressed, both or neither.
TEST_F(OvmNodeTest, TaggedAndCompressedFilesReadAlike)
{
    const unsigned forms[] = {serializer::SOF_WRITE, serializer::SOF_WRITE + serializer::SOF_TAGGED,
                              serializer::SOF_WRITE + serializer::SOF_COMPRESSED,
                              serializer::SOF_WRITE + serializer::SOF_TAGGED + serializer::SOF_COMPRESSED};
    for (unsigned flags : forms)
    {
        SCOPED_TRACE(flags);
        // The same path is written anew for each form. The light map bit comes with two coordinate
        // sets so that the mesh passes the loader's checks, and together with the bump bit it
        // brings optional fields into each form.
        ModelFileWriter("form.ovm", flags)
            .header(2)
            .node(NT_EFFECT, "fx", translation(0, 1, 0), "a,b")
            .node(NT_MESH, "m", translation(1, 0, 0))
            .u32(1)
            .mesh(OVF_LIGHT_MAP | OVF_BUMP_MAP, TRIANGLE, {0, 1, 2}, 2)
            .u32(0);
        const std::unique_ptr<Node> root = Node::loadFromFile("form.ovm");
        ASSERT_EQ(2u, root->getNumChildren());
        EXPECT_EQ((Node::Properties{{"a", "b"}}), root->getChildren()[0]->getProperties());
        const Mesh& mesh = *static_cast<const MeshNode&>(*root->getChildren()[1]).getMeshes()[0];
        EXPECT_EQ("light", mesh.getLightMapName());
        EXPECT_EQ(0.5f, mesh.getParallaxStrength());
        EXPECT_EQ(0.25f, mesh.getBumpBias());
        // Vertex 1 is (1, 0, 0) in the file; the node's translation of (1, 0, 0) is added to it.
        EXPECT_EQ(Vector(2, 0, 0), mesh.getVertexData()[1]);
    }
}

TEST_F(OvmNodeTest, GroupTranslationsAddUpToRelativeTransforms)
{
    // Both translations are in model space, so "inner" is stored at 3 although it lies 2 beyond
    // "outer": 3 - 1 = 2.
    ModelFileWriter("groups.ovm")
        .header(1)
        .node(NT_GROUP, "outer", translation(1, 0, 0))
        .u32(1)
        .node(NT_GROUP, "inner", translation(3, 0, 0))
        .u32(0);
    const std::unique_ptr<Node> root = Node::loadFromFile("groups.ovm");
    const Node& outer = *root->getChildren()[0];
    expectMatrixNear(translation(1, 0, 0), outer.getTransform());
    expectMatrixNear(translation(2, 0, 0), outer.getChildren()[0]->getTransform());
    expectMatrixNear(translation(3, 0, 0), outer.getChildren()[0]->getAbsoluteTransform());
}

TEST_F(OvmNodeTest, ScaledGroupKeepsOnlyItsRotationAndPlacement)
{
    // A group has no vertices that could take up the scale, so 2 on each axis is dropped and the
    // identity remains.
    ModelFileWriter("group.ovm").header(1).node(NT_GROUP, "g", scaling(2, 2, 2)).u32(0);
    const std::unique_ptr<Node> root = Node::loadFromFile("group.ovm");
    expectMatrixNear(Matrix(), root->getChildren()[0]->getTransform());
}

TEST_F(OvmNodeTest, ScaledMeshNodeBakesScaleIntoVerticesAndRenormalisedNormals)
{
    // Makes (s, s, 0) unit length, since 0.5 + 0.5 = 1. It slants between the scaled and an
    // unscaled axis, so its direction must change.
    const float s = std::sqrt(0.5f);
    ModelFileWriter("mesh.ovm")
        .header(1)
        .node(NT_MESH, "m", scaling(2, 1, 1))
        .u32(1)
        .mesh(0, TRIANGLE, {0, 1, 2}, 1, {Vector(s, s, 0), Vector(0, 0, 1), Vector(1, 0, 0)})
        .u32(0);
    const std::unique_ptr<Node> root = Node::loadFromFile("mesh.ovm");
    const auto& node = static_cast<const MeshNode&>(*root->getChildren()[0]);
    const Mesh& mesh = *node.getMeshes()[0];
    // The scale doubles x, so vertex 1 moves to (2, 0, 0), while vertex 2 on the y axis stays
    // where it is.
    expectVectorNear(Vector(2, 0, 0), mesh.getVertexData()[1]);
    expectVectorNear(Vector(0, 1, 0), mesh.getVertexData()[2]);
    // The normal takes the inverse scale and is unit length again.
    const Vector expected = Vector(0.5f, 1.0f, 0.0f) / std::sqrt(1.25f);
    // Dividing by the scale (2, 1, 1) turns (s, s, 0) into (s/2, s, 0), which has the direction of
    // (0.5, 1, 0) and that vector's length is the root of 1.25. A normal along x keeps its
    // direction and must just return to length 1.
    expectVectorNear(expected, mesh.getNormalData()[0]);
    expectVectorNear(Vector(1, 0, 0), mesh.getNormalData()[2]);
    expectMatrixNear(Matrix(), node.getTransform());
}

TEST_F(OvmNodeTest, TopLevelMeshNodeIsNeutralAndItsChildrenIgnoreIt)
{
    // The child is written at x = 3 under a mesh node at x = 1. Were the mesh node's stored matrix
    // used as its parent transform, the child would come out at 2.
    ModelFileWriter("mesh.ovm")
        .header(1)
        .node(NT_MESH, "m", translation(1, 0, 0))
        .u32(1)
        .mesh(0, TRIANGLE, {0, 1, 2})
        .u32(1)
        .node(NT_GROUP, "child", translation(3, 0, 0))
        .u32(0);
    const std::unique_ptr<Node> root = Node::loadFromFile("mesh.ovm");
    const auto& node = static_cast<const MeshNode&>(*root->getChildren()[0]);
    // The translation has gone into the vertices: x = 0 becomes 1 and x = 1 becomes 2. The node
    // itself keeps the identity, so a scene graph does not move the mesh a second time.
    expectVectorNear(Vector(1, 0, 0), node.getMeshes()[0]->getVertexData()[0]);
    expectVectorNear(Vector(2, 0, 0), node.getMeshes()[0]->getVertexData()[1]);
    expectMatrixNear(Matrix(), node.getTransform());
    expectMatrixNear(Matrix(), node.getAbsoluteTransform());
    expectMatrixNear(translation(3, 0, 0), node.getChildren()[0]->getTransform());
}

TEST_F(OvmNodeTest, EmissiveNameDependsOnItsOwnBitOnly)
{
    // A mesh with an unknown bit carries no emissive string; the reader would
    // otherwise take the specularity for a string length and fail.
    ModelFileWriter("flags.ovm")
        .header(1)
        .node(NT_MESH, "m")
        .u32(2)
        .mesh(0x0100, TRIANGLE, {0, 1, 2})
        .mesh(OVF_EMISSIVE_MAP, TRIANGLE, {0, 1, 2})
        .u32(0);
    // The meshes stand one behind the other, so correct values in the second also show that the
    // first was read to its exact end.
    const std::unique_ptr<Node> root = Node::loadFromFile("flags.ovm");
    const auto& meshes = static_cast<const MeshNode&>(*root->getChildren()[0]).getMeshes();
    EXPECT_EQ("", meshes[0]->getEmissiveMapName());
    EXPECT_EQ("glow", meshes[1]->getEmissiveMapName());
    EXPECT_EQ(Color(0.75f, 0.75f, 0.75f, 1.0f), meshes[1]->getMaterial().specular_);
    EXPECT_EQ(32u, meshes[1]->getMaterial().hardness_);
}

TEST_F(OvmNodeTest, ShapeChecksAreReportedAndTheMeshIsKept)
{
    struct Case
    {
        const char* message;
        std::uint16_t flags;
        std::vector<Vector> vertices;
        std::vector<std::uint16_t> indices;
    };
    // These faults in a mesh are reported but do not end the load: one coordinate set where a
    // light map needs two, four indices where triangles need a multiple of three, no vertices, and
    // no indices. The message is the text of the failed check, so rewording a check in the loader
    // means changing it here too.
    const Case cases[] = {
        {"\"!(flags_ & OVF_LIGHT_MAP) || tex_data_.size() == 2\"", OVF_LIGHT_MAP, TRIANGLE, {0, 1, 2}},
        {"\"index_data_.size() % 3 == 0\"", 0, TRIANGLE, {0, 1, 2, 0}},
        {"\"vertex_data_.size() != 0\"", 0, {}, {}},
        {"\"index_data_.size() != 0\"", 0, TRIANGLE, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ModelFileWriter("checks.ovm")
            .header(1)
            .node(NT_MESH, "m")
            .u32(1)
            .mesh(c.flags, c.vertices, c.indices)
            .u32(0);
        // Capturing must be ended before it can start again for the next case. The load between
        // the two calls sits in EXPECT_NO_THROW, so an exception cannot skip the end.
        testing::internal::CaptureStdout();
        std::unique_ptr<Node> root;
        EXPECT_NO_THROW(root = Node::loadFromFile("checks.ovm"));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, output.find(std::string("Assertion failed: ") + c.message)) << output;
        // Stops the test before the root is used, in case the load did throw.
        ASSERT_TRUE(root);
        EXPECT_EQ(1u, static_cast<const MeshNode&>(*root->getChildren()[0]).getMeshes().size());
    }
}

TEST_F(OvmNodeTest, TraverseVisitsDepthFirstAndLeavesEveryNode)
{
    // Writes down the calls in order. Which apply runs depends on the node's accept, so the words
    // "group", "mesh", "effect" and "root" show that each class picked its own overload.
    struct Recorder : NodeVisitor
    {
        void apply(EffectNode& n) override { calls.push_back("effect " + n.getName()); }
        void apply(GroupNode& n) override { calls.push_back("group " + n.getName()); }
        void apply(MeshNode& n) override { calls.push_back("mesh " + n.getName()); }
        void apply(Node& n) override { calls.push_back("root " + n.getName()); }
        void leave() override { calls.push_back("leave"); }
        std::vector<std::string> calls;
    };
    Node root;
    root.setName("r");
    auto* a = addNode<GroupNode>(root, "A");
    addNode<MeshNode>(*a, "A1");
    addNode<EffectNode>(root, "B");
    Recorder recorder;
    root.traverse(recorder);
    // Four nodes give four leave calls. The two in a row after A1 close A1 and then A, before B is
    // visited; the last one closes the root, so applies and leaves nest like brackets.
    EXPECT_EQ((std::vector<std::string>{"root r", "group A", "mesh A1", "leave", "leave", "effect B", "leave",
                                        "leave"}),
              recorder.calls);
}

TEST(OvmProperties, ParseAndJoin)
{
    struct Case
    {
        const char* text;
        Node::Properties parsed;
        const char* joined;
    };
    // In the first row blanks around items go, the empty group between the two semicolons vanishes
    // and the trailing semicolon adds none. The blank inside "x y" stays. In the last row
    // everything behind the line break is dropped.
    const Case cases[] = {
        {" a , b ;; c;", {{"a", "b"}, {"c"}}, "a,b;c"},
        {"", {}, ""},
        {" ; , ;", {}, ""},
        {"x y,z", {{"x y", "z"}}, "x y,z"},
        {"a;b\nc;d", {{"a"}, {"b"}}, "a;b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.parsed, Node::parseProperties(c.text));
        // Joins the expected groups and not the parser's result, so a fault in parsing does not
        // also show up as one in joining.
        EXPECT_EQ(c.joined, Node::joinProperties(c.parsed));
    }
}

TEST_F(OvmNodeTest, RootIsNamedAfterTheFile)
{
    // The empty file brings the models folder into being; the writer then opens the same path and
    // puts a model without children there.
    writeText("models/crate.ovm", "");
    ModelFileWriter("models/crate.ovm").header(0);
    ModelFileWriter("crate.ovm").header(0);
    // Both the folder and the extension are dropped from the name.
    EXPECT_EQ("crate", Node::loadFromFile("models/crate.ovm")->getName());
    EXPECT_EQ("crate", Node::loadFromFile("crate.ovm")->getName());
}

TEST_F(OvmNodeTest, DisableInstancingClearsOnlyTheInstancedFlag)
{
    ModelFileWriter("flags.ovm").header(0, OVM_VERSION, 0x0007);
    // Without the setting the flags stay as stored.
    EXPECT_EQ(0x0007, Node::loadFromFile("flags.ovm")->getFlags());
    // The setting is looked up during loading, so it affects the next load while the file stays
    // unchanged: 0x0007 without the instanced bit 0x0004 is 0x0003.
    GlobalParameters::instance().set<bool>("dev.disable_instancing", true);
    EXPECT_EQ(0x0003, Node::loadFromFile("flags.ovm")->getFlags());
    // The parameters are one instance for the whole process, so true must not be left behind for
    // later tests. Loading once more shows that an explicit false acts like a setting that is
    // absent.
    GlobalParameters::instance().set<bool>("dev.disable_instancing", false);
    EXPECT_EQ(0x0007, Node::loadFromFile("flags.ovm")->getFlags());
}

TEST_F(OvmNodeTest, StateKeyJoinsNamesMaskedFlagsAndBumpValues)
{
    // The four flags add up to 0xE1, which is 225, the number meshWithFlags puts into both names.
    auto mesh = meshWithFlags(OVF_LIGHT_MAP | OVF_EMISSIVE_MAP | OVF_BUMP_MAP | OVF_LIGHTING);
    // The mask 0x0F leaves 1 of 0xE1, and the second argument 7 follows it, then the bump values
    // 0.04 and 0.5. The key ends in "170.040.5", with no separators between the parts. The names
    // still say 225 because masking does not touch them.
    EXPECT_EQ("mesh225tex225lightglow" + std::to_string(0xE1 & 0x0F) + "70.040.5",
              mesh->getStateKey(0x0F, 7));
}

// Every malformed file must end in an Exception that names what was wrong,
// with the loader's context in front, and never in a crash or a huge
// allocation.
TEST_F(OvmNodeTest, CorruptFilesGiveClearExceptions)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> write;
        const char* expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Each entry writes a file that goes wrong at one place and gives a piece of the message that
    // place must produce. The rest of the file is kept valid up to there, so that an earlier check
    // does not answer in its stead.
    const Case cases[] = {
        {"wrong magic", [](const std::string& p) { ModelFileWriter(p).header(0, 2, 0, 0x12345678); },
         "Ovm magic header doesn't match. Got 12345678, expected ABCAFE07\n"},
        {"unknown node type",
         [](const std::string& p) { ModelFileWriter(p).header(2).node(NT_GROUP, "g").u32(0).u32(3); },
         "Bad Node Type: 00000003"},
        {"truncated in a node",
         [](const std::string& p) { ModelFileWriter(p).header(1).u32(NT_GROUP).u32(100); },
         "Couldn't read from file"},
        {"child count beyond the file", [](const std::string& p) { ModelFileWriter(p).header(60000); },
         "Couldn't read from file"},
        {"vertex count beyond the file",
         [](const std::string& p) {
             // The zeros are the mesh flags and the length of an empty name. 3000000 vertices are
             // below the list limit of 4194304, so the count passes and reading the elements has
             // to hit the end of the file.
             ModelFileWriter(p).header(1).node(NT_MESH, "m").u32(1).u16(0).u32(0).u32(3000000);
         },
         "Couldn't read from file"},
        {"vertex count beyond any model",
         [](const std::string& p) {
             // This count is above the list limit, so it is refused before any element is read,
             // and the error carries the list reader's context.
             ModelFileWriter(p).header(1).node(NT_MESH, "m").u32(1).u16(0).u32(0).u32(0xFFFFFFF0u);
         },
         "getFrom(Serializer & s, std::vector<T> & v)"},
        {"mesh count beyond any model",
         [](const std::string& p) { ModelFileWriter(p).header(1).node(NT_MESH, "big").u32(0xFFFFFFFFu); },
         "MeshNode::load(big)"},
        {"index past the vertices",
         [](const std::string& p) {
             // Three vertices allow the indices 0 to 2, so the 3 at the last position is the first
             // value out of range.
             ModelFileWriter(p).header(1).node(NT_MESH, "m").u32(1).mesh(0, TRIANGLE, {0, 1, 3}).u32(0);
         },
         "index 3 at position 2 is beyond its 3 vertices"},
        {"axis of zero length",
         [](const std::string& p) {
             // The y axis has length 0, so it cannot be brought to unit length when the scale is
             // split off.
             ModelFileWriter(p).header(1).node(NT_GROUP, "flat", scaling(1, 0, 1)).u32(0);
         },
         "Node \"flat\""},
        {"parallel axes",
         [](const std::string& p) {
             // The y axis becomes a copy of the x axis. Both have unit length, so looking at
             // lengths alone would not find that the matrix has no inverse.
             Matrix m;
             m.setY(Vector(1, 0, 0));
             ModelFileWriter(p).header(1).node(NT_EFFECT, "e", m);
         },
         "degenerate transform"},
        {"projective axis",
         [](const std::string& p) {
             // Entry 7 belongs to the last column, which is 0, 0, 0, 1 in an affine matrix. The
             // value is huge but finite, so the check on single floats lets it pass and the matrix
             // check must catch it.
             Matrix m;
             m.m_[7] = 1.66e35f;
             ModelFileWriter(p).header(1).node(NT_MESH, "mesh", m).u32(1).mesh(0, TRIANGLE, {0, 1, 2}).u32(0);
         },
         "Node \"mesh\" in bad.ovm has a transform that is not affine"},
        {"weighted placement",
         [](const std::string& p) {
             // The last entry must be 1; 2 would divide the placement by two. The axes are intact.
             Matrix m = translation(1, 2, 3);
             m.m_[15] = 2.0f;
             ModelFileWriter(p).header(1).node(NT_GROUP, "g", m).u32(0);
         },
         "Node \"g\" in bad.ovm has a transform that is not affine"},
        {"non-finite matrix",
         [inf](const std::string& p) {
             // Infinity is refused while the sixteen floats are being read, before the matrix as a
             // whole is examined.
             ModelFileWriter(p).header(1).node(NT_GROUP, "g", translation(inf, 0, 0)).u32(0);
         },
         "Non-finite value in a transform"},
        {"non-finite vertex",
         [inf](const std::string& p) {
             // The indices 0, 0, 0 are valid for the single vertex, so the infinite coordinate is
             // the one thing wrong.
             ModelFileWriter(p)
                 .header(1)
                 .node(NT_MESH, "m")
                 .u32(1)
                 .mesh(0, {Vector(0, inf, 0)}, {0, 0, 0})
                 .u32(0);
         },
         "Non-finite value in a vector"},
        {"nesting deeper than any model",
         [](const std::string& p) {
             // Each group announces one child, and 1000 levels are well past the limit of 128. The
             // depth check has to stop the descent before the file runs out, or the message would
             // be about reading.
             ModelFileWriter w(p);
             w.header(1);
             for (int i = 0; i < 1000; ++i)
                 w.node(NT_GROUP, "g").u32(1);
         },
         "nested deeper than"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = "bad.ovm";
        c.write(path);
        try
        {
            // An exception of another type, such as a failed allocation, is not caught below and
            // fails the test.
            Node::loadFromFile(path);
            ADD_FAILURE() << "no exception";
        }
        catch (const Exception& e)
        {
            const std::string message = e.getMessage();
            // Position 0 means that the loader's context is the outermost one; contexts added
            // deeper down follow behind it.
            EXPECT_EQ(0u, message.find("Node::loadFromFile(bad.ovm)" + Exception::separator())) << message;
            EXPECT_NE(std::string::npos, message.find(c.expected)) << message;
        }
    }
}

TEST_F(OvmNodeTest, MissingFileNamesThePath)
{
    try
    {
        Node::loadFromFile("nowhere/missing.ovm");
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        // The path is looked for twice: in the loader's context and in the cause reported by the
        // failed open.
        EXPECT_NE(std::string::npos, e.getMessage().find("Node::loadFromFile(nowhere/missing.ovm)"));
        EXPECT_NE(std::string::npos, e.getMessage().find("Failed to open file nowhere/missing.ovm"));
    }
}

// The last column of a placement written by a program that rounds is taken.
TEST_F(OvmNodeTest, PlacementWithARoundedLastColumnLoads)
{
    // Entry 3 is off from 0, and entry 15 from 1, by a millionth. That must count as rounding,
    // whereas the weight of 2 among the corrupt files is refused.
    Matrix m = translation(1, 2, 3);
    m.m_[3] = 1e-6f;
    m.m_[15] = 1.0f - 1e-6f;
    ModelFileWriter("rounded.ovm").header(1).node(NT_GROUP, "g", m).u32(0);
    const std::unique_ptr<Node> root = Node::loadFromFile("rounded.ovm");
    // Ends the test if the group is missing, since the next line takes the first child.
    ASSERT_EQ(root->getChildren().size(), 1u);
    expectVectorNear(Vector(1, 2, 3), root->getChildren()[0]->getTransform().getTranslation());
}
