/*
 * Loads, saves and walks a model tree. Loading starts with a plain root node that checks the file
 * header; from there each child is created from its type tag and reads its own record, and nodes
 * that can have children repeat the step. Stored transforms are absolute, so a parent hands down
 * the inverse of its own to let the children work out their local ones. Writing mirrors this: the
 * tag goes out with the common fields, while on reading the parent consumes it before the child's
 * read begins.
 */
#include "ovm/Node.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Tokenizer.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"
#include "ovm/NodeVisitor.h"
#include "ovm/StreamFormat.h"
#include "serializer/Serializer.h"

namespace ovm
{

namespace
{
// How far a stored placement's last column may stray from 0, 0, 0, 1: the
// rounding of the programs that write models, nothing more.
constexpr float AFFINE_TOLERANCE = 1e-4f;

// Pads to eight upper-case digits, so 26 gives 0000001A.
std::string hex8(std::uint32_t value)
{
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

// The part after the last "/" without its last four characters (the
// extension): data/models/tank.ovm gives tank.
std::string nameFromPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Names of four characters or fewer become empty; without the test the unsigned subtraction
    // would wrap to a huge size.
    name.resize(name.size() > 4 ? name.size() - 4 : 0);
    return name;
}

// A parameter that is not set counts as false, so instancing stays on by default.
bool instancingDisabled()
{
    try
    {
        return *GlobalParameters::instance().get<bool>("dev.disable_instancing");
    }
    catch (const ParamNotFoundException&)
    {
        return false;
    }
}
} // namespace

Node::~Node() = default;

std::unique_ptr<Node> Node::loadFromFile(const std::string& path)
{
    try
    {
        serializer::Serializer s(path, serializer::SOF_READ);
        auto root = std::make_unique<Node>();
        // The root's record holds no name, so it is taken from the path.
        root->name_ = nameFromPath(path);
        root->read(s, nullptr);
        return root;
    }
    catch (Exception& e)
    {
        e.addHistory("Node::loadFromFile(" + path + ")");
        throw;
    }
}

void Node::saveToFile(const std::string& path) const
{
    serializer::Serializer s(path, serializer::SOF_WRITE + serializer::SOF_COMPRESSED);
    write(s);
    s.finishWriting();
}

void Node::write(serializer::Serializer& s) const
{
    s.writeU32(OVM_MAGIC);
    s.writeU32(OVM_VERSION);
    s.writeU16(flags_);
    s.writeString(lod_class_);
    writeChildren(s);
}

void Node::read(serializer::Serializer& s, const Matrix* /*parentInverse*/)
{
    const std::uint32_t magic = s.readU32();
    version_ = s.readU32();
    if (magic != OVM_MAGIC)
        throw Exception("Ovm magic header doesn't match. Got ")
            << hex8(magic) << ", expected " << hex8(OVM_MAGIC) << "\n";
    flags_ = s.readU16();
    lod_class_ = s.readString();
    // The flag is cleared in the loaded node itself, so a model saved afterwards is written
    // without it too.
    if (instancingDisabled())
        flags_ &= std::uint16_t(~OVM_INSTANCED);
    // The root has no transform of its own; the null inverse makes its children use their absolute
    // transforms as local ones.
    readChildren(s, nullptr);
}

void Node::accept(NodeVisitor& visitor) { visitor.apply(*this); }

// Goes depth first, a parent before its children in stored order. leave follows each node's whole
// subtree, so a visitor can keep a stack: a root with one child gives apply, apply, leave, leave.
void Node::traverse(NodeVisitor& visitor)
{
    accept(visitor);
    for (const std::unique_ptr<Node>& child : children_)
        child->traverse(visitor);
    visitor.leave();
}

// Takes ownership. The returned pointer survives later additions, because a growing list moves the
// owning pointers and not the nodes.
Node* Node::addChild(std::unique_ptr<Node> child)
{
    children_.push_back(std::move(child));
    return children_.back().get();
}

void Node::writeChildren(serializer::Serializer& s) const
{
    s.writeU32(std::uint32_t(children_.size()));
    for (const std::unique_ptr<Node>& child : children_)
        child->write(s);
}

void Node::readChildren(serializer::Serializer& s, const Matrix* parentInverse)
{
    const std::uint32_t count = stream::readCount(s, stream::MAX_CHILDREN, "Node::readChildren");
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint32_t type = s.readU32();
        std::unique_ptr<Node> child;
        switch (type)
        {
        case NT_MESH:
            child = std::make_unique<MeshNode>();
            break;
        case NT_GROUP:
            child = std::make_unique<GroupNode>();
            break;
        case NT_EFFECT:
            child = std::make_unique<EffectNode>();
            break;
        default:
            throw Exception("Bad Node Type: ") << hex8(type);
        }
        // The depth must be set before the child reads itself, since its own children count on
        // from it. The limit bounds the recursion, however deeply a file nests its nodes.
        child->depth_ = depth_ + 1;
        if (child->depth_ > stream::MAX_DEPTH)
            throw Exception("Model nodes in ")
                << s.getFileName() << " are nested deeper than " << stream::MAX_DEPTH << " levels.";
        child->read(s, parentInverse);
        children_.push_back(std::move(child));
    }
}

void Node::writeCommon(serializer::Serializer& s, NodeType type) const
{
    s.writeU32(type);
    s.writeString(name_);
    s.writeString(joinProperties(properties_));
    // After a load this matrix has unit axes, so the stored scale is not written again; a mesh
    // node's vertices already contain it.
    stream::writeMatrix(s, absolute_transform_);
}

void Node::readName(serializer::Serializer& s) { name_ = s.readString(); }

// Splits the stored matrix into unit axes, kept in the absolute transform, and the axis lengths,
// returned as the scale for the caller to apply or drop. Call it after readName: the record has
// that order, and the error messages use the name.
Vector Node::readPropertiesAndTransform(serializer::Serializer& s, const Matrix* parentInverse)
{
    properties_ = parseProperties(s.readString());
    const Matrix m = stream::readMatrix(s);
    // The nodes' transforms are placements: inverting one as such (see
    // Matrix::getOrthoInverse) turns a projective last column into numbers
    // that the next load of the saved model refuses.
    const float lastColumn[4] = {m.m_[3], m.m_[7], m.m_[11], m.m_[15]};
    // The comparison is negated so that a NaN, which fails every ordered comparison, is refused as
    // well.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(lastColumn[i] - (i == 3 ? 1.0f : 0.0f)) <= AFFINE_TOLERANCE))
            throw Exception("Node \"")
                << name_ << "\" in " << s.getFileName()
                << " has a transform that is not affine (its last column is not 0, 0, 0, 1).";

    Vector axes[3] = {m.getX(), m.getY(), m.getZ()};
    float scale[3];
    // An x axis of (0, 3, 0) gives scale 3 and the unit axis (0, 1, 0). A zero axis is left
    // undivided for the check below, whose triple product is 1 or -1 for perpendicular unit axes
    // and 0 when they lie in one plane.
    for (int i = 0; i < 3; ++i)
    {
        scale[i] = axes[i].length();
        if (scale[i] > 0.0f)
            axes[i] /= scale[i];
    }
    // Splitting the scale off divides by each axis length, and the children are
    // placed through the inverse of the result: a zero or flat axis set would
    // turn the whole subtree into non-finite numbers.
    if (!(scale[0] > 0.0f && scale[1] > 0.0f && scale[2] > 0.0f) ||
        !(std::fabs(dot(axes[0], cross(axes[1], axes[2]))) > 1e-6f))
        throw Exception("Node \"")
            << name_ << "\" in " << s.getFileName()
            << " has a degenerate transform (an axis of zero length or parallel axes).";

    absolute_transform_ = m;
    absolute_transform_.setX(axes[0]);
    absolute_transform_.setY(axes[1]);
    absolute_transform_.setZ(axes[2]);
    // Local is parent inverse times absolute: with unrotated axes, a parent at x = 5 and a child
    // at x = 7 give a local x of 2.
    if (parentInverse)
        parentInverse->multiply(transform_, absolute_transform_);
    else
        transform_ = absolute_transform_;
    return Vector(scale[0], scale[1], scale[2]);
}

// Semicolons separate groups and commas the items within one: "a,b;c" becomes {a, b} and {c}.
// Groups without items are dropped.
Node::Properties Node::parseProperties(const std::string& text)
{
    Properties properties;
    Tokenizer groups(text, ';');
    while (!groups.isEmpty())
    {
        Tokenizer items(groups.getNextToken(), ',');
        std::vector<std::string> group;
        while (!items.isEmpty())
            group.push_back(items.getNextToken());
        if (!group.empty())
            properties.push_back(std::move(group));
    }
    return properties;
}

// Reverses parseProperties, turning {a, b} and {c} into "a,b;c". Separators are not escaped, so an
// item that contains one is split when read back.
std::string Node::joinProperties(const Properties& properties)
{
    std::string text;
    for (std::size_t g = 0; g < properties.size(); ++g)
    {
        if (g > 0)
            text += ';';
        for (std::size_t i = 0; i < properties[g].size(); ++i)
        {
            if (i > 0)
                text += ',';
            text += properties[g][i];
        }
    }
    return text;
}

} // namespace ovm
