#pragma once

#include <osg/Geometry>
#include <osg/PrimitiveSet>

struct InstanceLodLevel;

// One source geometry of an instanced model at one level of detail, drawn
// for all instances of that level in batches: its arrays hold the source
// repeated batch-size times, each copy tagged with its index in the batch
// (texture coordinates 2), and before each draw call the records of one
// batch go into the shader's uniform array "instance_data". Owned by its
// description's geode; the level record it draws outlives it.
class InstancedPrimitive : public osg::Geometry
{
public:
    // The replicated 32-bit indices; drawing them means one call per batch,
    // each after its records are uploaded.
    class DrawElementsUIntCapped : public osg::DrawElementsUInt
    {
    public:
        DrawElementsUIntCapped(GLenum mode, const InstancedPrimitive* owner)
            : DrawElementsUInt(mode), owner_(owner)
        {}
        void draw(osg::State& state, bool use_vertex_buffer_objects) const override;

    private:
        const InstancedPrimitive* owner_;
    };

    InstancedPrimitive(const osg::Geometry& source, InstanceLodLevel* level);

    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp&) const override;
    const char* className() const override { return "InstancedPrimitive"; }

    osg::BoundingBox computeBoundingBox() const override;
    void drawImplementation(osg::RenderInfo& render_info) const override;
    bool supports(const osg::PrimitiveFunctor&) const override;
    void accept(osg::PrimitiveFunctor& functor) const override;

    unsigned getBatchSize() const { return batch_size_; }
    float getRadius() const { return radius_; }
    // What the draws of the last frame were: instances per call, in order.
    const std::vector<unsigned>& getLastDraws() const { return last_draws_; }

private:
    void drawBatches(osg::State& state, const GLvoid* indices) const;

    float radius_;
    InstanceLodLevel* level_;
    mutable GLint uniform_location_ = -1;
    mutable unsigned batch_size_;
    unsigned indices_per_copy_ = 0;
    osg::ref_ptr<DrawElementsUIntCapped> indices_;
    mutable std::vector<unsigned> last_draws_;
};
