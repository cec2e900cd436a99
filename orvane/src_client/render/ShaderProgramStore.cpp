/*
 * Builds shader pairs from text files and a block of #define lines, and keeps the linked programs
 * for reuse. A request writes the current settings into the define text, looks for an entry with
 * the same name and text, and otherwise reads both files with their includes, links them through
 * the hooks and stores the result. The hooks are the way to GL here, so the cache itself needs no
 * context. Reloading swaps the shaders inside the cached program objects, with the debug numbers
 * spliced into the defines, so state sets holding those programs need no change.
 */
#include "render/ShaderProgramStore.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <osg/Program>
#include <osg/Shader>
#include <osg/State>

#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "ovm/DataPaths.h"

const char* const ShaderProgramStore::SHADER_FOLDER = "data/shaders/";

namespace
{

// withDebugDefines finds the place for its lines by comparing with this exact text, so
// assembleDefines has to keep putting it first.
const char* const VERSION_LINE = "#version 110\n";

// A line this long is no shader text a person wrote (a binary file, most
// likely); the listing stops there so the log stays readable.
const std::size_t MAX_LISTED_LINE = 500;

template<class T>
std::string toText(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

unsigned readUnsigned(const std::string& key) { return *GlobalParameters::instance().get<unsigned>(key); }

bool shadersDisabledForDevelopment()
{
    // A configuration without this key counts as shaders enabled instead of failing the request.
    try
    {
        return *GlobalParameters::instance().get<bool>("dev.disable_shaders");
    }
    catch (const Exception&)
    {
        return false;
    }
}

void listSource(const std::string& source)
{
    std::istringstream lines(source);
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number)
    {
        if (line.size() >= MAX_LISTED_LINE)
            break;
        s_log << "(" << number << ") " << line << "\n";
    }
}

} // namespace

ShaderProgramStore::ShaderProgramStore(GlHooks hooks) : hooks_(std::move(hooks)) {}

// Defined here because the header only forward-declares osg::Program, and destroying the cache's
// counted pointers needs the complete type.
ShaderProgramStore::~ShaderProgramStore() = default;

ShaderProgramStore::GlHooks ShaderProgramStore::hooksForState(std::function<osg::State*()> state)
{
    GlHooks hooks;
    hooks.link = [state](osg::Program& program, std::string& info_log) {
        osg::State* current = state();
        if (!current)
        {
            info_log = "No graphics context to build the program in.";
            return false;
        }
        // Compiles and links at once rather than at the first draw, so the result can be checked
        // below. This needs the state's context to be current on the calling thread.
        program.compileGLObjects(*current);
        const osg::Program::PerContextProgram* pcp = program.getPCP(*current);
        if (pcp && pcp->isLinked())
            return true;
        // The link log alone only says that a shader did not compile; the
        // shaders' own logs say where.
        info_log.clear();
        if (pcp)
            pcp->getInfoLog(info_log);
        for (unsigned i = 0; i < program.getNumShaders(); ++i)
        {
            std::string shader_log;
            const osg::Shader* shader = program.getShader(i);
            const osg::Shader::PerContextShader* pcs = shader->getPCS(*current);
            if (pcs && pcs->getInfoLog(shader_log) && !shader_log.empty())
                info_log += "\n" + shader->getName() + ": " + shader_log;
        }
        return false;
    };
    // With a null state, OSG releases the program's objects for all contexts, so no check is
    // needed here as there is in the link hook.
    hooks.release = [state](osg::Program& program) { program.releaseGLObjects(state()); };
    return hooks;
}

std::string ShaderProgramStore::assembleDefines(const std::string& defines)
{
    const unsigned map_size = readUnsigned("client.shadows.map_size");
    const unsigned cell_resolution = readUnsigned("instances.cell_resolution");
    // Both divide below; a zero would put "inf" into every shader.
    if (map_size == 0)
        throw Exception("The setting client.shadows.map_size must be above 0.");
    if (cell_resolution == 0)
        throw Exception("The setting instances.cell_resolution must be above 0.");
    const float base_draw_distance = *GlobalParameters::instance().get<float>("instances.base_draw_distance");

    // The finished text doubles as half of the cache key. After a setting used here changes, the
    // next request no longer matches the old entry and builds a new program, while programs
    // already handed out keep the old values.
    std::string text = VERSION_LINE + defines;
    text +=
        "#define INSTANCE_BATCH_SIZE " + toText(readUnsigned("client.graphics.instance_batch_size")) + "\n";
    text += "#define NUM_VEC3S_PER_INSTANCE " + toText(2u) + "\n";
    text += "#define NUM_INSTANCE_LAYERS " + toText(readUnsigned("instances.num_layers")) + "\n";
    // Two shadow-map texels in texture coordinates.
    text += "#define SHADOW_MAP_DT " + toText(2.0f / static_cast<float>(map_size)) + "\n";
    // Whole cells on either side of a middle cell, rounded down. With a resolution of 9 and a base
    // distance of 90, (9 - 1) >> 1 = 4 cells of 10 each give 40; with 8 and 80, 7 >> 1 = 3 cells
    // give 30. The zero check above also keeps the unsigned subtraction from wrapping.
    const float half_cells = static_cast<float>((cell_resolution - 1) >> 1);
    text += "#define BASE_DRAW_DIST " +
            toText(half_cells * (base_draw_distance / static_cast<float>(cell_resolution))) + "\n";
    if (map_size >= 1024)
        text += "#define PERCENTAGE_CLOSER_FILTERING\n";
    return text;
}

osg::ref_ptr<osg::Program> ShaderProgramStore::getProgram(const std::string& name, const std::string& defines,
                                                          bool* reused)
{
    // Instanced geometry cannot be drawn without its vertex shader.
    if (shadersDisabledForDevelopment() && defines.find("INSTANCE") == std::string::npos)
        return new osg::Program;

    if (!ovm::isPlainRelativePath(name))
        throw Exception("Invalid shader name \"")
            << name << "\": it must name a file below " << SHADER_FOLDER << ".";

    const std::string assembled = assembleDefines(defines);
    // Both strings must match in full, so requests whose defines differ only in the order of their
    // lines get separate programs.
    for (const Entry& entry : cache_)
    {
        if (entry.name == name && entry.defines == assembled)
        {
            s_log << Log::debugClass('r') << "Reusing shader " << name << "\n";
            if (reused)
                *reused = true;
            return entry.program;
        }
    }

    // Set before the build, so the caller reads false even when linking throws.
    if (reused)
        *reused = false;
    s_log << Log::debugClass('r') << "Creating shader " << name << "\n";
    osg::ref_ptr<osg::Program> program = new osg::Program;
    program->setName(name);
    std::string vertex_source;
    std::string fragment_source;
    addShaders(*program, name, assembled, vertex_source, fragment_source);

    std::string info_log;
    if (!hooks_.link(*program, info_log))
    {
        printShaderInfoLog(name, info_log, vertex_source, fragment_source);
        throw Exception("Failed to compile shader \"")
            << name << "\". You might try lowering the quality settings or installing a new graphics driver.";
    }
    cache_.push_back(Entry{name, assembled, program});
    return program;
}

void ShaderProgramStore::addShaders(osg::Program& program, const std::string& name,
                                    const std::string& defines, std::string& vertex_source,
                                    std::string& fragment_source)
{
    // The defines go in front of both files, which makes the version line the first line of each
    // source. A shader file therefore must not bring a version line of its own.
    vertex_source = defines + loadShaderSource(name + ".vert");
    fragment_source = defines + loadShaderSource(name + ".frag");
    osg::ref_ptr<osg::Shader> vertex = new osg::Shader(osg::Shader::VERTEX, vertex_source);
    // The link hook puts this name before the shader's compile log.
    vertex->setName(name + ".vert");
    osg::ref_ptr<osg::Shader> fragment = new osg::Shader(osg::Shader::FRAGMENT, fragment_source);
    fragment->setName(name + ".frag");
    program.addShader(vertex.get());
    program.addShader(fragment.get());
}

std::string ShaderProgramStore::loadShaderSource(const std::string& file_name)
{
    std::vector<std::string> including;
    std::string text;
    appendSource(file_name, including, text);
    return text;
}

void ShaderProgramStore::appendSource(const std::string& file_name, std::vector<std::string>& including,
                                      std::string& text)
{
    // Names come from model files; a shader must stay inside the shader folder.
    if (!ovm::isPlainRelativePath(file_name))
    {
        s_log << Log::error << "Invalid shader file name \"" << file_name << "\": it must name a file below "
              << SHADER_FOLDER << "\n";
        return;
    }
    // The list holds the chain of files being read now, not every file seen so far. If a.vert
    // includes b and c, and both include d, then d is inserted twice without complaint; if d
    // includes b, the chain a.vert, b, d already holds b and the recursion stops here.
    if (std::find(including.begin(), including.end(), file_name) != including.end())
    {
        s_log << Log::error << "Shader file " << file_name << " includes itself:";
        for (const std::string& outer : including)
            s_log << " " << outer << " ->";
        s_log << " " << file_name << "\n";
        return;
    }

    // Binary: a carriage return before a line feed stays in the line.
    std::ifstream file(SHADER_FOLDER + file_name, std::ios::binary);
    if (!file)
    {
        s_log << Log::warning << "Could not open shader file " << file_name << "\n";
        return;
    }

    including.push_back(file_name);
    std::string line;
    while (std::getline(file, line))
    {
        const std::size_t first_quote = line.find('"');
        // Only a line that begins with the directive and holds a quote is expanded. An indented
        // one, or one with angle brackets alone, goes to the GLSL compiler as it stands.
        if (line.compare(0, 8, "#include") != 0 || first_quote == std::string::npos)
        {
            // getline took the line feed off. Putting it back, even after a last line that had
            // none, keeps an included file's end from running into the including file's next line.
            text += line + "\n";
            continue;
        }
        const std::size_t last_quote = line.rfind('"');
        // A missing closing quote is tolerated: both #include "a.glsl" and #include "a.glsl give
        // a.glsl.
        const std::string included = last_quote == first_quote
                                         ? line.substr(first_quote + 1)
                                         : line.substr(first_quote + 1, last_quote - first_quote - 1);
        appendSource(included, including, text);
    }
    // The loop ends the same way at the end of the file and on a read failure; only the bad bit
    // tells them apart. The text read so far is kept.
    if (file.bad())
        s_log << Log::error << "Could not read shader file " << file_name << " to its end.\n";
    // Taking the name off again is what allows a later sibling to include the same file.
    including.pop_back();
}

void ShaderProgramStore::printShaderInfoLog(const std::string& name, const std::string& info_log,
                                            const std::string& vertex_source,
                                            const std::string& fragment_source)
{
    s_log << "Shader " << name << " infolog:\n" << info_log << "\n";
    s_log << name << ".vert: \n\n";
    listSource(vertex_source);
    s_log << "\n" << name << ".frag: \n\n";
    listSource(fragment_source);
}

std::string ShaderProgramStore::withDebugDefines(const std::string& defines) const
{
    // With 3 and 7 switched on, the result is the version line, "#define XXX_DEBUG_3", "#define
    // XXX_DEBUG_7" and then the remaining defines. Text without the version line gets the debug
    // lines in front.
    std::string debug;
    for (unsigned number : debug_numbers_)
        debug += "#define XXX_DEBUG_" + toText(number) + "\n";
    const std::size_t version_length = std::char_traits<char>::length(VERSION_LINE);
    if (defines.compare(0, version_length, VERSION_LINE) != 0)
        return debug + defines;
    return defines.substr(0, version_length) + debug + defines.substr(version_length);
}

void ShaderProgramStore::reloadShaders()
{
    for (Entry& entry : cache_)
    {
        osg::Program& program = *entry.program;
        // Without emptying the program first, addShaders would attach a second pair beside the old
        // one.
        while (program.getNumShaders() > 0)
            program.removeShader(program.getShader(program.getNumShaders() - 1));
        hooks_.release(program);
        std::string vertex_source;
        std::string fragment_source;
        // The debug lines go only into this build and not into the entry. The cache key stays the
        // same, so getProgram still finds the program, and a number switched off is gone at the
        // next reload. The settings are those of the first build.
        addShaders(program, entry.name, withDebugDefines(entry.defines), vertex_source, fragment_source);
        // The program keeps its place in every state set whether or not it
        // links, so a developer editing a shader only needs to see why.
        std::string info_log;
        if (!hooks_.link(program, info_log))
        {
            s_log << Log::error << "Reloaded shader " << entry.name << " does not link.\n";
            printShaderInfoLog(entry.name, info_log, vertex_source, fragment_source);
        }
    }
}

std::string ShaderProgramStore::toggleProgramDebug(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return "Need debug number as arg";
    std::istringstream in(args[0]);
    unsigned number = 0;
    // Reading "-1" into an unsigned would wrap to a huge number instead of failing, hence the test
    // for the sign. The peek rejects trailing characters: "12" passes, "12x" does not.
    if (args[0].empty() || args[0][0] == '-' || !(in >> number) || in.peek() != std::char_traits<char>::eof())
        return "Invalid debug number " + args[0];

    std::string reply;
    const auto it = std::find(debug_numbers_.begin(), debug_numbers_.end(), number);
    if (it == debug_numbers_.end())
    {
        debug_numbers_.push_back(number);
        reply = "Enabled shader debug " + args[0];
    }
    else
    {
        debug_numbers_.erase(it);
        reply = "Disabled shader debug " + args[0];
    }
    // Rebuilds the whole cache, since nothing records which shaders test the number.
    reloadShaders();
    return reply;
}
