/*
 * Checks the store that turns shader files and settings into linked programs. A request by name
 * and defines puts the assembled defines before the loaded source, with includes expanded, links
 * the result through a hook and caches it. Most tests replace the link and release hooks by
 * counters and a result they choose, so they need no GL context. The last fixture swaps in hooks
 * for a real context and compiles for it. Settings are read when a program is requested, so a test
 * has to change them before its call.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Program>
#include <osg/Shader>
#include <osg/State>

#include "Exception.h"
#include "GlTestContext.h"
#include "GlobalParameters.h"
#include "InTemporaryFolder.h"
#include "LogCapture.h"
#include "ThrownMessage.h"
#include "render/ShaderProgramStore.h"

namespace
{

// The store with a stand-in for the GL context that links whatever it is
// told to and remembers what it was given.
class ShaderProgramStoreTest : public InTemporaryFolder
{
protected:
    void SetUp() override
    {
        // The base class goes first, because the shader files below are written with relative
        // paths and belong in its temporary folder.
        InTemporaryFolder::SetUp();
        GlobalParameters& p = GlobalParameters::instance();
        // These settings produce the values in SHARED_DEFINES_1024; a change here needs the same
        // change there.
        p.set<unsigned>("client.graphics.instance_batch_size", 16);
        p.set<unsigned>("instances.num_layers", 3);
        p.set<unsigned>("client.shadows.map_size", 1024);
        p.set<unsigned>("instances.cell_resolution", 9);
        p.set<float>("instances.base_draw_distance", 90.0f);
        p.set<bool>("dev.disable_shaders", false);

        ShaderProgramStore::GlHooks hooks;
        hooks.link = [this](osg::Program&, std::string& info_log) {
            ++links_;
            // Written even when the link succeeds. Tests of a failed link look for this text in
            // the log.
            info_log = "0:3(1): error: syntax error";
            return link_result_;
        };
        hooks.release = [this](osg::Program&) { ++releases_; };
        store_ = std::make_unique<ShaderProgramStore>(hooks);

        writeText("data/shaders/plain.vert", "void main() { gl_Position = ftransform(); }\n");
        writeText("data/shaders/plain.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
    }

    // Returns a readable text when the program has no shader of the type, so a comparison fails
    // with a clear message and no null pointer is followed.
    static std::string shaderSource(const osg::Program& program, osg::Shader::Type type)
    {
        for (unsigned i = 0; i < program.getNumShaders(); ++i)
            if (program.getShader(i)->getType() == type)
                return program.getShader(i)->getShaderSource();
        return "(no shader)";
    }

    std::unique_ptr<ShaderProgramStore> store_;
    // What the link hook answers. A test may change it between two requests, since the hook reads
    // it at each call.
    bool link_result_ = true;
    int links_ = 0;
    int releases_ = 0;
};

// The shared lines as the settings of SetUp give them, in the order in which the store writes
// them. INSTANCE_BATCH_SIZE and NUM_INSTANCE_LAYERS are copies of settings, while the shadow step
// and the draw distance are computed.
const std::string SHARED_DEFINES_1024 = "#define INSTANCE_BATCH_SIZE 16\n"
                                        "#define NUM_VEC3S_PER_INSTANCE 2\n"
                                        "#define NUM_INSTANCE_LAYERS 3\n"
                                        "#define SHADOW_MAP_DT 0.00195312\n"
                                        "#define BASE_DRAW_DIST 40\n"
                                        "#define PERCENTAGE_CLOSER_FILTERING\n";

TEST_F(ShaderProgramStoreTest, DefinesFollowVersionLineThenCallerThenSharedSettings)
{
    EXPECT_EQ(ShaderProgramStore::assembleDefines("#define SHADOW\n"),
              "#version 110\n#define SHADOW\n" + SHARED_DEFINES_1024);
}

// The shadow step is 2 / map_size with six significant digits: 2 / 1024 gives 0.00195312. The draw
// distance is base distance * half / resolution, where half is (resolution - 1) / 2 in whole
// numbers. For 9 and 90 that is 90 * 4 / 9 = 40, for 8 and 100 it is 100 * 3 / 8 = 37.5, and for 1
// it is 0. Filtering is on for 1024 and 2048 but off for 1023 and 512.
TEST_F(ShaderProgramStoreTest, SharedDefinesTrackTheirSettings)
{
    struct Case
    {
        unsigned map_size;
        unsigned cell_resolution;
        float base_draw_distance;
        const char* shadow_line;
        const char* draw_line;
        bool filtering;
    };
    const Case cases[] = {
        {1024, 9, 90.0f, "#define SHADOW_MAP_DT 0.00195312\n", "#define BASE_DRAW_DIST 40\n", true},
        {1023, 9, 90.0f, "#define SHADOW_MAP_DT 0.00195503\n", "#define BASE_DRAW_DIST 40\n", false},
        {2048, 1, 90.0f, "#define SHADOW_MAP_DT 0.000976562\n", "#define BASE_DRAW_DIST 0\n", true},
        {512, 8, 100.0f, "#define SHADOW_MAP_DT 0.00390625\n", "#define BASE_DRAW_DIST 37.5\n", false},
    };
    GlobalParameters& p = GlobalParameters::instance();
    for (const Case& c : cases)
    {
        p.set<unsigned>("client.shadows.map_size", c.map_size);
        p.set<unsigned>("instances.cell_resolution", c.cell_resolution);
        p.set<float>("instances.base_draw_distance", c.base_draw_distance);
        const std::string text = ShaderProgramStore::assembleDefines("");
        EXPECT_NE(text.find(c.shadow_line), std::string::npos) << c.map_size << "\n" << text;
        EXPECT_NE(text.find(c.draw_line), std::string::npos) << c.cell_resolution << "\n" << text;
        EXPECT_EQ(text.find("#define PERCENTAGE_CLOSER_FILTERING\n") != std::string::npos, c.filtering)
            << c.map_size;
    }
}

// Both settings are divisors in the shared defines. A zero is reported with the name of the
// setting before a program is made, so the cache stays empty.
TEST_F(ShaderProgramStoreTest, ZeroDivisorSettingsAreRejectedByName)
{
    GlobalParameters& p = GlobalParameters::instance();
    p.set<unsigned>("client.shadows.map_size", 0);
    EXPECT_EQ(thrownMessage([&] { store_->getProgram("plain", ""); }),
              "The setting client.shadows.map_size must be above 0.");
    // Put back to a valid value, otherwise the second request would complain about the map size
    // again.
    p.set<unsigned>("client.shadows.map_size", 1024);
    p.set<unsigned>("instances.cell_resolution", 0);
    EXPECT_EQ(thrownMessage([&] { store_->getProgram("plain", ""); }),
              "The setting instances.cell_resolution must be above 0.");
    EXPECT_EQ(store_->getNumPrograms(), 0u);
}

TEST_F(ShaderProgramStoreTest, SameNameAndDefinesShareOneProgram)
{
    LogCapture log;
    // Starts at the opposite of what is expected, so the test notices if the store leaves the flag
    // unwritten.
    bool reused = true;
    osg::ref_ptr<osg::Program> first = store_->getProgram("plain", "#define SHADOW\n", &reused);
    EXPECT_FALSE(reused);
    EXPECT_TRUE(log.contains("Creating shader plain\n"));

    osg::ref_ptr<osg::Program> second = store_->getProgram("plain", "#define SHADOW\n", &reused);
    EXPECT_TRUE(reused);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(log.contains("Reusing shader plain\n"));
    // Two requests, one link: a cached program is returned without asking the hook again.
    EXPECT_EQ(links_, 1);

    osg::ref_ptr<osg::Program> unshadowed = store_->getProgram("plain", "", &reused);
    EXPECT_FALSE(reused);
    EXPECT_NE(unshadowed, first);

    // A changed setting changes the assembled text, so the old program no
    // longer fits.
    GlobalParameters::instance().set<unsigned>("client.shadows.map_size", 512);
    EXPECT_NE(store_->getProgram("plain", "#define SHADOW\n", &reused), first);
    EXPECT_FALSE(reused);
    // Shadowed at 1024, unshadowed, and shadowed at 512. The program for the old map size stays in
    // the cache, so going back to that setting would find it.
    EXPECT_EQ(store_->getNumPrograms(), 3u);
}

TEST_F(ShaderProgramStoreTest, ProgramHoldsBothShadersWithAssembledSources)
{
    osg::ref_ptr<osg::Program> program = store_->getProgram("plain", "#define LIGHTING\n");
    ASSERT_EQ(program->getNumShaders(), 2u);
    EXPECT_EQ(program->getName(), "plain");
    const std::string defines = "#version 110\n#define LIGHTING\n" + SHARED_DEFINES_1024;
    EXPECT_EQ(shaderSource(*program, osg::Shader::VERTEX),
              defines + "void main() { gl_Position = ftransform(); }\n");
    EXPECT_EQ(shaderSource(*program, osg::Shader::FRAGMENT),
              defines + "void main() { gl_FragColor = vec4(1.0); }\n");
    // The vertex shader comes first. DebugToggleRebuildsEveryProgramInPlace relies on this order
    // when it takes shader 0 as the vertex shader.
    EXPECT_EQ(program->getShader(0)->getName(), "plain.vert");
    EXPECT_EQ(program->getShader(1)->getName(), "plain.frag");
}

// The listing numbers the lines of the assembled text, not of the file, so they match the line
// numbers a compiler reports. The version line is 1, the six shared lines are 2 to 7, and the
// first line of the file is therefore 8.
TEST_F(ShaderProgramStoreTest, FailedLinkLogsNumberedSourcesThrowsAndIsRetried)
{
    LogCapture log;
    link_result_ = false;
    EXPECT_EQ(
        thrownMessage([&] { store_->getProgram("plain", ""); }),
        "Failed to compile shader \"plain\". You might try lowering the quality settings or installing a "
        "new graphics driver.");
    EXPECT_TRUE(log.contains("Shader plain infolog:\n0:3(1): error: syntax error\n"));
    EXPECT_TRUE(log.contains("plain.vert: \n\n(1) #version 110\n(2) #define INSTANCE_BATCH_SIZE 16\n"));
    EXPECT_TRUE(log.contains("(8) void main() { gl_Position = ftransform(); }\n"));
    EXPECT_TRUE(log.contains("\nplain.frag: \n\n(1) #version 110\n"));
    EXPECT_EQ(store_->getNumPrograms(), 0u);

    // The failed program was not cached, so the same request builds and links again; links_
    // reaches 2.
    link_result_ = true;
    bool reused = true;
    store_->getProgram("plain", "", &reused);
    EXPECT_FALSE(reused);
    EXPECT_EQ(links_, 2);
}

TEST_F(ShaderProgramStoreTest, MissingFileIsWarnedAndFailsTheRequest)
{
    LogCapture log;
    // A missing file only brings a warning and leaves the source without its text. It is the link
    // that fails the request, and since the fake would accept anything, the failure has to be set
    // here.
    link_result_ = false;
    EXPECT_NE(thrownMessage([&] { store_->getProgram("absent", ""); }).find("\"absent\""), std::string::npos);
    EXPECT_TRUE(log.contains("Could not open shader file absent.vert\n"));
    EXPECT_TRUE(log.contains("Could not open shader file absent.frag\n"));
}

// With the switch on, a program whose defines do not include INSTANCED comes back without shaders,
// which OSG treats as fixed-function drawing. It is neither linked nor cached but is still
// reported as reused, so a caller must not take that flag to mean that a cached program exists.
TEST_F(ShaderProgramStoreTest, DevelopmentSwitchLeavesOnlyInstancedProgramsReal)
{
    GlobalParameters::instance().set<bool>("dev.disable_shaders", true);
    bool reused = true;
    osg::ref_ptr<osg::Program> fixed = store_->getProgram("plain", "#define LIGHTING\n", &reused);
    EXPECT_EQ(fixed->getNumShaders(), 0u);
    EXPECT_TRUE(reused);
    EXPECT_EQ(store_->getNumPrograms(), 0u);
    EXPECT_EQ(links_, 0);

    osg::ref_ptr<osg::Program> instanced = store_->getProgram("plain", "#define INSTANCED\n", &reused);
    EXPECT_EQ(instanced->getNumShaders(), 2u);
    EXPECT_FALSE(reused);
    EXPECT_EQ(store_->getNumPrograms(), 1u);
}

TEST_F(ShaderProgramStoreTest, NamesThatLeaveTheShaderFolderAreRefused)
{
    // The file exists, so a refusal of "../secret" cannot be mistaken for a file that was not
    // found. The check works on the name alone: it turns down parent folders, absolute paths, the
    // empty name, backslashes and doubled slashes.
    writeText("data/secret.vert", "secret\n");
    for (const char* name : {"../secret", "/etc/passwd", "a/../../secret", "", "a\\b", "sub//x"})
    {
        EXPECT_EQ(thrownMessage([&] { store_->getProgram(name, ""); }),
                  "Invalid shader name \"" + std::string(name) +
                      "\": it must name a file below data/shaders/.")
            << name;
    }
    // The refusal comes before any link.
    EXPECT_EQ(links_, 0);

    // A model may name a shader in a subfolder.
    writeText("data/shaders/terrain/ground.vert", "v\n");
    writeText("data/shaders/terrain/ground.frag", "f\n");
    EXPECT_EQ(store_->getProgram("terrain/ground", "")->getNumShaders(), 2u);
}

TEST_F(ShaderProgramStoreTest, IncludeLinesAreExpandedByTheirRules)
{
    writeText("data/shaders/common.h", "float shared_fn();\n");
    // The inner include gives no folder and still finds common.h, so names count from
    // data/shaders/ and not from the folder of the including file. The last line has no line feed,
    // to show that an included file gets one too.
    writeText("data/shaders/lib/inner.h", "#include \"common.h\"\nfloat inner_fn();");
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected;
    };
    // An include counts only at the very start of a line and with at least one quote; otherwise
    // the line is passed through unchanged. The name runs from the first quote to the last one, or
    // to the end of the line if there is only one. That is why a quote in a trailing comment
    // becomes part of the name. An include that cannot be read vanishes, and the lines around it
    // stay.
    const Case cases[] = {
        {"replaced", "#include \"common.h\"\nvoid main() {}\n", "float shared_fn();\nvoid main() {}\n"},
        {"indented stays", "  #include \"common.h\"\n", "  #include \"common.h\"\n"},
        {"without quotes stays", "#include common.h\n", "#include common.h\n"},
        {"one quote takes the rest", "#include \"common.h\n", "float shared_fn();\n"},
        {"between first and last quote", "#include \"common.h\" // \"\n", ""},
        {"nested below a subfolder", "#include \"lib/inner.h\"\n", "float shared_fn();\nfloat inner_fn();\n"},
        {"last line gets a line feed", "a\nb", "a\nb\n"},
        {"carriage returns stay", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"missing include reads empty", "x\n#include \"nothere.h\"\ny\n", "x\ny\n"},
        {"empty file", "", ""},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        // The same file is overwritten for each case, which works because loadShaderSource reads
        // it again on every call.
        writeText("data/shaders/case.vert", c.text);
        EXPECT_EQ(ShaderProgramStore::loadShaderSource("case.vert"), c.expected) << c.name;
    }
    // "common.h\" // " names no file.
    EXPECT_TRUE(log.contains("Invalid shader file name \"common.h\" // \"")) << log.text();
    EXPECT_TRUE(log.contains("Could not open shader file nothere.h\n"));
}

// Only the include that would close the cycle is dropped, and the rest of the text is kept. For
// a.h the chain is a.h, b.h, a.h: the third step is logged and left out, so the result is "a" and
// "b". What counts is the chain of files being expanded, not every file seen so far.
TEST_F(ShaderProgramStoreTest, IncludeCyclesEndWithANamedError)
{
    writeText("data/shaders/self.h", "top\n#include \"self.h\"\nbottom\n");
    writeText("data/shaders/a.h", "a\n#include \"b.h\"\n");
    writeText("data/shaders/b.h", "b\n#include \"a.h\"\n");
    // Included twice side by side is no cycle.
    writeText("data/shaders/twice.h", "#include \"common.h\"\n#include \"common.h\"\n");
    writeText("data/shaders/common.h", "c\n");

    LogCapture log;
    EXPECT_EQ(ShaderProgramStore::loadShaderSource("self.h"), "top\nbottom\n");
    EXPECT_TRUE(log.contains("Shader file self.h includes itself: self.h -> self.h\n"));
    EXPECT_EQ(ShaderProgramStore::loadShaderSource("a.h"), "a\nb\n");
    EXPECT_TRUE(log.contains("Shader file a.h includes itself: a.h -> b.h -> a.h\n"));
    // Empties the log, as the messages of the two real cycles would fail the last check.
    log.clear();
    EXPECT_EQ(ShaderProgramStore::loadShaderSource("twice.h"), "c\nc\n");
    EXPECT_FALSE(log.contains("includes itself"));
}

// The same kind of name that makes getProgram throw is only logged here, and the include reads as
// empty. The lines before and after must survive, which shows that expansion goes on past a
// refused include.
TEST_F(ShaderProgramStoreTest, IncludesThatLeaveTheShaderFolderAreNotRead)
{
    writeText("data/secret.h", "secret\n");
    LogCapture log;
    for (const char* include : {"../secret.h", "/etc/hostname", "", "x/./y"})
    {
        writeText("data/shaders/case.vert", "before\n#include \"" + std::string(include) + "\"\nafter\n");
        EXPECT_EQ(ShaderProgramStore::loadShaderSource("case.vert"), "before\nafter\n") << include;
        EXPECT_TRUE(log.contains("Invalid shader file name \"" + std::string(include) + "\""));
    }
}

// The overlong line and all lines after it are left out of that shader's listing, but the listing
// of the fragment shader still follows in full.
TEST_F(ShaderProgramStoreTest, InfoLogListingStopsAtAnOverlongLine)
{
    LogCapture log;
    ShaderProgramStore::printShaderInfoLog("p", "bad", "one\n" + std::string(500, 'x') + "\nthree\n",
                                           "first\nsecond");
    EXPECT_TRUE(
        log.contains("Shader p infolog:\nbad\np.vert: \n\n(1) one\n\np.frag: \n\n(1) first\n(2) second\n"))
        << log.text();
    EXPECT_FALSE(log.contains("three"));
}

TEST_F(ShaderProgramStoreTest, DebugToggleRebuildsEveryProgramInPlace)
{
    // Two programs that differ in their defines, so the toggle has to reach more than one cache
    // entry.
    osg::ref_ptr<osg::Program> program = store_->getProgram("plain", "#define SHADOW\n");
    osg::ref_ptr<osg::Program> other = store_->getProgram("plain", "");
    // Held, so that its address cannot be handed out again to a new shader.
    const osg::ref_ptr<osg::Shader> old_vertex = program->getShader(0);

    EXPECT_EQ(store_->toggleProgramDebug({"3"}), "Enabled shader debug 3");
    // One release for each cached program, before its new shaders take over.
    EXPECT_EQ(releases_, 2);
    ASSERT_EQ(program->getNumShaders(), 2u);
    // The program object stays the same and only its shaders are exchanged, so whoever already
    // holds the program gets the new code without asking again.
    EXPECT_NE(program->getShader(0), old_vertex.get());
    EXPECT_EQ(old_vertex->referenceCount(), 1) << "the program still holds its old shader";
    // GLSL accepts nothing before "#version", so the debug lines follow it.
    const std::string expected_defines =
        "#version 110\n#define XXX_DEBUG_3\n#define SHADOW\n" + SHARED_DEFINES_1024;
    EXPECT_EQ(shaderSource(*program, osg::Shader::FRAGMENT),
              expected_defines + "void main() { gl_FragColor = vec4(1.0); }\n");
    // Searching backwards from position 0 finds the text only at the very start, so a result of 0
    // means "begins with".
    EXPECT_EQ(shaderSource(*other, osg::Shader::VERTEX).rfind("#version 110\n#define XXX_DEBUG_3\n", 0), 0u);

    // The reply repeats the argument as typed, but the number counts: "07" defines XXX_DEBUG_7,
    // and "7" below switches the same one off again.
    EXPECT_EQ(store_->toggleProgramDebug({"07"}), "Enabled shader debug 07");
    EXPECT_EQ(shaderSource(*program, osg::Shader::VERTEX)
                  .rfind("#version 110\n#define XXX_DEBUG_3\n#define XXX_DEBUG_7\n", 0),
              0u);

    EXPECT_EQ(store_->toggleProgramDebug({"3"}), "Disabled shader debug 3");
    EXPECT_EQ(store_->toggleProgramDebug({"7"}), "Disabled shader debug 7");
    EXPECT_EQ(shaderSource(*program, osg::Shader::VERTEX).rfind("#version 110\n#define SHADOW\n", 0), 0u);
    // Reloading keeps the cache as it was.
    bool reused = false;
    // After both switches are off again, the old request must still find its entry, with no second
    // program beside it.
    EXPECT_EQ(store_->getProgram("plain", "#define SHADOW\n", &reused), program);
    EXPECT_TRUE(reused);
    EXPECT_EQ(store_->getNumPrograms(), 2u);
}

// Exactly one argument is accepted, and it has to consist of digits from start to end. Signs,
// trailing letters and the empty text are refused.
TEST_F(ShaderProgramStoreTest, DebugToggleRefusesBadArguments)
{
    // There has to be a program in the cache, otherwise no release would ever be counted and the
    // last check would prove nothing.
    store_->getProgram("plain", "");
    struct Case
    {
        std::vector<std::string> args;
        const char* reply;
    };
    const Case cases[] = {
        {{}, "Need debug number as arg"},      {{"1", "2"}, "Need debug number as arg"},
        {{"abc"}, "Invalid debug number abc"}, {{"-1"}, "Invalid debug number -1"},
        {{"2x"}, "Invalid debug number 2x"},   {{""}, "Invalid debug number "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store_->toggleProgramDebug(c.args), c.reply) << c.reply;
    EXPECT_EQ(releases_, 0);
}

// In contrast to a first request, a failed reload does not throw: it writes the listing to the
// log, and the program stays in the cache under its old key.
TEST_F(ShaderProgramStoreTest, ReloadThatFailsToLinkKeepsTheProgramAndSaysWhy)
{
    osg::ref_ptr<osg::Program> program = store_->getProgram("plain", "");
    writeText("data/shaders/plain.frag", "broken\n");
    // Set only after the first request, which has to succeed for a program to be there at all.
    link_result_ = false;
    LogCapture log;
    store_->reloadShaders();
    EXPECT_TRUE(log.contains("Reloaded shader plain does not link.\n"));
    EXPECT_TRUE(log.contains("(8) broken\n"));
    bool reused = false;
    EXPECT_EQ(store_->getProgram("plain", "", &reused), program);
    EXPECT_TRUE(reused);
}

// Builds real programs in a small window's GL context under Xvfb.
class ShaderProgramStoreGlTest : public ShaderProgramStoreTest
{
protected:
    void SetUp() override
    {
        // The base fixture writes the shader files and settings and makes a store with the fake
        // hooks; that store is replaced below once a context exists.
        ShaderProgramStoreTest::SetUp();
        context_ = glTestContext();
        if (!context_)
            GTEST_SKIP() << "No GL context; run under xvfb-run";
        // The lambda needs no capture because context_ is static. It asks for the state when a
        // hook runs, not when the store is made.
        store_ = std::make_unique<ShaderProgramStore>(
            ShaderProgramStore::hooksForState([] { return context_->getState(); }));
    }

    static bool isLinked(const osg::Program& program)
    {
        // OSG keeps the link result per context, so the program is asked for the one that belongs
        // to this state. No entry, as for a program never compiled there, counts as not linked.
        const osg::Program::PerContextProgram* pcp = program.getPCP(*context_->getState());
        return pcp && pcp->isLinked();
    }

    static osg::GraphicsContext* context_;
};

osg::GraphicsContext* ShaderProgramStoreGlTest::context_ = nullptr;

TEST_F(ShaderProgramStoreGlTest, IncludedSourceCompilesAndDebugDefinesKeepItValid)
{
    // Uses INSTANCE_BATCH_SIZE, so it compiles only if the assembled defines stand before the
    // included text. With the 16 from SetUp the colour is 16 / 16.0 = 1.0, white.
    writeText("data/shaders/colour.h", "vec4 colour() { return vec4(float(INSTANCE_BATCH_SIZE) / 16.0); }\n");
    writeText("data/shaders/lit.vert", "void main() { gl_Position = ftransform(); }\n");
    // Both branches have to compile: the first link takes the one with the include's function, and
    // the one after the toggle takes the other.
    writeText("data/shaders/lit.frag", "#include \"colour.h\"\n"
                                       "void main() {\n"
                                       "#ifdef XXX_DEBUG_3\n"
                                       "    gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);\n"
                                       "#else\n"
                                       "    gl_FragColor = colour();\n"
                                       "#endif\n"
                                       "}\n");
    LogCapture log;
    osg::ref_ptr<osg::Program> program = store_->getProgram("lit", "#define SHADOW\n");
    EXPECT_TRUE(isLinked(*program));

    EXPECT_EQ(store_->toggleProgramDebug({"3"}), "Enabled shader debug 3");
    // The same program object as before, linked again with its new shaders.
    EXPECT_TRUE(isLinked(*program));
    EXPECT_FALSE(log.contains("does not link")) << log.text();
}

TEST_F(ShaderProgramStoreGlTest, CompileErrorReachesTheLogAndTheCaller)
{
    writeText("data/shaders/broken.frag", "void main() { gl_FragColor = undefined_name; }\n");
    writeText("data/shaders/broken.vert", "void main() { gl_Position = ftransform(); }\n");
    LogCapture log;
    // Only the beginning of the message is compared; the advice that follows it is checked with
    // the fake linker.
    EXPECT_EQ(thrownMessage([&] {
                  store_->getProgram("broken", "");
              }).rfind("Failed to compile shader \"broken\"", 0),
              0u);
    const std::string text = log.text();
    // The log holds the compiler's message first and the numbered sources after it. Both contain
    // undefined_name, so the search below is cut off where the listing of broken.vert begins.
    const std::size_t info = text.find("Shader broken infolog:\n");
    ASSERT_NE(info, std::string::npos) << text;
    // The compiler's message itself, not only the listed source line.
    EXPECT_NE(text.substr(info, text.find("broken.vert: ") - info).find("broken.frag: "), std::string::npos)
        << text;
    EXPECT_NE(text.substr(info, text.find("broken.vert: ") - info).find("undefined_name"), std::string::npos)
        << text;
    EXPECT_EQ(store_->getNumPrograms(), 0u);
}

} // namespace
