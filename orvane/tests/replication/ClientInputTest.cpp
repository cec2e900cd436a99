/*
 * Checks how key presses and mouse motion become the PlayerInput that a client sends each period.
 * A fake action handler stores the callbacks that ClientInput registers, and the tests call them
 * in place of a keyboard and mouse. prepareSend builds the input from what was gathered, and
 * endPeriod then closes the period, so the two are called in that order for every send. Some
 * results are also written to a bit stream and read back, to see what the server would get.
 */
#include <gtest/gtest.h>

#include <map>

#include "players/ClientInput.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "players/InputActions.h"
#include "RegisteredFpGroup.h"
#include "Vector2d.h"
#include "udpeer/BitStream.h"

namespace
{

// Keeps the bound callbacks so a test can press keys and move the mouse.
class FakeInputActions : public InputActions
{
public:
    void registerAction(const std::string& action, KeyCallback callback, RegisteredFpGroup&) override
    {
        // Both overloads append to the same list, so the order of key and motion actions can be
        // checked together.
        order.push_back(action);
        keys[action] = std::move(callback);
    }
    void registerAction(const std::string& action, MotionCallback callback, RegisteredFpGroup&) override
    {
        order.push_back(action);
        motion[action] = std::move(callback);
    }
    std::vector<std::string> order;
    std::map<std::string, KeyCallback> keys;
    std::map<std::string, MotionCallback> motion;
};

class ClientInputTest : public ::testing::Test
{
protected:
    // The parameters are process-wide, so they are set again for each test; a value changed by one
    // test does not reach the next. The setting is a fraction between the two limits: 0.5 + 0.25 *
    // (2.5 - 0.5) gives a sensitivity of 1.0.
    ClientInputTest()
    {
        GlobalParameters& p = GlobalParameters::instance();
        p.set<float>("client.input.mouse_sensitivity_min", 0.5f);
        p.set<float>("client.input.mouse_sensitivity_max", 2.5f);
        p.set<float>("client.input.mouse_sensitivity", 0.25f); // sensitivity 1.0
        p.set<float>("client.input.mouse_sensitivity_pitch_factor", 0.5f);
        input.registerActions(handler, group);
    }
    // What the server reads from one send.
    static PlayerInput onTheWire(const PlayerInput& sent)
    {
        udpeer::BitStream stream;
        sent.writeToBitstream(stream);
        PlayerInput received;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(received.readFromBitstream(stream));
        return received;
    }
    // Sends one period: the input is taken before endPeriod clears the way for the next, so motion
    // and key edges count in one send only.
    PlayerInput send(float period = 0.05f)
    {
        const PlayerInput sent = input.prepareSend(period);
        input.endPeriod();
        return sent;
    }

    FakeInputActions handler;
    RegisteredFpGroup group;
    ClientInput input;
};

TEST_F(ClientInputTest, RegistersTheActionsInOrder)
{
    EXPECT_EQ(handler.order,
              (std::vector<std::string>{"view", "Accelerate", "Decelerate", "Turn left", "Turn right",
                                        "Fire Cannon", "Fire Secondary Weapon", "Use First Skill",
                                        "Use Second Skill", "Pickup/Drop Beacon", "Handbrake", "Flip Tank"}));
}

// Key events between sends, and the states the sends carry: a tap shorter than
// one period still reaches the server once.
TEST_F(ClientInputTest, KeyStatesAcrossSends)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<bool>> events_per_period; // press true, release false
        std::vector<std::int32_t> sent_states;
        std::vector<bool> received_down;
    };
    // The expected states read as follows: 0 is up, 1 is held since an earlier period, 2 is
    // pressed in this period and still down, 3 is pressed and released again within it. Releasing
    // and pressing in one period gives 2 and not 1, so the new press is not lost, while two taps
    // in one period merge into a single 3.
    const Case cases[] = {
        {"tap within one period", {{true, false}, {}}, {3, 0}, {true, false}},
        {"hold over three periods", {{true}, {}, {false}}, {2, 1, 0}, {true, true, false}},
        {"release then press again", {{true}, {false, true}, {}}, {2, 2, 1}, {true, true, true}},
        {"two taps in one period", {{true, false, true, false}, {}}, {3, 0}, {true, false}},
        {"nothing", {{}}, {0}, {false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new ClientInput for each case keeps a key left down by one case, as in the third, out
        // of the next.
        ClientInput fresh;
        FakeInputActions actions;
        RegisteredFpGroup fresh_group;
        fresh.registerActions(actions, fresh_group);
        for (std::size_t period = 0; period < c.events_per_period.size(); ++period)
        {
            for (bool pressed : c.events_per_period[period])
                actions.keys["Fire Cannon"](pressed);
            const PlayerInput sent = fresh.prepareSend(0.05f);
            fresh.endPeriod();
            EXPECT_EQ(sent.fire_cannon_, c.sent_states[period]) << "period " << period;
            // Only down or up is compared after the wire, not the exact state number.
            EXPECT_EQ(onTheWire(sent).fire_cannon_ != 0, c.received_down[period]) << "period " << period;
            EXPECT_EQ(sent.handbrake_, 0);
        }
    }
}

TEST_F(ClientInputTest, EveryKeyActionWritesItsOwnField)
{
    // Pointers to members let one loop check every pair of key and field, so an action that writes
    // a neighbour's field is caught.
    const std::map<std::string, std::int32_t PlayerInput::*> fields = {
        {"Fire Cannon", &PlayerInput::fire_cannon_},
        {"Fire Secondary Weapon", &PlayerInput::fire_secondary_},
        {"Use First Skill", &PlayerInput::first_skill_},
        {"Use Second Skill", &PlayerInput::second_skill_},
        {"Pickup/Drop Beacon", &PlayerInput::pickup_beacon_},
        {"Handbrake", &PlayerInput::handbrake_},
        {"Flip Tank", &PlayerInput::flip_tank_}};
    for (const auto& field : fields)
    {
        handler.keys[field.first](true);
        const PlayerInput sent = send();
        for (const auto& other : fields)
            EXPECT_EQ(sent.*(other.second), other.first == field.first ? 2 : 0)
                << field.first << " " << other.first;
        // The release gets a send of its own, so the next key starts with all the others up.
        handler.keys[field.first](false);
        send();
    }

    handler.keys["Accelerate"](true);
    handler.keys["Turn left"](true);
    PlayerInput sent = send();
    EXPECT_TRUE(sent.accelerate_);
    EXPECT_TRUE(sent.turn_left_);
    EXPECT_FALSE(sent.decelerate_);
    EXPECT_FALSE(sent.turn_right_);
    EXPECT_TRUE(send().accelerate_); // driving flags stay until released
    handler.keys["Accelerate"](false);
    EXPECT_FALSE(send().accelerate_);
}

// The motion gathered between sends becomes movement per second, so the
// turning speed does not depend on the send rate.
TEST_F(ClientInputTest, AxesAreMotionTimesSensitivityPerSecond)
{
    // Two motions add up to (4, 2). Over 0.05 s at sensitivity 1.0 the first axis is -4 / 0.05 =
    // -80, with its sign turned, and the second is 2 * 0.5 / 0.05 = 20 through the pitch factor.
    handler.motion["view"](Vector2d(), Vector2d(3.0f, 1.0f));
    handler.motion["view"](Vector2d(), Vector2d(1.0f, 1.0f));
    PlayerInput sent = send(0.05f);
    EXPECT_FLOAT_EQ(sent.axis1_, -4.0f * 1.0f / 0.05f);
    EXPECT_FLOAT_EQ(sent.axis2_, 2.0f * 1.0f * 0.5f / 0.05f);

    // At fraction 1.0 the sensitivity is the upper limit, 2.5, so a motion of -0.5 over 0.1 s
    // gives 0.5 * 2.5 / 0.1 = 12.5.
    GlobalParameters::instance().set<float>("client.input.mouse_sensitivity", 1.0f); // read on every send
    handler.motion["view"](Vector2d(), Vector2d(-0.5f, 0.0f));
    sent = send(0.1f);
    EXPECT_FLOAT_EQ(sent.axis1_, 0.5f * 2.5f / 0.1f);
    EXPECT_FLOAT_EQ(sent.axis2_, 0.0f);

    sent = send(0.1f); // motion starts again from zero
    EXPECT_EQ(sent.axis1_, 0.0f);

    handler.motion["view"](Vector2d(), Vector2d(1.0f, 1.0f));
    // A period of zero gives zero axes even with motion pending, where a plain division would give
    // infinity.
    sent = send(0.0f);
    EXPECT_EQ(sent.axis1_, 0.0f);
    EXPECT_EQ(sent.axis2_, 0.0f);
}

} // namespace
