#include <gtest/gtest.h>
#include <osg/Matrixd>
#include <osg/Vec3d>

#include "Matrix.h"
#include "Vector.h"
#include "scene/OsgConversions.h"

namespace
{

void expectNear(const Vector& actual, const osg::Vec3d& expected, const char* what)
{
    EXPECT_NEAR(actual.x_, expected.x(), 1e-5) << what;
    EXPECT_NEAR(actual.y_, expected.y(), 1e-5) << what;
    EXPECT_NEAR(actual.z_, expected.z(), 1e-5) << what;
}

} // namespace

// Both sides use row vectors, so a point transformed by the converted matrix
// lands where the scene graph puts it; a transposed copy would fail every row
// with a rotation or translation.
TEST(OsgConversionsTest, ConvertedMatrixTransformsLikeTheSceneGraph)
{
    struct Case
    {
        const char* name;
        osg::Matrixd m;
    };
    const Case cases[] = {
        {"identity", osg::Matrixd::identity()},
        {"translation", osg::Matrixd::translate(1.0, -2.0, 3.5)},
        {"rotation about x", osg::Matrixd::rotate(0.7, osg::Vec3d(1.0, 0.0, 0.0))},
        {"rotation about a skew axis", osg::Matrixd::rotate(-1.3, osg::Vec3d(0.3, 0.8, -0.5))},
        {"scale", osg::Matrixd::scale(2.0, 0.5, 3.0)},
        {"rotate then translate",
         osg::Matrixd::rotate(0.4, osg::Vec3d(0.0, 1.0, 0.0)) * osg::Matrixd::translate(5.0, 6.0, 7.0)},
    };
    const osg::Vec3d points[] = {osg::Vec3d(0, 0, 0), osg::Vec3d(1, 0, 0), osg::Vec3d(0.5, -2, 4)};

    for (const Case& c : cases)
    {
        const Matrix converted = toMatrix(c.m);
        for (const osg::Vec3d& p : points)
        {
            const Vector v(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
            expectNear(converted.transformPoint(v), p * c.m, c.name);
            expectNear(converted.transformVector(v), osg::Matrixd::transform3x3(p, c.m), c.name);
        }
        EXPECT_FLOAT_EQ(converted.m_[15], 1.0f) << c.name;
    }
}

TEST(OsgConversionsTest, ProductOrderIsKept)
{
    const osg::Matrixd a =
        osg::Matrixd::rotate(0.9, osg::Vec3d(0.0, 0.0, 1.0)) * osg::Matrixd::translate(1, 2, 3);
    const osg::Matrixd b = osg::Matrixd::rotate(-0.4, osg::Vec3d(1.0, 1.0, 0.0));

    // a * b applies a first in both libraries.
    Matrix product;
    toMatrix(b).multiply(product, toMatrix(a));
    const Matrix expected = toMatrix(a * b);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m_[i], expected.m_[i], 1e-5) << "entry " << i;
}

// The fourth column (m3, m7, m11, m15) is carried over too, not only the
// affine part: a projection keeps its w terms where the scene graph has them.
TEST(OsgConversionsTest, ProjectionKeepsItsFourthColumn)
{
    const osg::Matrixd projection = osg::Matrixd::perspective(60.0, 1.5, 1.0, 100.0);
    const Matrix converted = toMatrix(projection);
    EXPECT_FLOAT_EQ(converted.m_[3], 0.0f);
    EXPECT_FLOAT_EQ(converted.m_[7], 0.0f);
    EXPECT_FLOAT_EQ(converted.m_[11], -1.0f);
    EXPECT_FLOAT_EQ(converted.m_[15], 0.0f);
    EXPECT_FLOAT_EQ(converted.m_[14], static_cast<float>(projection(3, 2)));
    EXPECT_FLOAT_EQ(converted.m_[0], static_cast<float>(projection(0, 0)));
}
