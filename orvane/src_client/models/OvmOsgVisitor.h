#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <osg/ref_ptr>

#include "ovm/NodeVisitor.h"

class Vector;
namespace ovm
{
class Mesh;
}
namespace osg
{
class Geode;
class Geometry;
class Group;
class MatrixTransform;
class Node;
} // namespace osg

// Turns a loaded model tree into a scene subgraph: a root transform with the
// model's RootNodeUserData, groups and transforms with NodeUserData, one
// geometry per mesh with its material state set and shader program, and the
// effects the model places. Which mesh features survive depends on
// "client.graphics.shader_quality" and on whether the scene has shadows, both
// read when the visitor is made. One visitor converts one model; the caller
// takes getRoot() after the walk. Main thread only.
class OvmOsgVisitor : public ovm::NodeVisitor
{
public:
    // The attribute index of the bi-tangents; tangents use the one before.
    static constexpr unsigned TANGENT_ATTRIB = 4;
    static constexpr unsigned BI_TANGENT_ATTRIB = 5;
    static const char* const MODEL_TEXTURE_FOLDER;

    // Spawns an effect: name, position, direction, created disabled, parent;
    // answers the particle and the sound node. The effects subsystem installs
    // it; without one, effect nodes of models are left out with a warning.
    using EffectFactory = std::function<std::pair<osg::ref_ptr<osg::Node>, osg::ref_ptr<osg::Node>>(
        const std::string& name, const Vector& position, const Vector& direction, bool disabled,
        osg::Group* parent)>;
    static void setEffectFactory(EffectFactory factory);
    // Empty while no effects are loaded; the visuals spawn their own effects
    // through it.
    static const EffectFactory& getEffectFactory();

    OvmOsgVisitor();
    ~OvmOsgVisitor() override;

    void apply(ovm::EffectNode& node) override;
    void apply(ovm::GroupNode& node) override;
    void apply(ovm::MeshNode& node) override;
    void apply(ovm::Node& root) override;
    void leave() override;

    osg::MatrixTransform* getRoot() const { return root_.get(); }
    std::uint16_t getMeshFlagMask() const { return mesh_flag_mask_; }
    std::uint16_t getRootFlags() const { return root_flags_; }

    // The material of one mesh as a state set (shared through the state-set
    // cache when "client.graphics.cache_statesets" is on).
    void setupStateSet(const ovm::Mesh& mesh, osg::Geometry& geometry);
    // The shader program by the geometry's GeometryUserData.
    void setupProgram(osg::Geometry& geometry);

private:
    void convertMesh(const ovm::Mesh& mesh, osg::Geode& geode);
    void fillGeometry(const ovm::Mesh& mesh, osg::Geometry& geometry);
    void attachNodeUserData(const ovm::Node& model_node, osg::Node& scene_node);
    // The parent for the next node; null below an effect node, where nothing
    // can hang (such nodes are left out with a warning).
    osg::Group* currentParent(const ovm::Node& node);

    std::uint16_t root_flags_ = 0;
    std::uint16_t root_flag_mask_ = 0xffff;
    std::uint16_t mesh_flag_mask_ = 0xffff;
    osg::ref_ptr<osg::MatrixTransform> root_;
    std::vector<osg::Group*> cur_node_;
    std::string model_name_;
    bool use_shaders_ = true;
};
