/*
 * Builds rigid bodies from XML descriptions, reading a file only when its model is not cached. A
 * request goes from instantiateModel through the name check to the cache; on a miss loadModel
 * parses the file and calls loadShape for each Shape element, which hands meshes on to
 * loadTrimesh. The numeric helpers at the top throw on values that ODE could not digest, so bad
 * data stops the load before a body reaches a simulator. Exceptions collect the model and shape
 * names as history on their way up.
 */
#include "physics/OdeModelLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include <ode/ode.h>
#include <tinyxml.h>

#include "Assert.h"
#include "Exception.h"
#include "Log.h"
#include "LogText.h"
#include "Matrix.h"
#include "ParseArray.h"
#include "ovm/DataPaths.h"
#include "XmlHelpers.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeCCylinderGeom.h"
#include "physics/OdeContinuousGeom.h"
#include "physics/OdePlaneGeom.h"
#include "physics/OdeRayGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/WorldBounds.h"
#include "physics/OdeSimulator.h"
#include "physics/OdeSphereGeom.h"
#include "physics/OdeTrimeshGeom.h"
#include "physics/Trimesh.h"

namespace physics
{

// The argument only selects this overload by its type and is not read. The value has to stay below
// the log's, because the loader's destructor still writes to s_log.
unsigned GetLongevity(OdeModelLoader*) { return 8; }

namespace
{
const char* const MODEL_FOLDER = "data/models/";
// How far a shape's rotation may stray from unit, perpendicular axes: the
// files hold their matrices in a few decimals.
constexpr float ROTATION_TOLERANCE = 1e-3f;

// Trimesh text must keep its line breaks, so descriptions are parsed without
// TinyXML's (process-wide) white-space condensing; every other file keeps it.
class CondenseWhiteSpaceOff
{
public:
    // The old setting is saved in the initializer, before the body changes it.
    CondenseWhiteSpaceOff() : previous_(TiXmlBase::IsWhiteSpaceCondensed())
    {
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    // Runs during unwinding too, so a file that fails to parse does not leave the process-wide
    // setting off.
    ~CondenseWhiteSpaceOff() { TiXmlBase::SetCondenseWhiteSpace(previous_); }

private:
    bool previous_;
};

// Model names come from level files and from the network and become a file
// name below "data/models/": plain path components only (parts of a model
// live in a folder named after it).
void checkModelName(const std::string& name)
{
    // The colon gets a test of its own because on Windows it can introduce a drive or a file
    // stream.
    if (!ovm::isPlainRelativePath(name) || name.find(':') != std::string::npos)
        throw Exception("Invalid model name \"")
            << logText(name) << "\": must be a plain file name or folder/file name";
}

// Callers rely on this rejecting NaN: their range checks are plain comparisons, and both fabs(NaN)
// > limit and NaN < 0 are false, so a NaN would pass them.
float readFiniteFloat(const TiXmlElement* element, const char* attribute)
{
    const float value = getAttributeFloat(element, attribute);
    if (!std::isfinite(value))
        throw Exception("Attribute ")
            << attribute << " of " << element->ValueStr() << " is not a finite number";
    return value;
}

// Lengths and offsets: a shape reaching beyond the world's bounds leaves the
// physics library's collision grid, and it aborts at the next step.
float readLength(const TiXmlElement* element, const char* attribute)
{
    // Only the magnitude is limited: negative values are accepted, and so is the bound itself.
    const float value = readFiniteFloat(element, attribute);
    if (std::fabs(value) > MAX_WORLD_COORDINATE)
        throw Exception("Attribute ")
            << attribute << " of " << element->ValueStr() << " is " << value << ", beyond the world's bounds";
    return value;
}

// Sizes of shapes: ODE rejects negative ones.
float readSize(const TiXmlElement* element, const char* attribute)
{
    const float value = readLength(element, attribute);
    // Zero is let through here; loadShape refuses it later if the shape has mass but ends up
    // without a valid inertia.
    if (value < 0.0f)
        throw Exception("Negative ") << attribute << " " << value << " in " << element->ValueStr();
    return value;
}

// Gives null when the element is absent, which lets loadModel skip optional settings and keep the
// body's defaults.
const TiXmlElement* firstChild(const TiXmlElement* root, const char* name)
{
    return root->FirstChildElement(name);
}

// One element of a vertex line: exactly three numbers. False when the element
// does not read as numbers, which ends the array.
bool readVertex(const std::string& text, Vector& vertex)
{
    // The size test comes first because front() must not be called on an empty string.
    if (text.size() < 2 || text.front() != '[')
        return false;
    std::istringstream in(text);
    const std::vector<std::string> pieces = splitArrayLine(in);
    std::vector<float> numbers;
    for (const std::string& piece : pieces)
    {
        float value = 0.0f;
        // A piece that is no finite number makes the function return false and so quietly ends the
        // array, whereas a readable number out of bounds, or a wrong count, throws and fails the
        // whole model. Pieces are judged in order, so whichever problem comes first decides.
        if (!readArrayElement(piece, value) || !std::isfinite(value))
            return false;
        if (std::fabs(value) > MAX_WORLD_COORDINATE)
            throw Exception("Trimesh vertex coordinate ") << value << " beyond the world's bounds";
        numbers.push_back(value);
    }
    if (numbers.size() != 3)
        throw Exception("Invalid number of elements for vector.");
    // Written only once all three numbers are accepted; on false or a throw the caller's vertex is
    // untouched.
    vertex = Vector(numbers[0], numbers[1], numbers[2]);
    return true;
}

// One element of a face line: exactly three vertex indices.
bool readFace(const std::string& text, Trimesh::Face& face)
{
    if (text.size() < 2 || text.front() != '[')
        return false;
    std::istringstream in(text);
    const std::vector<std::string> pieces = splitArrayLine(in);
    // Kept wider than the 32-bit indices and signed, so that -1 arrives at the range check as -1
    // and not as 4294967295.
    std::vector<long long> numbers;
    for (const std::string& piece : pieces)
    {
        long long value = 0;
        if (!readArrayElement(piece, value))
            return false;
        numbers.push_back(value);
    }
    if (numbers.size() != 3)
        throw Exception("Invalid number of elements for trimesh face.");
    for (std::size_t i = 0; i < 3; ++i)
    {
        // This only ensures that the value fits the index type. Whether such a vertex exists is
        // checked in loadTrimesh, where the vertex count is known.
        if (numbers[i] < 0 || numbers[i] > static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
            throw Exception("Trimesh face index ") << numbers[i] << " out of range";
        face[i] = static_cast<std::uint32_t>(numbers[i]);
    }
    return true;
}

// Appends the elements of one array line to out, converting each through the read callback.
// Elements before the first one refused are kept; an exception from the callback passes through.
template<class T>
void readArrayLine(std::istream& in, std::vector<T>& out, bool (*read)(const std::string&, T&))
{
    const std::vector<std::string> elements = splitArrayLine(in);
    for (const std::string& element : elements)
    {
        T value{};
        if (!read(element, value))
            break; // the rest of the line is ignored
        out.push_back(value);
    }
}
} // namespace

OdeModelLoader::OdeModelLoader() { s_log << Log::debugClass('i') << "OdeModelLoader constructor.\n"; }

OdeModelLoader::~OdeModelLoader() { s_log << Log::debugClass('d') << "OdeModelLoader destructor\n"; }

// Loki creates the loader on the first call.
OdeModelLoader& OdeModelLoader::instance() { return OdeModelLoaderSingleton::Instance(); }

OdeRigidBody* OdeModelLoader::instantiateModel(OdeSimulator* simulator, const std::string& modelName)
{
    OMBREL_ASSERT(simulator);
    try
    {
        // Repeats the assertion as an exception, in case the program carries on after it.
        if (!simulator)
            throw Exception("No simulator to create the body in");
        checkModelName(modelName);
        // Names are compared exactly, so two spellings that reach the same file are loaded and
        // cached separately.
        for (const auto& entry : cache_)
            if (entry.first == modelName)
                return simulator->createBody(*entry.second);
        std::unique_ptr<OdeRigidBody> prototype = loadModel(modelName);
        // The body is made before the prototype is cached: if createBody throws, the prototype is
        // destroyed with its unique_ptr and the next request reads the file again.
        OdeRigidBody* body = simulator->createBody(*prototype);
        cache_.emplace_back(modelName, std::move(prototype));
        return body;
    }
    catch (Exception& e)
    {
        e.addHistory("OdeModelLoader::instantiateModel(" + logText(modelName) + ")");
        throw;
    }
}

// Parses one description into a prototype that belongs to no simulator. If any part throws, the
// unique_ptr frees the body together with the shapes appended so far.
std::unique_ptr<OdeRigidBody> OdeModelLoader::loadModel(const std::string& modelName)
{
    const std::string path = MODEL_FOLDER + modelName + ".xml";
    // Declared outside the inner block because root and every element below it are owned by the
    // document and are used until the function ends.
    TiXmlDocument doc;
    TiXmlElement* root = nullptr;
    {
        CondenseWhiteSpaceOff keepLineBreaks;
        root = loadXmlFile(path, doc);
    }
    if (root->ValueStr() != "RigidBody")
        throw Exception(path + " is not a valid rigidbody xml file.\n");

    std::unique_ptr<OdeRigidBody> body(new OdeRigidBody());
    body->setName(modelName);

    // Only the exact text "1" makes the body static.
    if (const TiXmlElement* e = firstChild(root, "Static"))
        body->setStatic(getAttributeString(e, "value") == "1");
    if (const TiXmlElement* e = firstChild(root, "COG"))
        body->setCogOffset(Vector(readLength(e, "x"), readLength(e, "y"), readLength(e, "z")));

    for (const TiXmlElement* e = root->FirstChildElement("Shape"); e; e = e->NextSiblingElement("Shape"))
        body->appendGeom(loadShape(modelName, e));

    if (const TiXmlElement* e = firstChild(root, "Lifetime"))
        body->setLifetime(getAttributeInt(e, "value"));
    if (const TiXmlElement* e = firstChild(root, "ActivationPoints"))
    {
        const int points = getAttributeInt(e, "value");
        // Tested before the cast, which would turn -1 into 4294967295.
        if (points < 0)
            throw Exception("Negative ActivationPoints ") << points << " in " << path;
        body->setActivationPoints(static_cast<std::uint32_t>(points));
    }
    if (const TiXmlElement* e = firstChild(root, "AlignCog"))
        body->setAlignCog(getAttributeBool(e, "value"));
    if (const TiXmlElement* e = firstChild(root, "ClientSide"))
        body->setClientSide(getAttributeBool(e, "value"));
    return body;
}

// Builds the shape for its type first, then applies the settings common to all types and checks
// mass, inertia and offset before handing it over. The name is read outside the try block so that
// the handler can put it in the history.
std::unique_ptr<OdeGeom> OdeModelLoader::loadShape(const std::string& modelName, const TiXmlElement* element)
{
    const std::string name = getAttributeString(element, "name");
    try
    {
        s_log << Log::debugClass('r') << "Importing shape " << name << "\n";
        const std::string type = getAttributeString(element, "type");
        std::unique_ptr<OdeGeom> geom;
        if (type == "box")
        {
            const TiXmlElement* d = getChildNode(element, "Dimensions");
            // Read in separate statements, as the evaluation order of call arguments is
            // unspecified; with several bad values the first of x, y, z is the one reported.
            const float x = readSize(d, "x");
            const float y = readSize(d, "y");
            const float z = readSize(d, "z");
            geom.reset(new OdeBoxGeom(x, y, z));
        }
        else if (type == "sphere")
        {
            const TiXmlElement* d = getChildNode(element, "Dimensions");
            geom.reset(new OdeSphereGeom(readSize(d, "radius"), false));
        }
        else if (type == "ccylinder")
        {
            const TiXmlElement* d = getChildNode(element, "Dimensions");
            const float radius = readSize(d, "radius");
            const float length = readSize(d, "length");
            geom.reset(new OdeCCylinderGeom(radius, length, false));
        }
        else if (type == "plane")
        {
            const TiXmlElement* d = getChildNode(element, "Dimensions");
            // The normal's components are ratios rather than lengths, so they need only be finite;
            // d is held to the world's bounds.
            const float a = readFiniteFloat(d, "a");
            const float b = readFiniteFloat(d, "b");
            const float c = readFiniteFloat(d, "c");
            const float dd = readLength(d, "d");
            if (a == 0.0f && b == 0.0f && c == 0.0f)
                throw Exception("Plane without normal (a, b and c are 0)");
            geom.reset(new OdePlaneGeom(a, b, c, dd));
        }
        else if (type == "ray")
        {
            const TiXmlElement* d = getChildNode(element, "Dimensions");
            geom.reset(new OdeRayGeom(readSize(d, "length"), false));
        }
        else if (type == "trimesh")
        {
            // A mesh has no Dimensions element; its data is the text of the Shape element itself.
            geom = loadTrimesh(modelName, element);
        }
        else if (type == "continuous")
        {
            geom.reset(new OdeContinuousGeom());
        }
        else
        {
            throw Exception("Unknown shape type: ") << type;
        }

        geom->setName(name);
        geom->setSensor(getAttributeString(element, "sensor") == "1");
        geom->setMassOnly(getAttributeString(element, "mass_only") == "1");
        geom->setBounciness(readFiniteFloat(element, "bounciness"));
        const float mass = readFiniteFloat(element, "mass");
        if (mass < 0.0f)
            throw Exception("Negative mass ") << mass;
        geom->setMass(mass);
        // A shape with mass but a size that leaves it no inertia, or none
        // that is finite (a box, sphere or capsule of size 0), would make the
        // physics library abort when a body takes it or steps.
        if (!geom->isSensor() && mass > 1e-4f)
        {
            dMass inertia;
            geom->getMass(inertia);
            // Covers the mass and every entry of the inertia matrix, so a single NaN or infinity
            // is enough to make it false.
            bool finite = std::isfinite(inertia.mass);
            for (dReal value : inertia.I)
                finite = finite && std::isfinite(value);
            // Shapes without volume (rays, planes) carry no mass at all.
            const bool massless = finite && std::fabs(inertia.mass) <= 1e-4;
            // A record with finite entries and mass 0 is accepted as massless. One with a NaN mass
            // has finite false, so it is not massless and throws without reaching dMassCheck,
            // which sees finite values only.
            if (!massless && (!finite || !dMassCheck(&inertia)))
                throw Exception("Shape ")
                    << name << " of " << modelName << " has mass " << mass << " but no valid inertia";
        }
        geom->setFriction(readFiniteFloat(element, "friction"));
        const Matrix offset = getTransform(element);
        for (float entry : offset.m_)
            if (!std::isfinite(entry))
                throw Exception("Transform with an entry that is not a finite number");
        // Each coordinate is limited separately. The finiteness test above has to come first,
        // since a NaN would pass these comparisons.
        const Vector place = offset.getTranslation();
        if (std::fabs(place.x_) > MAX_WORLD_COORDINATE || std::fabs(place.y_) > MAX_WORLD_COORDINATE ||
            std::fabs(place.z_) > MAX_WORLD_COORDINATE)
            throw Exception("Transform places the shape beyond the world's bounds");
        // The offset turns the shape's inertia and its collision shape; a
        // matrix that is no rotation (an axis missing or scaled) leaves an
        // inertia the physics library aborts on.
        const Vector axes[3] = {offset.getX(), offset.getY(), offset.getZ()};
        // Compares each axis with itself (expecting 1) and with the later ones (expecting 0). An
        // axis of length 1.0004 gives 1.0008 and passes; one of length 1.01 gives 1.0201, off by
        // 0.0201, and throws.
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j)
                if (std::fabs(dot(axes[i], axes[j]) - (i == j ? 1.0f : 0.0f)) > ROTATION_TOLERANCE)
                    throw Exception("Transform whose rotation part is not a rotation (axes ")
                        << i << " and " << j << ")";
        geom->setOffset(offset);
        return geom;
    }
    catch (Exception& e)
    {
        e.addHistory("OdeModelLoader::loadShape(" + name + ")");
        throw;
    }
}

std::unique_ptr<OdeGeom> OdeModelLoader::loadTrimesh(const std::string& modelName,
                                                     const TiXmlElement* element)
{
    // The text has to be the very first child: an XML comment or element in front of it makes
    // ToText return null and the shape is refused.
    const TiXmlNode* child = element->FirstChild();
    const TiXmlText* textNode = child ? child->ToText() : nullptr;
    if (!textNode)
        throw Exception("Bad XML:") << modelName << ": trimesh shape without vertex and face lines";

    std::shared_ptr<Trimesh> mesh = std::make_shared<Trimesh>();
    std::istringstream text(textNode->ValueStr());
    // Both calls read on from the same stream, so the vertex line must precede the face line. If
    // an unreadable element cuts the vertices short, the index check below catches faces that use
    // the lost ones.
    readArrayLine<Vector>(text, mesh->getVertices(), &readVertex);
    readArrayLine<Trimesh::Face>(text, mesh->getFaces(), &readFace);

    std::vector<Vector>& v = mesh->getVertices();
    std::vector<Trimesh::Face>& faces = mesh->getFaces();
    // Checked before the corners are looked at below.
    for (const Trimesh::Face& face : faces)
        for (std::uint32_t index : face)
            if (index >= v.size())
                throw Exception("Trimesh face uses vertex ")
                    << index << " of only " << v.size() << " vertices";

    bool removed = false;
    // The index advances only when a face is kept: after erasing face 1 of three, the former face
    // 2 sits at position 1 and is examined next.
    for (std::size_t f = 0; f < faces.size();)
    {
        const Trimesh::Face& face = faces[f];
        // The cross product's length is twice the triangle's area, so a squared length below 1e-14
        // means an area under 5e-8. Corners (0,0,0), (1,0,0) and (2,0,0) lie on one line, give 0
        // and are dropped.
        const Vector c = cross(v[face[1]] - v[face[0]], v[face[2]] - v[face[0]]);
        if (static_cast<double>(c.length2()) < 1e-14)
        {
            // Logged before the erase, because face refers into the vector and would no longer
            // name this triangle afterwards.
            s_log << Log::debugClass('r') << "Ignoring zero-area triangle. Coords: " << v[face[0]]
                  << v[face[1]] << v[face[2]] << "\n";
            s_log << Log::debugClass('r') << "indices: " << face[0] << " " << face[1] << " " << face[2] << " "
                  << "\n";
            faces.erase(faces.begin() + static_cast<std::ptrdiff_t>(f));
            removed = true;
        }
        else
        {
            ++f;
        }
    }
    // One warning per mesh, however many triangles went; the individual ones appear only in the
    // debug log.
    if (removed)
        s_log << Log::warning << "Degenerate triangles removed in mesh \"" << modelName << "\"\n";
    s_log << Log::debugClass('r') << "Loaded trimesh " << modelName << ": " << static_cast<unsigned>(v.size())
          << " vertices, " << static_cast<unsigned>(faces.size()) << " faces.\n";
    // Must follow the index check and the removal, so that the mesh is built from its final face
    // list.
    mesh->build();
    return std::unique_ptr<OdeGeom>(new OdeTrimeshGeom(mesh));
}

} // namespace physics
