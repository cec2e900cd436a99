/*
 * Creates, fills, binds and deletes one GL buffer through a function table shared by all
 * instances. The constructor fetches the table if needed and generates the name that the other
 * methods use. Both uploads ask getCurrentBinding for the bound buffer, bind their own, copy, and
 * bind the earlier one again, while bind and unbind change the binding for good.
 */
#include "render/BufferObject.h"

#include <osg/GLExtensions>

#include "Assert.h"
#include "scene/SceneManager.h"

const osg::GLExtensions* BufferObject::extensions_ = nullptr;

BufferObject::BufferObject(GLenum target) : type_(target)
{
    if (!extensions_)
        extensions_ = osg::GLExtensions::Get(SceneManager::instance().getContextId(), true);
    extensions_->glGenBuffers(1, &name_);
    OMBREL_ASSERT(name_);
}

BufferObject::~BufferObject()
{
    if (name_)
        extensions_->glDeleteBuffers(1, &name_);
}

void BufferObject::setData(std::size_t size, const void* data, GLenum data_type)
{
    OMBREL_ASSERT(type_ == GL_ELEMENT_ARRAY_BUFFER_ARB || type_ == GL_ARRAY_BUFFER_ARB ||
                  type_ == GL_PIXEL_PACK_BUFFER_ARB || type_ == GL_PIXEL_UNPACK_BUFFER_ARB);
    OMBREL_ASSERT(data_type == GL_STREAM_DRAW_ARB || data_type == GL_STREAM_READ_ARB ||
                  data_type == GL_STREAM_COPY_ARB || data_type == GL_STATIC_DRAW_ARB ||
                  data_type == GL_STATIC_READ_ARB || data_type == GL_STATIC_COPY_ARB ||
                  data_type == GL_DYNAMIC_DRAW_ARB || data_type == GL_DYNAMIC_READ_ARB ||
                  data_type == GL_DYNAMIC_COPY_ARB);
    const GLint previous = getCurrentBinding();
    extensions_->glBindBuffer(type_, name_);
    // Replaces the whole storage, so a later call may use another size.
    extensions_->glBufferData(type_, static_cast<GLsizeiptr>(size), data, data_type);
    extensions_->glBindBuffer(type_, static_cast<GLuint>(previous));
}

// The range has to lie within the size last given to setData; otherwise GL raises an error and
// copies nothing.
void BufferObject::setSubData(std::size_t offset, std::size_t size, const void* data)
{
    const GLint previous = getCurrentBinding();
    extensions_->glBindBuffer(type_, name_);
    extensions_->glBufferSubData(type_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    extensions_->glBindBuffer(type_, static_cast<GLuint>(previous));
}

// unbind clears only the buffer's own target, so a bind to another target has to be undone by the
// caller.
void BufferObject::bind(GLenum target) { extensions_->glBindBuffer(target ? target : type_, name_); }

void BufferObject::unbind() { extensions_->glBindBuffer(type_, 0); }

GLint BufferObject::getCurrentBinding() const
{
    GLenum query = 0;
    switch (type_)
    {
    case GL_ARRAY_BUFFER_ARB:
        query = GL_ARRAY_BUFFER_BINDING_ARB;
        break;
    case GL_ELEMENT_ARRAY_BUFFER_ARB:
        query = GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB;
        break;
    case GL_PIXEL_PACK_BUFFER_ARB:
        query = GL_PIXEL_PACK_BUFFER_BINDING_ARB;
        break;
    case GL_PIXEL_UNPACK_BUFFER_ARB:
        query = GL_PIXEL_UNPACK_BUFFER_BINDING_ARB;
        break;
    // With 0 returned here, an upload ends with nothing bound to its target.
    default:
        OMBREL_ASSERT(0);
        return 0;
    }
    GLint binding = 0;
    glGetIntegerv(query, &binding);
    return binding;
}
