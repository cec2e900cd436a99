#pragma once

#include <functional>
#include <string>
#include <vector>

#include <osg/ref_ptr>

namespace osg
{
class Program;
class State;
} // namespace osg

// Every GLSL program of the client: assembles a shader pair's source from its
// files under "data/shaders/" and the defines the whole game shares, builds
// each distinct (name, defines) pair once and hands the same program to every
// later request, so that models with the same material features share one
// linked program. Owned by the scene manager; the cache lives as long as the
// store, across viewer resets. Main thread only.
class ShaderProgramStore
{
public:
    // How programs reach the GL context. Kept apart so that the store works
    // the same whether the context is the viewer's or a test's.
    struct GlHooks
    {
        // Compiles and links the program now; false with the info log when
        // it did not link.
        std::function<bool(osg::Program& program, std::string& info_log)> link;
        // Drops the program's GL objects so that the next link starts afresh.
        std::function<void(osg::Program& program)> release;
    };

    static const char* const SHADER_FOLDER;

    explicit ShaderProgramStore(GlHooks hooks);
    ~ShaderProgramStore();

    ShaderProgramStore(const ShaderProgramStore&) = delete;
    ShaderProgramStore& operator=(const ShaderProgramStore&) = delete;

    // Hooks that build programs for the GL state the function returns at the
    // time of each request (the viewer may be replaced between requests).
    static GlHooks hooksForState(std::function<osg::State*()> state);

    // defines: complete lines, each ending in "\n". The program stays in the
    // cache; callers keep it in their state sets. With "dev.disable_shaders"
    // set, a request without "INSTANCE" in its defines gets a fresh program
    // without shaders (fixed-function drawing) that only the caller holds;
    // reused is then left alone. Throws Exception when the name is not a
    // plain relative path or the program does not link; nothing is cached
    // then, so the next request tries again.
    osg::ref_ptr<osg::Program> getProgram(const std::string& name, const std::string& defines,
                                          bool* reused = nullptr);

    // "#version 110\n", the caller's defines, then the shared defines from
    // the current settings. Throws Exception when a setting is missing or
    // would make a define meaningless.
    static std::string assembleDefines(const std::string& defines);

    // The text of SHADER_FOLDER + file_name with its "#include" lines
    // replaced by the named files. A file that cannot be read, a name that
    // leaves the shader folder or an include cycle is logged and reads as
    // empty text, which makes the program fail to link where it is requested.
    static std::string loadShaderSource(const std::string& file_name);

    // A failed program's log and its sources with line numbers that match the
    // compiler's, since they count the define lines too.
    static void printShaderInfoLog(const std::string& name, const std::string& info_log,
                                   const std::string& vertex_source, const std::string& fragment_source);

    // Rebuilds every cached program from its files in place, so every holder
    // sees the new shaders. The switched-on debug numbers become defines.
    void reloadShaders();
    // Console function: one debug number switched on or off, then a reload.
    std::string toggleProgramDebug(const std::vector<std::string>& args);

    std::size_t getNumPrograms() const { return cache_.size(); }

private:
    struct Entry
    {
        std::string name;
        std::string defines;
        osg::ref_ptr<osg::Program> program;
    };

    // The defines with the debug lines placed right after the version line:
    // GLSL allows nothing but comments before "#version".
    std::string withDebugDefines(const std::string& defines) const;
    static void addShaders(osg::Program& program, const std::string& name, const std::string& defines,
                           std::string& vertex_source, std::string& fragment_source);
    static void appendSource(const std::string& file_name, std::vector<std::string>& including,
                             std::string& text);

    GlHooks hooks_;
    std::vector<Entry> cache_;
    std::vector<unsigned> debug_numbers_;
};
