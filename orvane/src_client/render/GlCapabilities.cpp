/*
 * Collects what a GL context offers into a plain record and answers questions from it. query fills
 * the record from the driver's extension text, OSG's extension check and a few GL queries; the
 * other methods work on the stored values or on a given text and need no context. A record filled
 * by hand therefore gives answers in the same way.
 */
#include "render/GlCapabilities.h"

#include <cstdlib>
#include <sstream>

#include <GL/gl.h>
#include <GL/glext.h>
#include <osg/GLExtensions>
#include <osg/State>

namespace
{
// Unused extension slots are null, which getShaderModel skips. The rows have to stay in falling
// order of model, since the search stops at the first match.
struct ShaderModelRow
{
    float model;
    const char* extensions[4];
};

// The first row with a supported extension answers.
const ShaderModelRow SHADER_MODELS[] = {
    {4.0f, {"GL_EXT_gpu_shader4"}},
    {3.0f, {"GL_NV_vertex_program3", "GL_ATI_shader_texture_lod"}},
    {2.0f, {"GL_ARB_fragment_program", "GL_ARB_fragment_shader"}},
    {1.4f, {"GL_ATI_fragment_shader", "GL_ATI_text_fragment_shader"}},
    {1.1f,
     {"GL_ARB_vertex_program", "GL_ARB_vertex_shader", "GL_NV_texture_shader", "GL_NV_register_combiners"}},
};

// Digits only: "10" of "1.10", never a sign or blank that strtoul would take.
bool readNumber(const std::string& text, unsigned& value)
{
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the cast below loses
    // nothing.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}
} // namespace

GlCapabilities GlCapabilities::query(const osg::State& state)
{
    GlCapabilities caps;
    const unsigned context = state.getContextID();
    // A compatibility context lists its extensions one by one (GL 3.0 on) or
    // in one text (older drivers); osg asks both ways.
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (all)
    {
        std::istringstream words(all);
        for (std::string word; words >> word;)
            caps.extensions.insert(word);
    }
    static const char* const asked[] = {"GL_ARB_vertex_buffer_object",
                                        "GL_EXT_framebuffer_object",
                                        "GL_ARB_shadow",
                                        "GL_ARB_imaging",
                                        "GL_EXT_texture_filter_anisotropic",
                                        "GL_EXT_gpu_shader4",
                                        "GL_NV_vertex_program3",
                                        "GL_ATI_shader_texture_lod",
                                        "GL_ARB_fragment_program",
                                        "GL_ARB_fragment_shader",
                                        "GL_ATI_fragment_shader",
                                        "GL_ATI_text_fragment_shader",
                                        "GL_ARB_vertex_program",
                                        "GL_ARB_vertex_shader",
                                        "GL_NV_texture_shader",
                                        "GL_NV_register_combiners"};
    // Names already found in the text are simply inserted again; the set keeps one of each. An
    // extension that getShaderModel tests should also be listed above, or it is found through the
    // text alone.
    for (const char* name : asked)
        if (osg::isGLExtensionSupported(context, name))
            caps.extensions.insert(name);

    // Stays 0 if the query fails, because GL then leaves the variable unwritten.
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    caps.max_texture_image_units = units;
    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    caps.glsl_version = glsl ? glsl : "";
    if (caps.has("GL_EXT_texture_filter_anisotropic"))
    {
        GLfloat anisotropy = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        caps.max_anisotropy = anisotropy;
    }
    // Errors of queries a driver does not know stay here.
    while (glGetError() != GL_NO_ERROR)
    {}
    return caps;
}

// One extension of a row is enough: GL_ARB_fragment_shader without any from the rows above gives
// 2.0.
float GlCapabilities::getShaderModel() const
{
    for (const ShaderModelRow& row : SHADER_MODELS)
        for (const char* extension : row.extensions)
            if (extension && has(extension))
                return row.model;
    return 0.0f;
}

float GlCapabilities::getMaxAnisotropy() const
{
    // The extension decides, so a max_anisotropy set by hand has no effect without it.
    return has("GL_EXT_texture_filter_anisotropic") ? max_anisotropy : 1.0f;
}

bool GlCapabilities::parseGlslVersion(const std::string& text, unsigned& major, unsigned& minor)
{
    major = minor = 0;
    // "4.50.1 Name" is cut to "4.50.1" and gives 4 and 50; "3" gives 3 and 0. "4." fails, because
    // the piece after the dot is empty.
    const std::string number = text.substr(0, text.find(' '));
    const std::size_t dot = number.find('.');
    unsigned parsed_major = 0;
    if (!readNumber(number.substr(0, dot), parsed_major))
        return false;
    unsigned parsed_minor = 0;
    if (dot != std::string::npos)
    {
        // "4.50.1" has a third piece; only the first two count.
        const std::string rest = number.substr(dot + 1);
        if (!readNumber(rest.substr(0, rest.find('.')), parsed_minor))
            return false;
    }
    // Written only once both pieces are read, so a bad minor part leaves 0 and 0, not half a
    // version.
    major = parsed_major;
    minor = parsed_minor;
    return true;
}
