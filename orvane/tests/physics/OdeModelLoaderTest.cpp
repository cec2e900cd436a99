/*
 * Writes XML descriptions of rigid bodies into a folder, has an OdeModelLoader turn them into
 * bodies of a simulator, and checks the finished body or the text of the error. String builders
 * put the XML together and the fixture's load() and error() take it from there. Folder, simulator
 * and loader are shared by the loads of one test. The loader keeps a prototype for a name it has
 * loaded, so a new description needs a new name, and bodies made earlier in a test still count in
 * the simulator.
 */
#include <string>

#include <gtest/gtest.h>

#include "Exception.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeGeom.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeModelLoader.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeTrimeshGeom.h"
#include "physics/Trimesh.h"
#include "PhysicsTestSupport.h"

using namespace physics;
using namespace physics_test;

namespace
{

// Starts with a space so that it can follow another attribute directly. Several tests depend on
// the mass of 2, such as the refusal text "has mass 2" and the ballasted body's total of 4.
const std::string SHAPE_SURFACE = " bounciness=\"0.25\" mass=\"2\" friction=\"0.5\"";

// The extra text lands inside the opening tag, after the surface attributes, so it has to bring
// its own leading space, as in " mass_only=\"1\"".
std::string boxShape(const std::string& name, const std::string& extra = "")
{
    return "<Shape name=\"" + name + "\" type=\"box\"" + SHAPE_SURFACE + extra +
           "><Dimensions x=\"1\" y=\"2\" z=\"3\"/></Shape>";
}

// Supplies the root element the loader insists on; a file with another root, such as Body, is
// refused as no valid rigidbody file.
std::string rigidBody(const std::string& content)
{
    return "<?xml version=\"1.0\"?>\n<RigidBody>" + content + "</RigidBody>\n";
}

// The body is made static because a trimesh in a non-static one is refused. The text follows the
// opening tag with nothing in between, since a line break there would itself be a format error, as
// the "leadingbreak" case shows.
std::string trimesh(const std::string& text)
{
    return "<Static value=\"1\"/><Shape name=\"mesh\" type=\"trimesh\"" + SHAPE_SURFACE + ">" + text +
           "</Shape>";
}

// The message of an error in a model: the loader's contexts, outermost first.
std::string chain(std::initializer_list<std::string> parts)
{
    std::string text;
    // The separator goes before every part but the first, so two parts give one separator and a
    // single part gives none.
    for (const std::string& part : parts)
        text += (text.empty() ? "" : Exception::separator()) + part;
    return text;
}

// GoogleTest builds a fresh fixture for each test, so the loader's cache and the simulator's list
// of bodies start empty and the tests can compare absolute counts.
class OdeModelLoaderTest : public ::testing::Test
{
protected:
    // Writes the file first and then asks for the model by the same name. If that name was loaded
    // before, the cached prototype answers and the new text has no effect.
    OdeRigidBody* load(const std::string& name, const std::string& xml)
    {
        folder_.write("data/models/" + name + ".xml", xml);
        return loader_.instantiateModel(&sim_, name);
    }
    // Turns a failed load into its full message, contexts included. A load that succeeds gives "no
    // error" and leaves its body in the simulator, which matters to callers that count bodies.
    // Exceptions of other types pass through and fail the test.
    std::string error(const std::string& name, const std::string& xml)
    {
        try
        {
            load(name, xml);
        }
        catch (const Exception& e)
        {
            return e.getMessage();
        }
        return "no error";
    }

    // Loads the description; an accepted one loads without an error, a
    // refused one fails with the refusal's text and makes no body.
    void expectLoadedOrRefused(const std::string& name, const std::string& xml, bool accepted,
                               const std::string& refusal)
    {
        SCOPED_TRACE(name);
        // Counted before the load because accepted cases earlier in the same table have left their
        // bodies behind; a fixed expected count would fail after the first of them.
        const std::size_t bodies = sim_.getBodies().size();
        const std::string message = error(name, xml);
        if (accepted)
        {
            EXPECT_EQ(message, "no error");
            return;
        }
        // Searches for the refusal instead of comparing the whole message, because the loader's
        // contexts stand in front of it.
        EXPECT_NE(std::string::npos, message.find(refusal)) << message;
        EXPECT_EQ(sim_.getBodies().size(), bodies);
    }

    // Members are destroyed in reverse order, so the folder is made before the simulator and the
    // loader and outlasts both.
    TemporaryFolder folder_;
    OdeSimulator sim_{"loader", quietSettings()};
    OdeModelLoader loader_;
};

} // namespace

// One description that uses many of the elements at once. The transform's entries are given out of
// order to show that they are read by name, and the Unknown element must be passed over without an
// error.
TEST_F(OdeModelLoaderTest, DescriptionSetsTheBody)
{
    OdeRigidBody* body =
        load("full", rigidBody("<Static value=\"1\"/><COG x=\"0\" y=\"0.5\" z=\"-1\"/>" + boxShape("hull") +
                               "<Shape name=\"ball\" type=\"sphere\" sensor=\"1\"" + SHAPE_SURFACE +
                               "><Dimensions radius=\"0.7\"/>"
                               "<Transform _11=\"1\" _22=\"1\" _33=\"1\" _14=\"4\" _24=\"5\" "
                               "_34=\"6\" _21=\"0\" _31=\"0\" _12=\"0\" _32=\"0\" _13=\"0\" "
                               "_23=\"0\"/></Shape>"
                               "<Lifetime value=\"5\"/><ActivationPoints value=\"10\"/>"
                               "<AlignCog value=\"1\"/><ClientSide value=\"true\"/>"
                               "<Unknown value=\"ignored\"/>"));
    EXPECT_EQ("full", body->getName());
    EXPECT_TRUE(body->isStatic());
    EXPECT_EQ(Vector(0, 0.5f, -1), body->getCogOffset());
    EXPECT_EQ(5, body->getLifetime());
    EXPECT_EQ(10u, body->getActivationPoints());
    EXPECT_TRUE(body->getAlignCog());
    EXPECT_TRUE(body->isClientSide());
    ASSERT_EQ(2u, body->getGeoms().size());

    // Shapes keep the order of their elements in the XML, so index 0 is the hull and index 1 the
    // ball.
    const OdeGeom& hull = *body->getGeoms()[0];
    EXPECT_EQ("hull", hull.getName());
    EXPECT_EQ(GT_BOX, hull.getType());
    EXPECT_EQ(Vector(1, 2, 3), static_cast<const OdeBoxGeom&>(hull).getSides());
    EXPECT_FLOAT_EQ(0.25f, hull.getBounciness());
    EXPECT_FLOAT_EQ(2.0f, hull.getMassValue());
    EXPECT_FLOAT_EQ(0.5f, hull.getFriction());
    EXPECT_FALSE(hull.isSensor());
    EXPECT_EQ(Matrix(), hull.getOffset()); // no Transform: at the origin, unrotated

    const OdeGeom& ball = *body->getGeoms()[1];
    EXPECT_TRUE(ball.isSensor());
    // The translation comes from the fourth column of the transform: _14, _24 and _34 give (4, 5,
    // 6).
    EXPECT_EQ(Vector(4, 5, 6), ball.getOffset().getTranslation());
}

// The flags do not share one spelling: Static is set by "1" and not by "true", AlignCog by "1" and
// not by "yes", ClientSide by "true" and not by "TRUE". A missing attribute or element leaves the
// flag off.
TEST_F(OdeModelLoaderTest, FlagsReadOnlyTheirExactTexts)
{
    struct Case
    {
        const char* xml;
        bool is_static;
        bool align_cog;
        bool client_side;
    };
    const Case cases[] = {
        {"<Static value=\"true\"/>", false, false, false},
        {"<Static value=\"1\"/>", true, false, false},
        {"<AlignCog value=\"1\"/><ClientSide value=\"true\"/>", false, true, true},
        {"<AlignCog value=\"yes\"/><ClientSide value=\"TRUE\"/>", false, false, false},
        {"<AlignCog/>", false, false, false},
        {"", false, false, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.xml);
        // The counter gives names flags0, flags1 and so on. With one name for all rows, the cached
        // prototype of the first would be returned for the rest.
        OdeRigidBody* body = load("flags" + std::to_string(n++), rigidBody(c.xml + boxShape("b")));
        EXPECT_EQ(c.is_static, body->isStatic());
        EXPECT_EQ(c.align_cog, body->getAlignCog());
        EXPECT_EQ(c.client_side, body->isClientSide());
    }
}

// A missing number is no error: it reads as zero and is only logged. With a mass of zero the shape
// needs no inertia either, so the body can still be made.
TEST_F(OdeModelLoaderTest, MissingShapeAttributesReadAsZero)
{
    // Has to exist before the load, or the message about the missing attribute would be written
    // before anything captures it.
    LogCapture log;
    OdeRigidBody* body = load("bare", rigidBody("<Shape name=\"b\" type=\"box\"><Dimensions x=\"1\" y=\"1\" "
                                                "z=\"1\"/></Shape>"));
    const OdeGeom& b = *body->getGeoms()[0];
    EXPECT_EQ(0.0f, b.getMassValue());
    EXPECT_EQ(0.0f, b.getFriction());
    EXPECT_EQ(0.0f, b.getBounciness());
    EXPECT_TRUE(log.contains("element Shape is missing attribute \"mass\".")) << log.text();
}

// Compares whole messages, so the order and wording of the contexts are fixed here too. A change
// to either in the loader has to be matched in this table.
TEST_F(OdeModelLoaderTest, BadDescriptionsFailWithTheirContexts)
{
    struct Case
    {
        const char* name;
        std::string xml;
        std::string message;
    };
    const std::string inModel = "OdeModelLoader::instantiateModel(";
    // Faults inside a shape carry a loadShape context with the shape's name; "wrongroot" and
    // "movingmesh" do not, as they concern the file or the body as a whole. For the meshes,
    // "quadface" gives four indices where a face takes three, "shortvertex" has a vertex of two
    // numbers, and "faroff" names vertex 7 where three vertices allow only 0 to 2.
    const Case cases[] = {
        {"wrongroot", "<Body/>",
         chain({inModel + "wrongroot)", "data/models/wrongroot.xml is not a valid rigidbody xml file.\n"})},
        {"nodims", rigidBody("<Shape name=\"hull\" type=\"box\"" + SHAPE_SURFACE + "/>"),
         chain({inModel + "nodims)", "OdeModelLoader::loadShape(hull)", "getChildNode",
                "Missing Dimensions in Shape"})},
        {"cylinder", rigidBody("<Shape name=\"can\" type=\"cylinder\"" + SHAPE_SURFACE + "/>"),
         chain({inModel + "cylinder)", "OdeModelLoader::loadShape(can)", "Unknown shape type: cylinder"})},
        {"quadface", rigidBody(trimesh("[[0;0;0];[1;0;0];[0;0;1];[1;0;1]]\n[[0;2;1;3]]")),
         chain({inModel + "quadface)", "OdeModelLoader::loadShape(mesh)",
                "Invalid number of elements for trimesh face."})},
        {"leadingbreak", rigidBody(trimesh("\n[[0;0;0];[1;0;0];[0;0;1]]\n[[0;2;1]]")),
         chain({inModel + "leadingbreak)", "OdeModelLoader::loadShape(mesh)", "Bad format in array"})},
        {"shortvertex", rigidBody(trimesh("[[0;0;0];[1;0]]\n[[0;1;1]]")),
         chain({inModel + "shortvertex)", "OdeModelLoader::loadShape(mesh)",
                "Invalid number of elements for vector."})},
        {"faroff", rigidBody(trimesh("[[0;0;0];[1;0;0];[0;0;1]]\n[[0;2;7]]")),
         chain({inModel + "faroff)", "OdeModelLoader::loadShape(mesh)",
                "Trimesh face uses vertex 7 of only 3 vertices"})},
        {"notext",
         rigidBody("<Static value=\"1\"/><Shape name=\"mesh\" type=\"trimesh\"" + SHAPE_SURFACE + "/>"),
         chain({inModel + "notext)", "OdeModelLoader::loadShape(mesh)",
                "Bad XML:notext: trimesh shape without vertex and face lines"})},
        {"movingmesh",
         rigidBody("<Shape name=\"mesh\" type=\"trimesh\"" + SHAPE_SURFACE +
                   ">[[0;0;0];[1;0;0];[0;0;1]]\n[[0;2;1]]</Shape>"),
         chain({inModel + "movingmesh)", "Trimesh in non-static body movingmesh"})},
        {"negative",
         rigidBody("<Shape name=\"hull\" type=\"box\"" + SHAPE_SURFACE +
                   "><Dimensions x=\"-1\" y=\"1\" z=\"1\"/></Shape>"),
         chain({inModel + "negative)", "OdeModelLoader::loadShape(hull)", "Negative x -1 in Dimensions"})},
        {"heavy",
         rigidBody("<Shape name=\"hull\" type=\"box\" bounciness=\"0\" mass=\"-3\" friction=\"1\">"
                   "<Dimensions x=\"1\" y=\"1\" z=\"1\"/></Shape>"),
         chain({inModel + "heavy)", "OdeModelLoader::loadShape(hull)", "Negative mass -3"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t bodies = sim_.getBodies().size();
        EXPECT_EQ(c.message, error(c.name, c.xml));
        EXPECT_EQ(bodies, sim_.getBodies().size());
    }
    // None of the refused descriptions may stay behind as a prototype, or a later request for the
    // name would skip the check.
    EXPECT_EQ(0u, loader_.getNumCachedModels());
}

// A shape with mass whose size gives it no inertia made the physics library
// abort the process when a body of the description was made.
TEST_F(OdeModelLoaderTest, MassWithoutInertiaIsRefused)
{
    struct Case
    {
        const char* name;
        std::string shape;
    };
    // Zero sizes take away the inertia about at least one axis: for "flatbox" the moment about z
    // grows with x*x + y*y, which is 0. In "nobox" the box finds no x, y or z and reads them as
    // zero. In "second" the good box would give the body inertia as a whole, so the refusal shows
    // that shapes are checked one by one.
    const Case cases[] = {
        {"flatbox", "<Shape name=\"hull\" type=\"box\"" + SHAPE_SURFACE +
                        "><Dimensions x=\"0\" y=\"0\" z=\"1\"/></Shape>"},
        {"nobox",
         "<Shape name=\"hull\" type=\"box\"" + SHAPE_SURFACE + "><Dimensions radius=\"1\"/></Shape>"},
        {"point",
         "<Shape name=\"hull\" type=\"sphere\"" + SHAPE_SURFACE + "><Dimensions radius=\"0\"/></Shape>"},
        {"thinbarrel", "<Shape name=\"hull\" type=\"ccylinder\"" + SHAPE_SURFACE +
                           "><Dimensions radius=\"0\" length=\"2\"/></Shape>"},
        {"second", boxShape("good") + "<Shape name=\"hull\" type=\"sphere\"" + SHAPE_SURFACE +
                       "><Dimensions radius=\"0\"/></Shape>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string message = error(c.name, rigidBody(c.shape));
        EXPECT_NE(std::string::npos,
                  message.find("Shape hull of " + std::string(c.name) + " has mass 2 but no valid inertia"))
            << message;
        // The simulator can be expected to be empty, not just unchanged, because no case in this
        // table is accepted.
        EXPECT_TRUE(sim_.getBodies().empty());
    }
    EXPECT_EQ(0u, loader_.getNumCachedModels());
}

// A shape's transform turns its inertia: one whose rotation part is no
// rotation (an axis missing, as when an entry is misspelt, or scaled or
// skewed) left an inertia the physics library aborts on when the body takes
// its mass. Turned and slightly rounded rotations are kept.
TEST_F(OdeModelLoaderTest, TransformsThatAreNoRotationAreRefused)
{
    struct Case
    {
        const char* name;
        const char* transform;
        bool accepted;
    };
    // Entries left out read as zero. "turned" is a quarter turn about z, with x axis (0, 1, 0) and
    // y axis (-1, 0, 0). "rounded" has axes of squared length 2 * 0.7071 * 0.7071 = 0.99998, so
    // the check needs a tolerance. "axismissing" writes _24 for _22, which leaves a y axis of zero
    // and moves the shape instead. In "skewed" the x and y axes have a dot product of 0.5.
    const Case cases[] = {
        {"turned", "_11=\"0\" _21=\"1\" _12=\"-1\" _22=\"0\" _33=\"1\"", true},
        {"rounded", "_11=\"0.7071\" _31=\"0.7071\" _22=\"1\" _13=\"-0.7071\" _33=\"0.7071\"", true},
        {"axismissing", "_11=\"1\" _33=\"1\" _24=\"1\"", false},
        {"scaled", "_11=\"2\" _22=\"1\" _33=\"1\"", false},
        {"skewed", "_11=\"1\" _21=\"0.5\" _22=\"1\" _33=\"1\"", false},
    };
    for (const Case& c : cases)
        expectLoadedOrRefused(c.name,
                              rigidBody("<Shape name=\"hull\" type=\"box\"" + SHAPE_SURFACE +
                                        "><Dimensions x=\"1\" y=\"2\" z=\"3\"/><Transform " + c.transform +
                                        "/></Shape>"),
                              c.accepted, "Transform whose rotation part is not a rotation");
}

// Lengths and offsets beyond the world's bounds put a shape outside the
// physics library's collision grid, and it aborts at the next step; the
// bounds themselves are accepted.
TEST_F(OdeModelLoaderTest, ShapesBeyondTheWorldsBoundsAreRefused)
{
    struct Case
    {
        const char* name;
        std::string description;
        bool accepted;
    };
    // Only x varies, so a refusal can be traced to that one length or to the transform. The
    // transform is a whole element or empty.
    const auto box = [](const std::string& size, const std::string& transform) {
        return "<Shape name=\"hull\" type=\"box\"" + SHAPE_SURFACE + "><Dimensions x=\"" + size +
               "\" y=\"1\" z=\"1\"/>" + transform + "</Shape>";
    };
    // The limit applies to size, not sign: 1e6 passes both as a length and as a centre of gravity
    // offset, while -2e6 is refused. The other rows take the same check to a plane's distance and
    // a mesh vertex.
    const Case cases[] = {
        {"atthebounds", "<COG x=\"0\" y=\"0\" z=\"1e6\"/>" + box("1e6", ""), true},
        {"farcog", "<COG x=\"0\" y=\"0\" z=\"4.4e18\"/>" + box("1", ""), false},
        {"hugebox", box("1e7", ""), false},
        {"faroffset", box("1", "<Transform _11=\"1\" _22=\"1\" _33=\"1\" _24=\"-2e6\"/>"), false},
        {"farplane",
         "<Static value=\"1\"/><Shape name=\"ground\" type=\"plane\"" + SHAPE_SURFACE +
             "><Dimensions a=\"0\" b=\"1\" c=\"0\" d=\"3e9\"/></Shape>",
         false},
        {"farvertex", trimesh("[[0;0;0];[1;0;0];[0;0;5e9]]\n[[0;2;1]]"), false},
    };
    for (const Case& c : cases)
        expectLoadedOrRefused(c.name, rigidBody(c.description), c.accepted, "beyond the world's bounds");
}

TEST_F(OdeModelLoaderTest, MissingFileAndUnsafeNamesAreRefused)
{
    try
    {
        // Calls the loader directly, since load() would write the very file that has to be absent.
        loader_.instantiateModel(&sim_, "absent");
        FAIL();
    }
    catch (const Exception& e)
    {
        // The original message is the bare text of the error, without the contexts that
        // getMessage() puts in front.
        EXPECT_EQ("Can't read xml file data/models/absent.xml", e.getOriginalMessage());
    }
    // A name from a level file or the network becomes a path: one plain
    // component only.
    folder_.write("secret.xml", rigidBody(boxShape("b")));
    // A slash alone is not the reason for refusal, as "vase-a/left" loads in the next test. These
    // names have a ".." step, an absolute path, an empty component or a backslash, or are empty
    // altogether.
    for (const char* name : {"../secret", "/tmp/x", "..", "", "sub/../../secret", "sub//dir", "a\\b"})
    {
        try
        {
            loader_.instantiateModel(&sim_, name);
            FAIL() << name;
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string::npos, e.getOriginalMessage().find("Invalid model name")) << name;
        }
    }
    EXPECT_TRUE(sim_.isEmpty());
}

// The parts a destroyed object breaks into live in a folder named after it.
TEST_F(OdeModelLoaderTest, PartInAModelsFolderLoads)
{
    // The body's name keeps the folder, so parts called "left" in two folders stay distinct.
    OdeRigidBody* part = load("vase-a/left", rigidBody(boxShape("b")));
    EXPECT_EQ("vase-a/left", part->getName());
}

TEST_F(OdeModelLoaderTest, PrototypeIsReadOnceAndFailuresAreNotCached)
{
    OdeRigidBody* first = load("crate", rigidBody(boxShape("b")));
    // With the file gone, the second body can only come from the cached prototype.
    boost::filesystem::remove(folder_.path() / "data/models/crate.xml");
    OdeRigidBody* second = loader_.instantiateModel(&sim_, "crate");
    EXPECT_NE(first, second);
    // Bodies of one prototype have collision shapes of their own; a shared id would tie the two
    // together.
    EXPECT_NE(first->getGeoms()[0]->getId(), second->getGeoms()[0]->getId());
    EXPECT_EQ(1u, loader_.getNumCachedModels());
    EXPECT_EQ(2u, sim_.getBodies().size());

    // The first request fails because no such file exists yet. The load that follows succeeds
    // under the same name, so the failure was not remembered.
    EXPECT_THROW(loader_.instantiateModel(&sim_, "later"), Exception);
    OdeRigidBody* later = load("later", rigidBody(boxShape("b")));
    EXPECT_EQ("later", later->getName());
    EXPECT_EQ(2u, loader_.getNumCachedModels());
}

// The malformed element ends the vertex line after four vertices, 0 to 3. Of the faces, 0 0 2
// repeats a vertex and 0 1 3 has its corners at x = 0, 1 and 2 on one line, so both have no area
// and go. Faces 0 2 1 and 1 2 3 remain, with their vertex numbers unchanged.
TEST_F(OdeModelLoaderTest, TrimeshLosesDegenerateFacesAndKeepsTheOthersInOrder)
{
    LogCapture log;
    // Vertex 3 lies on the line through 0 and 1; the vertex line holds a
    // malformed element, after which the line is ignored.
    OdeRigidBody* body = load("rock", rigidBody(trimesh("[[0;0;0];[1;0;0];[0;0;1];[2;0;0];[x;0;0];[9;9;9]]\n"
                                                        "[[0;2;1];[0;0;2];[0;1;3];[1;2;3]]")));
    ASSERT_EQ(1u, body->getGeoms().size());
    const Trimesh& mesh = static_cast<const OdeTrimeshGeom&>(*body->getGeoms()[0]).getTrimesh();
    EXPECT_EQ(4u, mesh.getVertices().size());
    ASSERT_EQ(2u, mesh.getFaces().size());
    EXPECT_EQ((Trimesh::Face{0, 2, 1}), mesh.getFaces()[0]);
    EXPECT_EQ((Trimesh::Face{1, 2, 3}), mesh.getFaces()[1]);
    EXPECT_TRUE(log.contains("Ignoring zero-area triangle. Coords: ")) << log.text();
    EXPECT_TRUE(log.contains("indices: 0 0 2 \n"));
    EXPECT_TRUE(log.contains("indices: 0 1 3 \n"));
    EXPECT_TRUE(log.contains("Degenerate triangles removed in mesh \"rock\"\n"));
    EXPECT_TRUE(log.contains("Loaded trimesh rock: 4 vertices, 2 faces.\n"));

    // The mesh collides: a ray from above hits its face.
    OdeRayGeom ray(10, true);
    // The ray comes down at x = z = 0.2. That is inside face 0 2 1, which covers x + z up to 1,
    // and outside face 1 2 3, which lies beyond that line, so exactly one hit is expected, at
    // height 0.
    ray.set(Vector(0.2f, 5, 0.2f), Vector(0, -1, 0));
    int hits = 0;
    // The mesh is looked for in the static space because trimesh() makes its body static.
    sim_.getStaticSpace()->collideRay(&ray, [&](const CollisionInfo& info) {
        ++hits;
        EXPECT_NEAR(0.0f, info.pos.y_, 1e-4);
        return true;
    });
    EXPECT_EQ(1, hits);
}

// The ballast adds its 2 to the hull's 2 but is not kept as a shape of the body. The second body
// comes from the cached prototype and must weigh 4 as well, so making the first one may not use up
// the prototype's ballast.
TEST_F(OdeModelLoaderTest, MassOnlyShapesReachEveryLiveBody)
{
    OdeRigidBody* body =
        load("ballasted", rigidBody(boxShape("hull") + boxShape("ballast", " mass_only=\"1\"")));
    EXPECT_FLOAT_EQ(4.0f, body->getMass());
    EXPECT_EQ(1u, body->getGeoms().size());
    OdeRigidBody* again = loader_.instantiateModel(&sim_, "ballasted");
    EXPECT_FLOAT_EQ(4.0f, again->getMass());
}
