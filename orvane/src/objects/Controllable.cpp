/*
 * Replicates a player-driven rigid body and judges whether two copies of it still agree. State
 * goes out as one prediction bit, then the core state if requested, and is read back in that
 * order. The comparison checks target positions before rotations and leaves its measurements in
 * two file-level floats registered with the console.
 */
#include "objects/Controllable.h"

#include "Console.h"
#include "Log.h"
#include "Quaternion.h"
#include "physics/OdeRigidBody.h"
#include "udpeer/BitStream.h"

namespace
{

// The last differences compareState computed, shown by the console.
float state_diff_trans = 0.0f;
float state_diff_rot = 0.0f;

// The initialiser of a function-local static runs once, so repeated comparisons register the
// variables a single time.
void registerConsoleVariables()
{
    static const bool registered = [] {
        Console& console = Console::instance();
        console.addVariable("state_diff_trans", &state_diff_trans, console.getGlobalFpGroup());
        console.addVariable("state_diff_rot", &state_diff_rot, console.getGlobalFpGroup());
        return true;
    }();
    (void)registered;
}

} // namespace

Controllable::Controllable(const Controllable& other, physics::OdeSimulator* simulator)
    : RigidBody(other, simulator), locally_controlled_(other.locally_controlled_), location_(other.location_)
{}

void Controllable::readInitValuesFromBitstream(udpeer::BitStream& stream, GameState* game_state,
                                               std::uint32_t timestamp)
{
    RigidBody::readInitValuesFromBitstream(stream, game_state, timestamp);
    // A new controllable's proxy starts exactly on its target.
    warpProxy(true);
}

void Controllable::writeStateToBitstream(udpeer::BitStream& stream, unsigned type)
{
    // Written even without OST_CORE, so the reader can skip it unconditionally: type 5 gives a set
    // bit and the core state, type 2 a lone clear bit.
    stream.write((type & OST_CLIENT_SIDE_PREDICTION) != 0);
    if (type & OST_CORE)
    {
        writeCoreState(stream, true);
    }
}

void Controllable::readStateFromBitstream(udpeer::BitStream& stream, unsigned type, std::uint32_t timestamp)
{
    stream.ignoreBits(1);
    if (type & OST_CORE)
    {
        readCoreState(stream, timestamp, true);
    }
}

bool Controllable::compareState(const Controllable& other)
{
    registerConsoleVariables();
    if (!getTarget() || !other.getTarget())
    {
        return false;
    }
    const Matrix a = getTarget()->getTransform();
    const Matrix b = other.getTarget()->getTransform();

    // Squared metres: a 1 cm offset gives 0.0001 and passes, 2 cm gives 0.0004 and fails,
    // returning with state_diff_rot still at its earlier value.
    state_diff_trans = (a.getTranslation() - b.getTranslation()).length2();
    if (state_diff_trans > MAX_STATE_DIFF_TRANS)
    {
        s_log << Log::debugClass('n') << "State different: state_diff_trans is " << state_diff_trans
              << "\t\tTTTTTTTTTT\n";
        return false;
    }

    Quaternion qa;
    Quaternion qb;
    qa.fromMatrix(a);
    qb.fromMatrix(b);
    // Compared with the sign that makes them closest, or poses near half a
    // turn look two units apart.
    state_diff_rot = (qa - qb.nearestTo(qa)).length();
    // For small turns the distance is about half the angle in radians: 0.4 degrees gives 0.0035
    // and passes, 0.5 degrees gives 0.0044 and fails.
    if (state_diff_rot > MAX_STATE_DIFF_ROT)
    {
        s_log << Log::debugClass('n') << "State different: state_diff_rot is " << state_diff_rot
              << "\t\t\tRRRRRRRRRR\n";
        return false;
    }
    return true;
}
