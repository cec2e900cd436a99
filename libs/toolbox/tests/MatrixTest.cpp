/*
 * Checks Matrix and Quaternion against answers worked out independently: a plain double-precision
 * product, hand-written rows and closed-form angles. The tests treat a matrix as sixteen floats in
 * row order, with the axes in the first three rows and the translation in entries 12 to 14, and
 * points are row vectors multiplied from the left. Random inputs come from the fixture's
 * generator, and the helper functions compare results entry by entry. A tolerance of 0 is used
 * where a result has to be a copy or must not have been touched at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "AngleHelpers.h"
#include "Exception.h"
#include "Matrix.h"
#include "Quaternion.h"

namespace
{
// Compares all sixteen entries, the projective column included. With eps 0 the entries must be
// equal, and a NaN on either side fails at whatever tolerance, since no comparison with NaN holds.
void expectNear(const Matrix& a, const Matrix& b, float eps = 1e-5f)
{
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m_[i], b.m_[i], eps) << "entry " << i << "\n" << a << "\n" << b;
}

void expectNear(const Vector& a, const Vector& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x_, b.x_, eps) << a << " " << b;
    EXPECT_NEAR(a.y_, b.y_, eps) << a << " " << b;
    EXPECT_NEAR(a.z_, b.z_, eps) << a << " " << b;
}

// Builds a matrix from its axis rows. The projective column is not set here, so it keeps what the
// default constructor gives, which the tests below use as the identity.
Matrix rows(const Vector& x, const Vector& y, const Vector& z, const Vector& t = Vector(0, 0, 0))
{
    Matrix m;
    m.setX(x);
    m.setY(y);
    m.setZ(z);
    m.setTranslation(t);
    return m;
}

// The textbook product a * b, in double.
Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix r;
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j)
        {
            // Summing in double leaves the narrowing to float as the main rounding, so the
            // reference is more exact than the float results it judges.
            double sum = 0;
            for (unsigned k = 0; k < 4; ++k)
                sum += double(a.m_[i * 4 + k]) * b.m_[k * 4 + j];
            r.m_[i * 4 + j] = float(sum);
        }
    return r;
}

class MatrixTest : public ::testing::Test
{
protected:
    // The seed is fixed, and gtest constructs a new fixture for each test, so a test draws the
    // same sequence whichever tests ran before it.
    MatrixTest() : rng_(12345) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
    Matrix randomMatrix()
    {
        Matrix m;
        for (float& e : m.m_)
            e = uniform(-2, 2);
        return m;
    }
    // Random matrix with the projective column of an affine transform, for the tests of the
    // general inverse.
    Matrix randomAffine()
    {
        Matrix m = randomMatrix();
        m.m_[3] = m.m_[7] = m.m_[11] = 0;
        m.m_[15] = 1;
        // Keep it well conditioned.
        m.m_[0] += 4;
        // The diagonal was drawn from -2 to 2, so after the shift it lies between 2 and 6, while
        // the other entries of the 3x3 part stay within 2 of zero.
        m.m_[5] += 4;
        m.m_[10] += 4;
        return m;
    }
    // A rotation followed by a translation of up to 50 per axis. The z component of the rotation
    // axis is at least 0.1, so the axis cannot be zero, a case that loadRotation answers with the
    // identity. The order in which function arguments are evaluated is up to the compiler, so the
    // same seed can give other matrices on another one.
    Matrix randomRigid()
    {
        Matrix m;
        m.loadRotation(uniform(-3, 3), Vector(uniform(-1, 1), uniform(-1, 1), uniform(0.1f, 1)));
        m.setTranslation(Vector(uniform(-50, 50), uniform(-50, 50), uniform(-50, 50)));
        return m;
    }

    std::mt19937 rng_;
};
} // namespace

// Here the projective column is random too, so the full products are tested on matrices that are
// not affine.
TEST_F(MatrixTest, ProductsOnRandomMatrices)
{
    for (int i = 0; i < 50; ++i)
    {
        const Matrix a = randomMatrix(), b = randomMatrix();
        Matrix out;
        // The argument ends up on the left: a.multiply(out, b) gives b * a, which for row vectors
        // applies b first and then a. leftMultiply below gives the same product in place.
        a.multiply(out, b);
        expectNear(out, product(b, a), 1e-4f);

        Matrix c = a;
        c.leftMultiply(b);
        expectNear(c, product(b, a), 1e-4f);

        // The output may be one of the operands.
        Matrix alias = a;
        alias.multiply(alias, b);
        expectNear(alias, product(b, a), 1e-4f);

        // These two differ in operand order: the left form gives b * a and the right form a * b,
        // each for the 3x3 part only.
        Matrix left, right;
        a.leftMultiplyRotation(left, b);
        a.rightMultiplyRotation(right, b);
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned col = 0; col < 3; ++col)
            {
                // The rotation part is the 3x3 product alone.
                double l = 0, rr = 0;
                for (unsigned k = 0; k < 3; ++k)
                {
                    l += double(b.m_[r * 4 + k]) * a.m_[k * 4 + col];
                    rr += double(a.m_[r * 4 + k]) * b.m_[k * 4 + col];
                }
                EXPECT_NEAR(left.m_[r * 4 + col], l, 1e-4);
                EXPECT_NEAR(right.m_[r * 4 + col], rr, 1e-4);
            }
        // The projective column and the translation are copied from a, not computed, hence the
        // exact comparison.
        for (unsigned idx : {3u, 7u, 11u, 12u, 13u, 14u, 15u})
        {
            EXPECT_EQ(left.m_[idx], a.m_[idx]);
            EXPECT_EQ(right.m_[idx], a.m_[idx]);
        }
    }
}

// Checks the general inverse from both sides, then uses rigid matrices to compare it with the
// cheaper orthogonal inverse. That one is only valid when the rows are orthonormal, so it is not
// tried on the affine matrix.
TEST_F(MatrixTest, InversesOnRandomMatrices)
{
    for (int i = 0; i < 50; ++i)
    {
        const Matrix a = randomAffine();
        Matrix inv;
        a.getInverse(inv);
        expectNear(product(inv, a), Matrix(), 1e-3f);
        expectNear(product(a, inv), Matrix(), 1e-3f);

        const Matrix r = randomRigid();
        Matrix ortho;
        r.getOrthoInverse(ortho);
        expectNear(product(ortho, r), Matrix(), 1e-3f);
        Matrix general;
        r.getInverse(general);
        expectNear(general, ortho, 1e-3f);
        // The in-place form has to give exactly the entries that the two-matrix form gave.
        Matrix inPlace = r;
        inPlace.orthoInvert();
        expectNear(inPlace, ortho, 0);

        const Vector p(uniform(-9, 9), uniform(-9, 9), uniform(-9, 9));
        // Points also pass through a translation of up to 50 per axis, which costs float digits,
        // so their tolerance is wider than that for vectors.
        expectNear(r.inverseTransformPoint(r.transformPoint(p)), p, 1e-3f);
        expectNear(r.inverseTransformVector(r.transformVector(p)), p, 1e-4f);
        expectNear(ortho.transformPoint(p), r.inverseTransformPoint(p), 1e-3f);
    }
    // This matrix's projective column is ignored.
    Matrix a = randomAffine();
    Matrix b = a;
    // Entries 3 and 15 would change a true 4x4 inverse. Equal results at tolerance 0 show that
    // getInverse reads neither of them.
    b.m_[3] = 5;
    b.m_[15] = 9;
    Matrix ia, ib;
    a.getInverse(ia);
    b.getInverse(ib);
    expectNear(ia, ib, 0);
}

TEST_F(MatrixTest, TransformsApplyRowVectors)
{
    // A quarter turn that takes x to y, plus a shift. The point (1, 2, 3) becomes 1 * (0, 1, 0) +
    // 2 * (-1, 0, 0) + 3 * (0, 0, 1) = (-2, 1, 3), and adding (10, 20, 30) gives (8, 21, 33).
    // Vectors leave out the shift.
    const Matrix m = rows(Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1), Vector(10, 20, 30));
    expectNear(m.transformVector(Vector(1, 0, 0)), Vector(0, 1, 0));
    expectNear(m.transformPoint(Vector(1, 2, 3)), Vector(8, 21, 33));
    expectNear(m.inverseTransformPoint(Vector(8, 21, 33)), Vector(1, 2, 3));

    Matrix s;
    s.scale(2, 3, 4);
    expectNear(s.transformVector(Vector(1, 1, 1)), Vector(2, 3, 4));

    // The comparison covers all sixteen entries, so adding and scaling must treat the translation
    // and the projective column alike.
    Matrix sum = m;
    sum += m;
    expectNear(sum, m * 2.0f);
    Matrix scaled = m;
    scaled *= 2.0f;
    expectNear(scaled, sum);
    expectNear(sum - m, m);
}

TEST_F(MatrixTest, RotationLoaders)
{
    for (float angle : {0.3f, -1.2f, 2.5f})
    {
        Matrix coord, about;
        coord.loadCoordRotation(angle, 0);
        about.loadRotation(angle, Vector(2, 0, 0)); // the axis need not be unit length
        expectNear(coord, about);
        coord.loadCoordRotation(angle, 2);
        about.loadRotation(angle, Vector(0, 0, 1));
        expectNear(coord, about);
        // About the y axis loadCoordRotation turns the opposite way from loadRotation, while the
        // two agree for x and z. The expected matrix is therefore the transpose, which for a pure
        // rotation is its orthogonal inverse.
        coord.loadCoordRotation(angle, 1);
        about.loadRotation(angle, Vector(0, 1, 0));
        Matrix transposed;
        about.getOrthoInverse(transposed);
        expectNear(coord, transposed);
    }
    Matrix m;
    // Axis indices run from 0 to 2, and with index 3 the result has to be the identity.
    m.loadCoordRotation(1.0f, 3);
    expectNear(m, Matrix(), 0);

    // No axis: the identity rather than non-finite entries.
    m.loadRotation(1.0f, Vector(0, 0, 0));
    expectNear(m, Matrix(), 0);
    m.loadRotation(1.0f, Vector(NAN, 0, 1));
    EXPECT_TRUE(isFinite(m));

    // loadYawPitch touches only the rotation.
    m = rows(Vector(9, 9, 9), Vector(9, 9, 9), Vector(9, 9, 9), Vector(1, 2, 3));
    // An unusual value in the projective column, together with the translation, reveals a write
    // outside the 3x3 part.
    m.m_[3] = 7;
    m.loadYawPitch(0.4f, 0.1f);
    EXPECT_EQ(m.getTranslation(), Vector(1, 2, 3));
    EXPECT_EQ(m.m_[3], 7);
}

// Loads each yaw and pitch, compares the viewing direction with its formula, and reads the angles
// back from that direction. The view runs along negative z, so yaw 0 and pitch 0 look along (0, 0,
// -1), and a positive pitch tilts the view down.
TEST_F(MatrixTest, YawPitchRoundTripOverAGrid)
{
    // The yaw covers nearly one full turn, from just above -90 to just below 270 degrees, so an
    // angle that is read back needs no wrapping before the comparison. The pitch stops short of 90
    // degrees, where the direction is vertical and no longer determines a yaw.
    for (float yaw = -HALF_PI_F + 0.05f; yaw < 3 * HALF_PI_F - 0.05f; yaw += 0.1f)
        for (float pitch = -HALF_PI_F + 0.05f; pitch < HALF_PI_F - 0.05f; pitch += 0.1f)
        {
            Matrix m;
            m.loadYawPitch(yaw, pitch);
            const Vector forward(std::cos(pitch) * std::sin(yaw), -std::sin(pitch),
                                 -std::cos(pitch) * std::cos(yaw));
            expectNear(-m.getZ(), forward);
            float y, p;
            (-m.getZ()).getYawPitch(y, p);
            EXPECT_NEAR(y, yaw, 1e-3f) << yaw << " " << pitch;
            EXPECT_NEAR(p, pitch, 1e-3f) << yaw << " " << pitch;
        }
}

TEST_F(MatrixTest, OrientationFromDirectionAndUp)
{
    struct Case
    {
        Vector dir, up, x, y, z;
    };
    // In order: the identity frame, the same with lengths that must not matter, direction parallel
    // to up, and a turn to the side. The z row is the reversed direction, and x is the cross
    // product of y and z. For the last case (0, 1, 0) x (-1, 0, 0) = (0, 0, 1).
    const Case cases[] = {
        {Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)},
        {Vector(0, 0, -5), Vector(0, 3, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)},
        {Vector(0, 1, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(-1, 0, 0), Vector(0, -1, 0)},
        {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        Matrix m;
        // Set beforehand because loadOrientation must leave the translation alone.
        m.setTranslation(Vector(4, 5, 6));
        m.loadOrientation(c.dir, c.up);
        expectNear(m.getX(), c.x);
        expectNear(m.getY(), c.y);
        expectNear(m.getZ(), c.z);
        EXPECT_EQ(m.getTranslation(), Vector(4, 5, 6));
    }

    // Direction and up parallel along a diagonal where the usual auxiliary axis
    // is itself parallel: still an orthonormal frame looking along it.
    Matrix m;
    m.loadOrientation(Vector(1, 1, -1), Vector(1, 1, -1));
    ASSERT_TRUE(isFinite(m));
    Vector d(1, 1, -1);
    d.normalize();
    expectNear(-m.getZ(), d);
    // With up parallel to the direction, the roll about it is free, so only unit length and right
    // angles are checked, not particular x and y rows.
    EXPECT_NEAR(dot(m.getX(), m.getY()), 0, 1e-5f);
    EXPECT_NEAR(m.getX().length(), 1, 1e-5f);

    // No direction: the rotation stays as it was.
    Matrix before;
    before.loadYawPitch(0.5f, 0.2f);
    Matrix after = before;
    after.loadOrientation(Vector(0, 0, 0), Vector(0, 1, 0));
    expectNear(after, before, 0);
}

TEST_F(MatrixTest, Orthonormalize)
{
    // The x row is scaled to (1, 0, 0). The y row loses its part along x, (1, 3, 0) - (1, 0, 0) =
    // (0, 3, 0), and is scaled to (0, 1, 0). The z row ends up perpendicular to both. The x row
    // thus keeps its direction and the later rows give way.
    Matrix m = rows(Vector(2, 0, 0), Vector(1, 3, 0), Vector(5, 5, 5), Vector(1, 2, 3));
    m.m_[3] = 0.5f;
    m.orthonormalize();
    expectNear(m.getX(), Vector(1, 0, 0));
    expectNear(m.getY(), Vector(0, 1, 0));
    expectNear(m.getZ(), Vector(0, 0, 1));
    EXPECT_EQ(m.getTranslation(), Vector(1, 2, 3));
    EXPECT_EQ(m.m_[3], 0.5f);

    for (int i = 0; i < 20; ++i)
    {
        Matrix r = randomRigid();
        Matrix noisy = r;
        // Only the x and y rows get noise, at most 0.01 per entry, so the repaired matrix has to
        // stay within 0.05 of the one it came from.
        for (unsigned k : {0u, 1u, 2u, 4u, 5u, 6u})
            noisy.m_[k] += uniform(-0.01f, 0.01f);
        noisy.orthonormalize();
        expectNear(noisy, r, 0.05f);
        EXPECT_NEAR(dot(noisy.getX(), noisy.getY()), 0, 1e-5f);
        EXPECT_NEAR(noisy.getZ().length(), 1, 1e-5f);
    }

    // Degenerate rows (zero, parallel) would divide by zero: left unchanged.
    for (const Matrix& bad : {rows(Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)),
                              rows(Vector(1, 2, 3), Vector(2, 4, 6), Vector(0, 0, 1))})
    {
        Matrix copy = bad;
        copy.orthonormalize();
        expectNear(copy, bad, 0);
    }
}

// Compares the angles with those of a known yaw and pitch, then with quarter turns of the middle
// angle.
TEST_F(MatrixTest, EulerAngles)
{
    Matrix m;
    m.loadYawPitch(0.3f, 0.2f);
    float a, b, c;
    m.getEulerAngles(a, b, c);
    // The first angle is the negated pitch and the second the negated yaw. loadYawPitch adds no
    // roll, so the third is zero.
    EXPECT_NEAR(a, -0.2f, 1e-5f);
    EXPECT_NEAR(b, -0.3f, 1e-5f);
    EXPECT_NEAR(c, 0, 1e-5f);

    // At a quarter turn of the middle angle the first and third turn about the same line and
    // cannot be told apart. The third is then set to exactly 0. A z component of +1 in the x row
    // means minus 90 degrees, and -1 below means plus 90.
    rows(Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0)).getEulerAngles(a, b, c);
    EXPECT_NEAR(a, 0, 1e-6f);
    EXPECT_NEAR(b, -HALF_PI_F, 1e-6f);
    EXPECT_EQ(c, 0);

    rows(Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0)).getEulerAngles(a, b, c);
    EXPECT_NEAR(a, 0, 1e-6f);
    EXPECT_NEAR(b, HALF_PI_F, 1e-6f);
}

TEST_F(MatrixTest, QuaternionFromMatrix)
{
    Matrix m;
    m.loadCoordRotation(0.5f, 1);
    Quaternion q;
    q.fromMatrix(m);
    EXPECT_NEAR(q.x_, 0, 1e-6f);
    // A quaternion holds the sine and cosine of half the angle, so a turn of 0.5 shows up as 0.25.
    // For x and z the sign below is negative, matching the opposite sense in which
    // loadCoordRotation turns about y.
    EXPECT_NEAR(q.y_, std::sin(0.25f), 1e-6f);
    EXPECT_NEAR(q.z_, 0, 1e-6f);
    EXPECT_NEAR(q.w_, std::cos(0.25f), 1e-6f);

    m.loadCoordRotation(0.5f, 0);
    q.fromMatrix(m);
    EXPECT_NEAR(q.x_, -std::sin(0.25f), 1e-6f);
    m.loadCoordRotation(0.5f, 2);
    q.fromMatrix(m);
    EXPECT_NEAR(q.z_, -std::sin(0.25f), 1e-6f);

    q.fromMatrix(Matrix());
    EXPECT_NEAR(q.length(), 1, 1e-6f);
    Quaternion other;
    other.fromMatrix(m);
    // The identity is (0, 0, 0, 1) and the other quaternion is (0, 0, -sin 0.25, cos 0.25). Their
    // difference has the length of the hypotenuse of 0.2474 and 0.0311, about 0.2493.
    EXPECT_NEAR((q - other).length(), std::hypot(std::sin(0.25f), 1 - std::cos(0.25f)), 1e-5f);
}

// Back and forth between matrix and quaternion, for random rotations and for
// half turns about each axis (where the trace is -1 and a division by a
// small number would lose the rotation); the product composes as the matrices
// do and the sign is always w >= 0.
TEST_F(MatrixTest, QuaternionRoundTripsAndComposes)
{
    std::vector<Matrix> rotations;
    for (unsigned axis = 0; axis < 3; ++axis)
        for (float angle : {3.14159265f, 3.1f, -3.1f, 1e-4f})
        {
            Matrix m;
            m.loadCoordRotation(angle, axis);
            rotations.push_back(m);
        }
    for (int i = 0; i < 20; ++i)
        rotations.push_back(randomRigid());
    for (const Matrix& m : rotations)
    {
        Quaternion q;
        q.fromMatrix(m);
        EXPECT_NEAR(q.length(), 1, 1e-5f) << m;
        EXPECT_GE(q.w_, 0.0f) << m;
        // The target starts without rotation and with a marked translation, so the rows must come
        // from the quaternion and the translation must survive.
        Matrix back = m;
        back.loadIdentity();
        back.setTranslation(Vector(1, 2, 3));
        q.toMatrix(back);
        expectNear(back.getX(), m.getX());
        expectNear(back.getY(), m.getY());
        expectNear(back.getZ(), m.getZ());
        expectNear(back.getTranslation(), Vector(1, 2, 3), 0);
    }
    for (std::size_t i = 0; i + 1 < rotations.size(); ++i)
    {
        const Matrix& first = rotations[i];
        const Matrix& then = rotations[i + 1];
        // The quaternion product applies its right operand first, so b * a stands for a and then
        // b, the reverse of the operand order in product().
        Quaternion a, b;
        a.fromMatrix(first);
        b.fromMatrix(then);
        Matrix composed;
        (b * a).toMatrix(composed);
        // Row vectors: first, then the second, is first * then.
        const Matrix expected = product(first, then);
        // Only the axis rows are compared, because a quaternion carries no translation. The
        // projective entries of these matrices are zero, so translations do not leak into the
        // expected rows either.
        expectNear(composed.getX(), expected.getX(), 2e-5f);
        expectNear(composed.getY(), expected.getY(), 2e-5f);
        expectNear(composed.getZ(), expected.getZ(), 2e-5f);
    }
    // Nothing to normalise: the matrix stays as it was.
    Matrix untouched = rotations.back();
    Quaternion(0, 0, 0, 0).toMatrix(untouched);
    EXPECT_EQ(untouched, rotations.back());
}

// Blends and differences take the short way whatever sign each quaternion
// came with: half of a 0.8 turn is a 0.4 turn, also when one side is -q.
TEST_F(MatrixTest, QuaternionBlendTakesTheShortWay)
{
    Quaternion from;
    Matrix turned;
    turned.loadCoordRotation(0.8f, 1);
    Quaternion to;
    to.fromMatrix(turned);
    // Negating all four components gives the same rotation, but blending towards it without a sign
    // change would go the long way round.
    const Quaternion negated(-to.x_, -to.y_, -to.z_, -to.w_);
    // The dot product with the starting quaternion tells the sign: cos 0.4, about 0.92, for the
    // near one and the negative of that for the other.
    EXPECT_GT(negated.nearestTo(from).dot(from), 0.0f);
    Matrix half;
    half.loadCoordRotation(0.4f, 1);
    for (const Quaternion& target : {to, negated})
    {
        Matrix blended;
        Quaternion::blend(from, target, 0.5f).toMatrix(blended);
        expectNear(blended.getX(), half.getX());
        expectNear(blended.getZ(), half.getZ());
        EXPECT_NEAR(Quaternion::blend(from, target, 0.5f).length(), 1, 1e-6f);
    }
    // Even at full weight the result is the near form, not the negated quaternion that was passed
    // in.
    EXPECT_NEAR((Quaternion::blend(from, negated, 1.0f) - to).length(), 0, 1e-6f);
}

TEST_F(MatrixTest, TextForms)
{
    std::ostringstream out;
    out << Matrix();
    EXPECT_EQ(out.str(), "[ [1;0;0]; [0;1;0]; [0;0;1]; [0;0;0] ]");

    for (int i = 0; i < 10; ++i)
    {
        Matrix m = randomRigid();
        std::ostringstream text;
        // Nine significant digits are enough to restore a float exactly, which allows the
        // comparison with operator== below. The default of six would lose bits.
        text.precision(9);
        text << m;
        std::istringstream in(text.str());
        Matrix read;
        in >> read;
        EXPECT_EQ(read, m) << text.str();
    }

    struct Case
    {
        const char* text;
        Matrix expected;
    };
    Matrix diag;
    diag.scale(2, 3, 4);
    // Three rows leave the translation at zero, a single row is the diagonal of a scale, and the
    // surplus 99 in a row is dropped.
    const Case cases[] = {
        {"[[1;0;0];[0;1;0];[0;0;1];[5;6;7]]",
         rows(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(5, 6, 7))},
        {"[[2;3;4]]", diag},
        {"[[1;2;3];[4;5;6];[7;8;9]]", rows(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9))},
        {"[[1;2;3;99];[4;5;6];[7;8;9]]", rows(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9))},
    };
    for (const Case& c : cases)
    {
        std::istringstream in(c.text);
        // The 9s must all be gone after reading, including a translation that the text does not
        // mention.
        Matrix m = rows(Vector(9, 9, 9), Vector(9, 9, 9), Vector(9, 9, 9), Vector(9, 9, 9));
        in >> m;
        expectNear(m, c.expected, 0);
    }
}

TEST_F(MatrixTest, TextInputErrors)
{
    struct Case
    {
        const char* text;
        const char* message;
        bool identityAfter; // otherwise unchanged
    };
    // Text that is a proper array of arrays but has the wrong number of elements leaves the
    // identity behind. Text that cannot be parsed as such fails earlier and leaves the matrix as
    // it was.
    const Case cases[] = {
        {"[[1;2;3];[4;5;6]]",
         "Invalid number of elements for matrix. Specify either 3 diagonal or 3x3 or 3x4 elements.", true},
        {"[]", "Invalid number of elements for matrix. Specify either 3 diagonal or 3x3 or 3x4 elements.",
         true},
        {"[[1;2];[3;4];[5;6]]", "Invalid number of elements for matrix row. Specify 3 elements per row.",
         true},
        {"[[1;2;3];4]", "Bad format in array", false},
        {"x", "Bad format in array", false},
    };
    const Matrix start = rows(Vector(9, 9, 9), Vector(9, 9, 9), Vector(9, 9, 9), Vector(9, 9, 9));
    for (const Case& c : cases)
    {
        std::istringstream in(c.text);
        Matrix m = start;
        try
        {
            in >> m;
            // Reached only when reading did not throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.text;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.getMessage(), c.message) << c.text;
        }
        expectNear(m, c.identityAfter ? Matrix() : start, 0);
    }
}
