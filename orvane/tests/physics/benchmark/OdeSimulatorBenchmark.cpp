// Cost of one physics step with many awake boxes resting on and tumbling over
// a heightfield, as a level's crates do after an explosion.

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Matrix.h"
#include "Vector.h"
#include "physics/OdeBoxGeom.h"
#include "physics/OdeCollisionSpace.h"
#include "physics/OdeHeightfieldGeom.h"
#include "physics/OdeRigidBody.h"
#include "physics/OdeSimulator.h"

namespace
{

// 65 samples per side make 64 cells, so the terrain measures 128 by 128 units.
const unsigned SAMPLES = 65;
const float SPACING = 2.0f;
const float STEP = 1.0f / 60.0f;

physics::OdeSimulator::Settings benchmarkSettings()
{
    physics::OdeSimulator::Settings s;
    s.gravity = 9.81f;
    s.lin_dampening = 0.05f;
    s.ang_dampening = 0.2f;
    return s;
}

void stepBoxesOnHeightfield(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<float> heights(SAMPLES * SAMPLES);
    // Stored row by row, with x running fastest. Sine times cosine stays within -1 and 1, so the
    // heights keep to the range of -2 to 2 given to the heightfield below.
    for (unsigned iz = 0; iz < SAMPLES; ++iz)
        for (unsigned ix = 0; ix < SAMPLES; ++ix)
            heights[ix + SAMPLES * iz] = 2.0f * std::sin(ix * 0.3f) * std::cos(iz * 0.2f);

    physics::OdeSimulator sim("benchmark", benchmarkSettings());
    // Declared after the simulator and therefore destroyed before it, while the static space it
    // sits in still exists.
    physics::OdeHeightfieldGeom terrain(SAMPLES, SAMPLES, SPACING, -2.0f, 2.0f, heights.data(),
                                        sim.getStaticSpace());

    physics::OdeRigidBody prototype;
    prototype.setName("box");
    std::unique_ptr<physics::OdeGeom> shape(new physics::OdeBoxGeom(1, 1, 1));
    shape->setMass(40);
    prototype.appendGeom(std::move(shape));

    // Side of the smallest square grid that holds all boxes: 4 for 16, 8 for 64 and 16 for 256.
    const int perRow = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count))));
    for (int i = 0; i < count; ++i)
    {
        physics::OdeRigidBody* body = sim.createBody(prototype);
        Matrix pose;
        pose.loadCoordRotation(0.3f * i, 1);
        // Neighbours are 2.5 apart, more than a unit box's longest diagonal of about 1.73, so no
        // boxes overlap at the start. A height of 4 clears the highest terrain, which is at 2.
        pose.setTranslation(Vector(20.0f + 2.5f * (i % perRow), 4.0f, 20.0f + 2.5f * (i / perRow)));
        body->setTransform(pose);
        body->setStatic(false);
        body->setAutoDisable(false); // measure awake bodies throughout
    }
    // Let them land, so that the measured steps have contacts.
    for (int i = 0; i < 120; ++i)
        sim.frameMove(STEP);

    // The world is not reset between iterations, so each measured step continues from the one
    // before.
    for (auto _ : state)
        sim.frameMove(STEP);
    state.counters["awake"] = sim.getNumAwakeBodies();
}

} // namespace

BENCHMARK(stepBoxesOnHeightfield)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
