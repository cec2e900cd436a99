/*
 * Checks the arithmetic, normalisation, direction angles, text forms and finiteness test of the
 * vector types, with the finiteness test also run on Matrix. Results that floats hold exactly are
 * compared with ==, and rounded ones within a tolerance. Small templates wrap stream output and
 * input, so the text tests treat Vector and Vector2d alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "AngleHelpers.h"
#include "Exception.h"
#include "Matrix.h"
#include "Vector.h"
#include "Vector2d.h"

namespace
{
template<class T>
std::string print(const T& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

template<class T>
T read(const std::string& text)
{
    std::istringstream in(text);
    T v;
    in >> v;
    return v;
}

// Takes the target by reference so that the caller can check it after the failure. Only Exception
// and types derived from it are caught; others reach gtest.
template<class T>
std::string readError(const std::string& text, T& target)
{
    std::istringstream in(text);
    try
    {
        in >> target;
    }
    catch (const Exception& e)
    {
        return e.getMessage();
    }
    return "no exception";
}

void expectNear(const Vector& a, const Vector& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x_, b.x_, eps);
    EXPECT_NEAR(a.y_, b.y_, eps);
    EXPECT_NEAR(a.z_, b.z_, eps);
}
} // namespace

TEST(VectorTest, Arithmetic)
{
    const Vector a(1, 2, 3), b(-4, 0.5f, 2);
    EXPECT_EQ(a + b, Vector(-3, 2.5f, 5));
    EXPECT_EQ(a - b, Vector(5, 1.5f, 1));
    EXPECT_EQ(-a, Vector(-1, -2, -3));
    EXPECT_EQ(a * 2.0f, Vector(2, 4, 6));
    EXPECT_EQ(2.0f * a, Vector(2, 4, 6));
    expectNear(a / 4.0f, Vector(0.25f, 0.5f, 0.75f));
    EXPECT_FLOAT_EQ(dot(a, b), -4 + 1 + 6);
    // Spelled out by component, which gives (2.5, -14, 8.5). The unit vectors below pin the sign:
    // x cross y is z.
    EXPECT_EQ(cross(a, b), Vector(2 * 2 - 3 * 0.5f, 3 * -4 - 1 * 2, 1 * 0.5f - 2 * -4));
    EXPECT_EQ(cross(Vector(1, 0, 0), Vector(0, 1, 0)), Vector(0, 0, 1));
    // The second vector has length sqrt(2), so cosAngle has to divide by the lengths; the bare dot
    // product would be 1.
    EXPECT_FLOAT_EQ(cosAngle(Vector(1, 0, 0), Vector(1, 1, 0)), std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(Vector(2, 3, 6).length(), 7);
    EXPECT_FLOAT_EQ(Vector(2, 3, 6).length2(), 49);

    Vector c = a;
    c += b;
    c -= a;
    EXPECT_EQ(c, b);
    c *= 2;
    c /= 2;
    expectNear(c, b);

    // The second component of a Vector2d stands for z, and toVector puts 0 in y.
    EXPECT_EQ(Vector(1, 2, 3).getXZ(), Vector2d(1, 3));
    EXPECT_EQ(Vector2d(3, 4).toVector(), Vector(3, 0, 4));
    EXPECT_EQ(Vector2d(3, 4).getPerpendicular(), Vector2d(4, -3));
    EXPECT_FLOAT_EQ(dot(Vector2d(1, 2), Vector2d(3, 4)), 11);
    EXPECT_FLOAT_EQ(Vector2d(3, 4).length(), 5);
}

TEST(VectorTest, Normalisation)
{
    Vector v(0, 3, 4);
    v.safeNormalize();
    expectNear(v, Vector(0, 0.6f, 0.8f));

    // Too short to be divided by its length: safeNormalize sets x to 1 and leaves the other
    // components, so the tiny y is still there.
    v = Vector(0, 5e-5f, 0);
    v.safeNormalize();
    EXPECT_EQ(v, Vector(1, 5e-5f, 0));

    v = Vector(0, 0, 0);
    // normalizeChecked returns the length from before the call. For a zero vector that is 0, and
    // the vector stays as it is.
    EXPECT_EQ(v.normalizeChecked(), 0.0f);
    EXPECT_EQ(v, Vector(0, 0, 0));
    v = Vector(0, 0, 2);
    EXPECT_EQ(v.normalizeChecked(), 2.0f);
    EXPECT_EQ(v, Vector(0, 0, 1));

    v = Vector(3, 0, 4);
    v.normalize();
    expectNear(v, Vector(0.6f, 0, 0.8f));

    Vector2d w(0, 0);
    w.safeNormalize();
    EXPECT_EQ(w, Vector2d(1, 0));
    w = Vector2d(3, 4);
    w.safeNormalize();
    EXPECT_NEAR(w.x_, 0.6f, 1e-6f);
    EXPECT_NEAR(w.y_, 0.8f, 1e-6f);
    w = Vector2d(6, 8);
    w /= 2;
    EXPECT_EQ(w, Vector2d(3, 4));
    w *= 2;
    EXPECT_EQ(w, Vector2d(6, 8));
}

TEST(VectorTest, YawPitchOfDirections)
{
    struct Case
    {
        Vector dir;
        float yaw;
        float pitch;
    };
    // Yaw is 0 along -z and grows towards +x; upward directions have negative pitch. For (1,1,-1)
    // the horizontal length is sqrt(2), so the pitch is -atan(1/sqrt(2)), about -0.61548. Straight
    // up or down gives a yaw of minus a quarter turn. The last row expects 225 degrees, not the
    // equivalent -135.
    const Case cases[] = {
        {Vector(0, 0, -1), 0, 0},
        {Vector(0, 0, 1), PI_F, 0},
        {Vector(1, 1, -1), PI_F / 4, -0.61548f},
        {Vector(1, 0, 0), HALF_PI_F, 0},
        {Vector(-1, 0, 0), -HALF_PI_F, 0},
        {Vector(0, 0, -3), 0, 0}, // need not be normalised
        {Vector(0, 2, 0), -HALF_PI_F, -HALF_PI_F},
        {Vector(0, -2, 0), -HALF_PI_F, HALF_PI_F},
        {Vector(-1, 0, 1), PI_F + PI_F / 4, 0},
    };
    for (const Case& c : cases)
    {
        float yaw, pitch;
        c.dir.getYawPitch(yaw, pitch);
        EXPECT_NEAR(yaw, c.yaw, 1e-5f) << c.dir;
        EXPECT_NEAR(pitch, c.pitch, 1e-5f) << c.dir;
    }
}

TEST(VectorTest, TextFormsRoundTrip)
{
    EXPECT_EQ(print(Vector(1, 0.5f, -2)), "[1;0.5;-2]");
    EXPECT_EQ(print(Vector2d(3, 4)), "     [3;4]");

    // No component has more than six significant digits, the default precision of a stream, so the
    // values read back exactly equal.
    const Vector vectors[] = {Vector(1, 0.5f, -2), Vector(-1e-7f, 123456, 0), Vector(0.1f, 0.2f, 0.3f)};
    for (const Vector& v : vectors)
        EXPECT_EQ(read<Vector>(print(v)), v) << print(v);
    // The printed form starts with blanks, which the reader has to skip.
    EXPECT_EQ(read<Vector2d>(print(Vector2d(-0.25f, 8))), Vector2d(-0.25f, 8));

    EXPECT_EQ(read<Vector>("[ 1 ; 2 ; 3 ]"), Vector(1, 2, 3));
    EXPECT_EQ(read<Vector>("(1;2;3)"), Vector(1, 2, 3));
    EXPECT_EQ(read<Vector>("[1;;2;3]"), Vector(1, 2, 3));
}

TEST(VectorTest, TextInputErrorsLeaveTheTargetUnchanged)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // Positions in the message count from 0, so "abc", the second element, is at position 1. Its
    // row also has a valid first element, which must not reach the target.
    const Case vectorCases[] = {
        {"1;2;3", "Invalid number of elements for vector."},
        {"[1;2]", "Invalid number of elements for vector."},
        {"[1;2;3;4]", "Invalid number of elements for vector."},
        {"[]", "Invalid number of elements for vector."},
        {"[", "Bad format in array"},
        {"[1;abc;3]", "Invalid array element \"abc\" at position 1"},
    };
    for (const Case& c : vectorCases)
    {
        Vector v(7, 8, 9);
        EXPECT_EQ(readError(c.text, v), c.message) << c.text;
        EXPECT_EQ(v, Vector(7, 8, 9));
    }

    const Case vector2dCases[] = {
        {"[1;2;3]", "Invalid number of elements for vector2d."},
        {"[1]", "Invalid number of elements for vector2d."},
        {"x", "Bad format in array"},
    };
    for (const Case& c : vector2dCases)
    {
        Vector2d v(7, 8);
        EXPECT_EQ(readError(c.text, v), c.message) << c.text;
        EXPECT_EQ(v, Vector2d(7, 8));
    }
}

// The one finiteness check of vectors and matrices: any single NaN or infinite
// component makes the whole value non-finite.
TEST(VectorTest, FinitenessLooksAtEveryComponent)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3e38 is close to the largest float and its square overflows to infinity, so the check must
    // look at the components and not at the squared length.
    EXPECT_TRUE(isFinite(Vector(0, -1e38f, 3e38f)));
    EXPECT_TRUE(isFinite(Matrix()));
    for (int component = 0; component < 3; ++component)
        for (float bad : {inf, -inf, nan})
        {
            // Puts the bad value in one component at a time and keeps the other two finite, so
            // skipping any component would show.
            const Vector v(component == 0 ? bad : 1, component == 1 ? bad : 2, component == 2 ? bad : 3);
            EXPECT_FALSE(isFinite(v)) << v;
        }
    for (int entry = 0; entry < 16; ++entry)
    {
        // A new matrix in each round keeps the NaN of the previous entry from hiding an entry that
        // is not checked.
        Matrix m;
        m.m_[entry] = nan;
        EXPECT_FALSE(isFinite(m)) << entry;
    }
}
