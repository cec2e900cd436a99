#pragma once

#include <cstddef>

#include <osg/GL>

namespace osg
{
class GLExtensions;
}

// One OpenGL buffer object (vertex, index or pixel buffer) with whole and
// partial uploads that leave the target's binding as they found it. Created
// and destroyed on the thread that owns the GL context; the GL entry points
// come from the scene library's table for the scene manager's context,
// fetched on the first construction and shared by every buffer.
class BufferObject
{
public:
    // target: GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER
    // or GL_PIXEL_UNPACK_BUFFER.
    explicit BufferObject(GLenum target);
    virtual ~BufferObject();

    BufferObject(const BufferObject&) = delete;
    BufferObject& operator=(const BufferObject&) = delete;

    // Allocates size bytes, copied from data unless it is null. A target or
    // usage outside the known ones is reported; the upload still happens.
    void setData(std::size_t size, const void* data, GLenum usage);
    void setSubData(std::size_t offset, std::size_t size, const void* data);

    // Binds to target, or to the buffer's own target when target is 0.
    void bind(GLenum target = 0);
    void unbind();

    GLuint getName() const { return name_; }
    GLenum getType() const { return type_; }

private:
    // The buffer bound to this buffer's target now; 0 (reported) for an
    // unknown target.
    GLint getCurrentBinding() const;

    GLuint name_ = 0;
    GLenum type_;

    static const osg::GLExtensions* extensions_;
};
