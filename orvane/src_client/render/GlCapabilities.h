#pragma once

#include <set>
#include <string>

namespace osg
{
class State;
}

// What the client asks of an OpenGL implementation before it builds a scene:
// the extensions, the texture units, the shading-language version and the
// anisotropy limit. Read once from a live context, or filled by hand (tests,
// and a driver report that is known to lie).
struct GlCapabilities
{
    std::set<std::string> extensions;
    int max_texture_image_units = 0;
    // Empty when the driver gives none.
    std::string glsl_version;
    // Meaningful only with "GL_EXT_texture_filter_anisotropic".
    float max_anisotropy = 1.0f;

    // Reads them through the context that is current for the state.
    static GlCapabilities query(const osg::State& state);

    bool has(const std::string& extension) const { return extensions.count(extension) != 0; }

    // The shader model the extensions suggest: 4.0, 3.0, 2.0, 1.4, 1.1 or 0.
    float getShaderModel() const;
    // 1 without the anisotropy extension.
    float getMaxAnisotropy() const;

    // The shading-language version as major and minor: the text before the
    // first blank, split at ".". A text without a "." is a major version alone
    // (minor 0); no number at all gives false with 0 and 0.
    static bool parseGlslVersion(const std::string& text, unsigned& major, unsigned& minor);
};
