/*
 * Draws many instances of one geometry with few draw calls, without hardware instancing. The
 * constructor repeats the source's vertices and indices once per place in a batch and gives each
 * vertex the number of its copy. At draw time osg::Geometry binds these arrays and calls the
 * capped primitive set, which hands over to drawBatches; that uploads a slice of the level's
 * records and draws as many copies as the slice has records. The records are read afresh at every
 * draw, so only the bounds need a notice when they change. A batch_size_ of 0 marks a primitive
 * that must not draw.
 */
#include "instancing/InstancedPrimitive.h"

#include <osg/GLExtensions>
#include <osg/Program>
#include <osg/State>

#include "Assert.h"
#include "Console.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "instancing/InstanceRecord.h"
#include "models/OvmOsgVisitor.h"
#include "profiler/Profiler.h"

namespace
{

// The one texture-coordinate set the primitive writes itself.
const unsigned BATCH_INDEX_UNIT = 2;
// Matches InstanceRecord: 24 bytes are six floats, or two vec3.
const unsigned NUM_VEC3S_PER_INSTANCE = 2;

// Registered at the first draw, then for the whole run.
bool& renderInstances()
{
    static bool render = true;
    // The initialiser runs once, so later draws don't add the variable again. The console is given
    // the address of render, which therefore has to be static.
    static const bool registered = [] {
        Console::instance().addVariable("render_instances", &render, Console::instance().getGlobalFpGroup());
        return true;
    }();
    (void)registered;
    return render;
}

// Gives null when the source is of another array type, which lets repeatedAny try one type after
// the other.
template<class A>
osg::ref_ptr<A> repeated(const osg::Array* source, unsigned times)
{
    const A* typed = dynamic_cast<const A*>(source);
    if (!typed)
        return nullptr;
    osg::ref_ptr<A> out = new A;
    out->reserve(typed->size() * times);
    for (unsigned i = 0; i < times; ++i)
        out->insert(out->end(), typed->begin(), typed->end());
    return out;
}

osg::ref_ptr<osg::Array> repeatedAny(const osg::Array* source, unsigned times)
{
    if (auto a = repeated<osg::Vec2Array>(source, times))
        return a;
    if (auto a = repeated<osg::Vec3Array>(source, times))
        return a;
    if (auto a = repeated<osg::Vec4Array>(source, times))
        return a;
    return repeated<osg::FloatArray>(source, times);
}

} // namespace

// The shallow copy shares the source's arrays, so the code below sets new arrays and never writes
// into the shared ones. The batch size is read once, here; a later change of the parameter reaches
// only primitives built after it.
InstancedPrimitive::InstancedPrimitive(const osg::Geometry& source, InstanceLodLevel* level)
    : osg::Geometry(source, osg::CopyOp::SHALLOW_COPY), radius_(source.getBound().radius()), level_(level),
      batch_size_(*GlobalParameters::instance().get<unsigned>("client.graphics.instance_batch_size"))
{
    const unsigned num_vertices = source.getVertexArray() ? source.getVertexArray()->getNumElements() : 0;
    const bool usable =
        source.getVertexArray() && source.getVertexArray()->getType() == osg::Array::Vec3ArrayType &&
        source.getNormalArray() && source.getNormalArray()->getType() == osg::Array::Vec3ArrayType &&
        source.getTexCoordArray(0) && source.getTexCoordArray(0)->getType() == osg::Array::Vec2ArrayType &&
        source.getNumPrimitiveSets() == 1 &&
        source.getPrimitiveSet(0)->getType() == osg::PrimitiveSet::DrawElementsUShortPrimitiveType &&
        source.getNormalArray()->getNumElements() == num_vertices &&
        source.getTexCoordArray(0)->getNumElements() == num_vertices;
    OMBREL_ASSERT(usable);
    if (!usable)
    {
        // Nothing of it could be drawn safely.
        s_log << Log::error << "Instanced geometry " << source.getName()
              << " is not made of indexed triangles "
              << "with normals and texture coordinates; it is not drawn.\n";
        batch_size_ = 0;
        removePrimitiveSet(0, getNumPrimitiveSets());
        return;
    }

    const auto* source_indices = static_cast<const osg::DrawElementsUShort*>(source.getPrimitiveSet(0));
    indices_per_copy_ = static_cast<unsigned>(source_indices->size());
    indices_ = new DrawElementsUIntCapped(source_indices->getMode(), this);
    indices_->reserve(static_cast<std::size_t>(batch_size_) * indices_per_copy_);
    // Copy i refers to its own block of vertices: with 4 vertices and a batch of 3, source index 2
    // becomes 2, 6 and 10. The sums can pass 65535, hence 32-bit indices. Copies lie in order, so
    // a prefix of the list draws the first few.
    for (unsigned i = 0; i < batch_size_; ++i)
        for (unsigned short index : *source_indices)
            indices_->push_back(index + i * num_vertices);
    setPrimitiveSet(0, indices_.get());

    osg::ref_ptr<osg::FloatArray> batch_index = new osg::FloatArray;
    batch_index->reserve(static_cast<std::size_t>(num_vertices) * batch_size_);
    // The integer division numbers the copies: with 4 vertices the values run 0, 0, 0, 0, 1, 1, 1,
    // 1 and so on.
    for (unsigned n = 0; n < num_vertices * batch_size_; ++n)
        batch_index->push_back(static_cast<float>(n / num_vertices));

    setVertexArray(repeatedAny(source.getVertexArray(), batch_size_).get());
    setNormalArray(repeatedAny(source.getNormalArray(), batch_size_).get(), osg::Array::BIND_PER_VERTEX);
    // Every set the source draws is repeated, so that no pointer reaches
    // past a set meant for one copy.
    for (unsigned unit = 0; unit < source.getNumTexCoordArrays(); ++unit)
    {
        const osg::Array* set = source.getTexCoordArray(unit);
        if (unit == BATCH_INDEX_UNIT || !set)
            continue;
        if (set->getNumElements() == num_vertices)
            setTexCoordArray(unit, repeatedAny(set, batch_size_).get());
        else
            setTexCoordArray(unit, nullptr);
    }
    setTexCoordArray(BATCH_INDEX_UNIT, batch_index.get(), osg::Array::BIND_PER_VERTEX);

    if (source.getVertexAttribArray(OvmOsgVisitor::TANGENT_ATTRIB))
    {
        OMBREL_ASSERT(source.getVertexAttribArray(OvmOsgVisitor::BI_TANGENT_ATTRIB));
        for (unsigned attribute : {OvmOsgVisitor::TANGENT_ATTRIB, OvmOsgVisitor::BI_TANGENT_ATTRIB})
            if (const osg::Array* array = source.getVertexAttribArray(attribute))
                setVertexAttribArray(attribute, repeatedAny(array, batch_size_).get(),
                                     osg::Array::BIND_PER_VERTEX);
    }

    // A batch size of 0 draws nothing and needs no records uploaded.
    if (batch_size_ > 0)
    {
        // Declares the array with room for a full batch, for example 64 vec3 for 32 instances. The
        // records themselves are uploaded in drawBatches, straight to the uniform's location.
        osg::ref_ptr<osg::Uniform> data =
            new osg::Uniform(osg::Uniform::FLOAT_VEC3, "instance_data",
                             static_cast<int>(NUM_VEC3S_PER_INSTANCE * batch_size_));
        getOrCreateStateSet()->addUniform(data.get(), osg::StateAttribute::ON);
    }
    // A display list would replay the calls of one frame, while the records and their number can
    // differ in the next.
    setUseDisplayList(false);
    setUseVertexBufferObjects(true);
}

osg::Object* InstancedPrimitive::cloneType() const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

osg::Object* InstancedPrimitive::clone(const osg::CopyOp&) const
{
    OMBREL_ASSERT(false);
    return nullptr;
}

osg::BoundingBox InstancedPrimitive::computeBoundingBox() const
{
    osg::BoundingBox box;
    // Twice the radius around the instance's origin holds the source at any yaw, even when its
    // centre lies up to one radius off that origin. With radius 3, an instance at x = 10 spans 4
    // to 16. Without instances the box stays invalid.
    const float margin = 2.0f * radius_;
    for (const InstanceRecord& record : level_->instance_data_)
    {
        const osg::Vec3 p(record.position[0], record.position[1], record.position[2]);
        box.expandBy(p - osg::Vec3(margin, margin, margin));
        box.expandBy(p + osg::Vec3(margin, margin, margin));
    }
    return box;
}

void InstancedPrimitive::drawImplementation(osg::RenderInfo& render_info) const
{
    last_draws_.clear();
    if (!renderInstances())
        return;
    profiler::ProfileScope scope("InstancedPrimitive::drawImplementation");
    // The batch size is also the step of the loop in drawBatches, which would never end with 0.
    if (level_->instance_data_.empty() || batch_size_ == 0)
        return;

    osg::State& state = *render_info.getState();
    // The location exists only once the program is linked, so it is looked up while drawing and
    // then kept. The program has to sit on this primitive's own state set; an inherited one is not
    // searched. An unlinked program just skips this draw, and the next one tries again.
    if (uniform_location_ == -1)
    {
        const osg::StateSet* state_set = getStateSet();
        const auto* program =
            state_set
                ? dynamic_cast<const osg::Program*>(state_set->getAttribute(osg::StateAttribute::PROGRAM))
                : nullptr;
        if (!program)
        {
            OMBREL_ASSERT(false);
            return;
        }
        const osg::Program::PerContextProgram* pcp = program->getPCP(state);
        if (!pcp || !pcp->isLinked())
            return;
        uniform_location_ = pcp->getUniformLocation("instance_data");
        // A driver may list an array uniform under the name of its first element.
        if (uniform_location_ == -1)
            uniform_location_ = pcp->getUniformLocation("instance_data[0]");
        if (uniform_location_ == -1)
        {
            s_log << Log::error << "Error getting array uniform in InstancedPrimitive::drawImplementation. "
                  << "Disabling instanced objects.\n";
            // Switches this primitive off for good, so the error is logged once and not every
            // frame.
            batch_size_ = 0;
            return;
        }
    }
    osg::Geometry::drawImplementation(render_info);
}

void InstancedPrimitive::DrawElementsUIntCapped::draw(osg::State& state, bool use_vertex_buffer_objects) const
{
    // With a buffer object bound, glDrawElements takes an offset into it; without one it takes a
    // memory address. A buffer left bound would make the address count as an offset, hence the
    // unbinding.
    osg::GLBufferObject* ebo =
        use_vertex_buffer_objects ? getOrCreateGLBufferObject(state.getContextID()) : nullptr;
    if (ebo)
    {
        state.bindElementBufferObject(ebo);
        owner_->drawBatches(state, reinterpret_cast<const GLvoid*>(ebo->getOffset(getBufferIndex())));
    }
    else
    {
        state.unbindElementBufferObject();
        owner_->drawBatches(state, &front());
    }
}

void InstancedPrimitive::drawBatches(osg::State& state, const GLvoid* indices) const
{
    const osg::GLExtensions* extensions = state.get<osg::GLExtensions>();
    const std::vector<InstanceRecord>& records = level_->instance_data_;
    const std::size_t n = records.size();
    const GLenum mode = indices_->getMode();
    // 70 records with a batch size of 32 give three calls of 32, 32 and 6 instances. The last one
    // uploads 12 vec3 and draws the first 6 copies by shortening the index count. Passing the
    // records as plain floats relies on their being contiguous and unpadded.
    for (std::size_t first = 0; first < n; first += batch_size_)
    {
        const std::size_t count = std::min<std::size_t>(batch_size_, n - first);
        extensions->glUniform3fv(uniform_location_, static_cast<GLsizei>(NUM_VEC3S_PER_INSTANCE * count),
                                 reinterpret_cast<const GLfloat*>(&records[first]));
        glDrawElements(mode, static_cast<GLsizei>(count * indices_per_copy_), GL_UNSIGNED_INT, indices);
        last_draws_.push_back(static_cast<unsigned>(count));
    }
}

bool InstancedPrimitive::supports(const osg::PrimitiveFunctor&) const
{
    s_log << "InstancedPrimitive::supports() called\n";
    return true;
}

void InstancedPrimitive::accept(osg::PrimitiveFunctor& functor) const
{
    // Has to come before the division below.
    if (batch_size_ == 0)
        return;
    const std::size_t full_batches = level_->instance_data_.size() / batch_size_;
    for (std::size_t i = 0; i < full_batches; ++i)
        osg::Geometry::accept(functor);
}
