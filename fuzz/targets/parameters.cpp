// Parameter files (the settings files, "tanks.xml" and the like): a file
// loaded into a fresh store, saved back over itself and loaded again.

#include "Exception.h"
#include "FuzzSupport.h"
#include "ParameterManager.h"

namespace
{

// The string is built on the first call, which also runs prepare(); later calls return the same
// object. Every run in the process therefore overwrites one file, and the returned reference stays
// valid.
const std::string& path()
{
    static const std::string file = fuzz::prepare() + "fuzz.xml";
    return file;
}

// The arguments are pasted in unescaped, so a caller must pass text that is already valid inside
// an XML attribute, as the seeds do with "vector&lt;bool&gt;". The console attribute appears only
// when asked for.
std::string variable(const std::string& name, const std::string& type, const std::string& value,
                     bool console = false)
{
    return "        <variable name=\"" + name + "\" value=\"" + value + "\" type=\"" + type + "\"" +
           (console ? " console=\"1\"" : "") + " />\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    try
    {
        ParameterManager parameters;
        // An Exception here ends the run: the file is then neither loaded for "tank" nor saved.
        parameters.loadParameters(path());
        // The same store reads the file again, now under the name that the seed below gives its
        // super_section, so this load meets a store already filled by the first one.
        parameters.loadParameters(path(), "tank");
        parameters.saveParameters(path());
        // A second store is needed because the first still holds its values in memory and would
        // hide anything the saved file lost.
        ParameterManager again;
        again.loadParameters(path());
    }
    catch (Exception&)
    {}
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    std::vector<Bytes> out;
    for (const char* file : {"/config_common.xml", "/config_server.xml", "/config_client.xml"})
        out.push_back(readFile(std::string(OMBREL_SOURCE_DIR) + file));
    // One variable of every type the files know.
    const std::string section =
        variable("flag", "bool", "1", true) + variable("count", "int", "-3") +
        variable("size", "unsigned", "7") + variable("speed", "float", "2.5", true) +
        variable("name", "string", "Tank Commander") + variable("wheels", "vector&lt;bool&gt;", "[1;0;1]") +
        variable("gears", "vector&lt;float&gt;", "[1;2.5]") +
        variable("slots", "vector&lt;string&gt;", "[cannon;mg]") +
        variable("ids", "vector&lt;unsigned&gt;", "[1;2;3]") +
        variable("table", "vector&lt;vector&lt;string&gt; &gt;", "[[a;b];[c]]") +
        variable("curve", "vector&lt;vector&lt;float&gt; &gt;", "[[0;1];[2;3]]") +
        variable("grid", "vector&lt;vector&lt;unsigned&gt; &gt;", "[[1];[2;3]]") +
        variable("offset", "Vector", "[0;2;0.5]") + variable("uv", "Vector2d", "[0.5;1]") +
        variable("tint", "Color", "[1;0.5;0;1]") +
        variable("pose", "Matrix", "[1;0;0;0;0;1;0;0;0;0;1;0;1;2;3;1]");
    // The section "fuzz" stands directly under the root and "heavy" inside the super_section
    // "tank", so that the plain load and the "tank" load each have a part of the file to find.
    const std::string text =
        "<?xml version=\"1.0\" ?>\n<parameters>\n    <section name=\"fuzz\">\n" + section +
        "    </section>\n    <super_section name=\"tank\">\n        <section name=\"heavy\">\n" +
        variable("mass", "float", "30") + "        </section>\n    </super_section>\n</parameters>\n";
    out.push_back(bytesOf(text));
    return out;
}

} // namespace fuzz
