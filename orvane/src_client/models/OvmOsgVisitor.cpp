/*
 * Converts a loaded model tree into an OSG subgraph in one walk. The root overload of apply must
 * run first: it makes the root transform and keeps the model's name and masked flags for the later
 * steps. Every apply pushes one entry on cur_node_, the parent for that node's children or null
 * where none can hang, and leave() pops it. Mesh nodes go through convertMesh, which fills the
 * geometry, sets material state and user data and, with shaders on, the program. The masks chosen
 * in the constructor decide which model features reach these steps.
 */
#include "models/OvmOsgVisitor.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>

#include "Assert.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "scene/GeometryUserData.h"
#include "scene/NodeUserData.h"
#include "scene/OsgConversions.h"
#include "scene/RootNodeUserData.h"
#include "scene/SceneManager.h"
#include "ovm/EffectNode.h"
#include "ovm/GroupNode.h"
#include "ovm/MeshNode.h"

namespace
{

// A function-local static is built on first use, so the factory can be installed even during
// static initialisation elsewhere. It starts empty, which the effect overload of apply tests for.
OvmOsgVisitor::EffectFactory& effectFactory()
{
    static OvmOsgVisitor::EffectFactory factory;
    return factory;
}

osg::Vec3 toVec3(const Vector& v) { return osg::Vec3(v.x_, v.y_, v.z_); }

// One entry per vertex (or per normal): a model file whose lists disagree
// would have the driver read past the end of the shorter array.
template<class Out, class In, class Convert>
osg::ref_ptr<Out> perVertex(const std::vector<In>& source, std::size_t count, const std::string& what,
                            const std::string& model, Convert convert)
{
    if (source.size() != count)
        s_log << Log::error << "Model " << model << ": a mesh has " << source.size() << " " << what << " for "
              << count << " vertices; the missing ones are zero.\n";
    osg::ref_ptr<Out> out = new Out;
    out->reserve(count);
    // The result has exactly count entries. With 4 vertices and 3 source entries the fourth is a
    // zero vector; with 5 source entries the fifth is dropped.
    for (std::size_t i = 0; i < count; ++i)
        out->push_back(i < source.size() ? convert(source[i]) : typename Out::ElementDataType());
    return out;
}

} // namespace

void OvmOsgVisitor::setEffectFactory(EffectFactory factory) { effectFactory() = std::move(factory); }

const OvmOsgVisitor::EffectFactory& OvmOsgVisitor::getEffectFactory() { return effectFactory(); }

OvmOsgVisitor::OvmOsgVisitor()
{
    // Quality 2 and above keeps all mesh flags, 1 loses only OVF_BUMP_MAP, and 0 also loses
    // OVF_PP_LIGHTING and OVF_EMISSIVE_MAP and turns the shader programs off.
    const unsigned quality = *GlobalParameters::instance().get<unsigned>("client.graphics.shader_quality");
    if (quality < 2)
        mesh_flag_mask_ &= static_cast<std::uint16_t>(~ovm::OVF_BUMP_MAP);
    if (quality == 0)
        mesh_flag_mask_ &= static_cast<std::uint16_t>(~(ovm::OVF_PP_LIGHTING | ovm::OVF_EMISSIVE_MAP));
    // With both bits masked out of the root flags, setupProgram does not define SHADOW for any
    // mesh of the model.
    if (!SceneManager::instance().getShadow())
        root_flag_mask_ &= static_cast<std::uint16_t>(~(ovm::OVM_CAST_SHADOW | ovm::OVM_RECEIVE_SHADOW));
    use_shaders_ = quality != 0;
}

OvmOsgVisitor::~OvmOsgVisitor() = default;

void OvmOsgVisitor::apply(ovm::Node& root)
{
    OMBREL_ASSERT(!root_.get() && cur_node_.empty());
    root_ = new osg::MatrixTransform;
    root_->setName(root.getName());
    // The stack holds plain pointers. They stay valid because root_ owns the graph and each node
    // is added to its parent before it is pushed.
    cur_node_.push_back(root_.get());
    model_name_ = root.getName();

    osg::ref_ptr<RootNodeUserData> user_data = new RootNodeUserData;
    // The file's flag bits are stored unchanged apart from the mask, so the RootNodeUserData flag
    // constants that loadModel tests must keep the same values as the model library's.
    user_data->flags_ = static_cast<std::uint16_t>(root.getFlags() & root_flag_mask_);
    user_data->lod_dists_ =
        *GlobalParameters::instance().get<std::vector<float>>("lod_class." + root.getLodClass());
    root_->setUserData(user_data.get());
    // Kept in the visitor because setupStateSet and setupProgram need the root's flags for every
    // mesh but are handed only the mesh or geometry.
    root_flags_ = user_data->flags_;
}

osg::Group* OvmOsgVisitor::currentParent(const ovm::Node& node)
{
    OMBREL_ASSERT(root_.get());
    OMBREL_ASSERT(!cur_node_.empty());
    osg::Group* parent = cur_node_.empty() ? nullptr : cur_node_.back();
    if (!parent)
        s_log << Log::warning << "Model " << model_name_ << ": node " << node.getName()
              << " hangs below an effect node and is left out.\n";
    return parent;
}

void OvmOsgVisitor::apply(ovm::GroupNode& node)
{
    osg::Group* parent = currentParent(node);
    if (!parent)
    {
        // The null entry keeps leave() balanced and makes the children of this node be left out as
        // well.
        cur_node_.push_back(nullptr);
        return;
    }
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(toOsgMatrix(node.getTransform()));
    transform->setName(node.getName());
    parent->addChild(transform.get());
    cur_node_.push_back(transform.get());
    attachNodeUserData(node, *transform);
}

void OvmOsgVisitor::apply(ovm::MeshNode& node)
{
    osg::Group* parent = currentParent(node);
    if (!parent)
    {
        cur_node_.push_back(nullptr);
        return;
    }
    const std::size_t num_meshes = node.getMeshes().size();
    OMBREL_ASSERT(num_meshes);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(node.getName());
    if (node.getNumChildren() != 0)
    {
        // A mesh node with children needs a group to hold both its geode and those children. The
        // node's user data then sits on the group, not on the geode.
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName(node.getName());
        group->addChild(geode.get());
        parent->addChild(group.get());
        cur_node_.push_back(group.get());
        attachNodeUserData(node, *group);
    }
    else
    {
        parent->addChild(geode.get());
        // Without children nothing will ask for this entry; it is there for leave() to pop.
        cur_node_.push_back(nullptr);
        attachNodeUserData(node, *geode);
    }
    for (const auto& mesh : node.getMeshes())
        convertMesh(*mesh, *geode);
}

void OvmOsgVisitor::apply(ovm::EffectNode& node)
{
    osg::Group* parent = currentParent(node);
    // Pushed before the early returns below, so that each way out leaves one entry for leave().
    cur_node_.push_back(nullptr);
    if (!parent)
        return;
    const EffectFactory& factory = effectFactory();
    if (!factory)
    {
        s_log << Log::warning << "Model " << model_name_ << ": effect " << node.getName()
              << " is left out: no effects are loaded.\n";
        return;
    }
    const Matrix& m = node.getTransform();
    // The effect points along the negative z axis of the node's transform and starts disabled.
    // Nothing is added to the parent here; the factory receives it as an argument. Either returned
    // node may be null.
    const auto nodes = factory(node.getName(), m.getTranslation(), -m.getZ(), true, parent);
    for (osg::Node* effect : {nodes.first.get(), nodes.second.get()})
        if (effect)
            attachNodeUserData(node, *effect);
}

void OvmOsgVisitor::leave()
{
    if (!cur_node_.empty())
        cur_node_.pop_back();
}

void OvmOsgVisitor::attachNodeUserData(const ovm::Node& model_node, osg::Node& scene_node)
{
    osg::ref_ptr<NodeUserData> user_data = new NodeUserData;
    user_data->name_sets_ = model_node.getProperties();
    user_data->addDefaultLodSet();
    scene_node.setUserData(user_data.get());
}

// The user data must be set before setupProgram, which reads its flags and shader name from there
// and gives up without it. Flags are masked first, so a feature switched off by quality does not
// reach the shader defines.
void OvmOsgVisitor::convertMesh(const ovm::Mesh& mesh, osg::Geode& geode)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geode.addDrawable(geometry.get());
    fillGeometry(mesh, *geometry);
    setupStateSet(mesh, *geometry);
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);

    osg::ref_ptr<GeometryUserData> user_data = new GeometryUserData;
    user_data->flags_ = static_cast<std::uint16_t>(mesh.getFlags() & mesh_flag_mask_);
    // An unnamed mesh keeps the shader name that GeometryUserData starts with.
    if (!mesh.getName().empty())
        user_data->shader_name_ = mesh.getName();
    geometry->setUserData(user_data.get());

    if (use_shaders_)
        setupProgram(*geometry);
}

void OvmOsgVisitor::fillGeometry(const ovm::Mesh& mesh, osg::Geometry& geometry)
{
    const std::size_t num_vertices = mesh.getVertexData().size();
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->reserve(num_vertices);
    for (const Vector& v : mesh.getVertexData())
        vertices->push_back(toVec3(v));
    geometry.setVertexArray(vertices.get());

    const auto toVec2 = [](const Vector2d& t) { return osg::Vec2(t.x_, t.y_); };
    // Coordinate list j goes to texture unit j, so the order of the lists in the mesh decides
    // which texture they serve.
    for (std::size_t j = 0; j < mesh.getTexCoordData().size(); ++j)
        geometry.setTexCoordArray(static_cast<unsigned>(j),
                                  perVertex<osg::Vec2Array>(mesh.getTexCoordData()[j], num_vertices,
                                                            "texture coordinates", model_name_, toVec2)
                                      .get());

    geometry.setNormalArray(
        perVertex<osg::Vec3Array>(mesh.getNormalData(), num_vertices, "normals", model_name_, toVec3).get(),
        osg::Array::BIND_PER_VERTEX);

    // Tangents are uploaded only when bump mapping survived the quality mask. Their attribute
    // indices must match the names that setupProgram binds.
    if ((mesh.getFlags() & mesh_flag_mask_) & ovm::OVF_BUMP_MAP)
    {
        OMBREL_ASSERT(mesh.getTangentData().size() == mesh.getNormalData().size());
        geometry.setVertexAttribArray(
            TANGENT_ATTRIB,
            perVertex<osg::Vec3Array>(mesh.getTangentData(), num_vertices, "tangents", model_name_, toVec3)
                .get(),
            osg::Array::BIND_PER_VERTEX);
        geometry.setVertexAttribArray(BI_TANGENT_ATTRIB,
                                      perVertex<osg::Vec3Array>(mesh.getBiTangentData(), num_vertices,
                                                                "bi-tangents", model_name_, toVec3)
                                          .get(),
                                      osg::Array::BIND_PER_VERTEX);
    }

    // Indices are stored as 16-bit values, so a mesh can address vertices 0 to 65535 only.
    osg::ref_ptr<osg::DrawElementsUShort> triangles =
        new osg::DrawElementsUShort(GL_TRIANGLES, mesh.getIndexData().begin(), mesh.getIndexData().end());
    geometry.addPrimitiveSet(triangles.get());
}
