// Rigid-body descriptions "data/models/<name>.xml": a description read by a
// fresh loader (the process-wide one keeps every model it read), two bodies
// of it made awake in a game state above the ground and stepped, so that
// shapes the physics library cannot handle show as an abort.

#include <memory>

#include "Exception.h"
#include "FuzzSupport.h"
#include "objects/GameState.h"
#include "ModelText.h"
#include "physics/OdeModelLoader.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"

namespace
{

constexpr int STEPS = 5;

// The file name has to agree with the model name "fuzz" asked of the loader below, which is how
// the input comes to be read.
const std::string& path()
{
    static const std::string file = fuzz::prepare() + "data/models/fuzz.xml";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::prepare();
    fuzz::writeFile(path(), fuzz::Bytes(data, data + size));
    // Declared before the game state and so destroyed after it: whatever the state still holds is
    // gone before the loader and its models are.
    physics::OdeModelLoader loader;
    GameState state;
    physics::OdeSimulator* simulator = state.getSimulator();
    try
    {
        // The ground comes through the same fresh loader. If it cannot be made, the Exception
        // skips the fuzzed model altogether.
        physics::OdeRigidBody* ground = loader.instantiateModel(simulator, "ground");
        ground->setPosition(Vector(0, -0.5f, 0));
        // The bodies start at (0, 1, 0) and (0.3, 1.3, 0), near enough for larger shapes to meet
        // each other as well as the ground. The second is made by a loader that has already read
        // the model.
        for (float x : {0.0f, 0.3f})
        {
            physics::OdeRigidBody* body = loader.instantiateModel(simulator, "fuzz");
            body->setPosition(Vector(x, 1.0f + x, 0));
            // The description itself decides whether the body is static. A static one is only
            // placed; waking, the change of space and the downward speed are for bodies that can
            // move.
            if (!body->isStatic())
            {
                body->setSleeping(false);
                body->changeSpace(simulator->getStaticSpace(), simulator->getActorSpace());
                body->setLinearVel(Vector(0, -1, 0));
            }
        }
    }
    catch (Exception&)
    {}
    // The steps run even after a refused description, with whatever bodies were made before the
    // Exception. They stand outside the try, so an Exception thrown here is not swallowed. Five
    // steps of 1/60 s cover about 0.08 s.
    for (int i = 0; i < STEPS; ++i)
        state.frameMove(1.0f / 60.0f);
    return 0;
}

namespace fuzz
{

std::vector<Bytes> seeds()
{
    using model_text::description;
    using model_text::shape;
    std::vector<Bytes> out;
    for (const char* name : {"crate", "ball", "ground", "debris", "vase"})
        out.push_back(bytesOf(modelDescription(name)));
    // One shape of each kind except the mesh, which has a seed of its own below. The "trail" shape
    // passes empty dimensions, and the plane is spelled out as text with its four coefficients.
    const std::string every_shape =
        shape("hull", "box", "x=\"2\" y=\"1\" z=\"3\"", 5.0f, Vector(0, 0.5f, 0)) +
        shape("head", "sphere", "radius=\"0.4\"", 1.0f, Vector(0, 1.5f, 0)) +
        shape("barrel", "ccylinder", "radius=\"0.1\" length=\"2\"", 0.5f, Vector(0, 1.5f, 1)) +
        shape("wheel", "ray", "length=\"1\"", 0.0f, Vector(1, 0, 1)) +
        shape("trail", "continuous", "", 0.0f) +
        "  <Shape name=\"floor\" type=\"plane\" sensor=\"1\" mass_only=\"0\" bounciness=\"0\" mass=\"0\" "
        "friction=\"1\">\n    <Dimensions a=\"0\" b=\"1\" c=\"0\" d=\"-5\" />\n  </Shape>\n";
    out.push_back(bytesOf(description(false, every_shape,
                                      "  <Lifetime value=\"5\" />\n  <ActivationPoints value=\"10\" />\n"
                                      "  <AlignCog value=\"1\" />\n")));
    // The first list holds four vertices, the second the triangles as indices into it: [0;2;1]
    // joins (0,0,0), (0,0,1) and (1,0,0). Indices must stay within 0 to 3 here.
    out.push_back(bytesOf(description(
        true,
        "  <Shape name=\"mesh\" type=\"trimesh\" sensor=\"0\" mass_only=\"0\" bounciness=\"0\" mass=\"0\" "
        "friction=\"1\">[[0;0;0];[1;0;0];[0;0;1];[1;0;1]]\n[[0;2;1];[1;2;3]]</Shape>\n")));
    return out;
}

} // namespace fuzz
