/*
 * Copies matrices in storage order; float to double and back keeps the values, while starting from
 * double can lose precision.
 */
#include "scene/OsgConversions.h"

#include <osg/Matrixd>

Matrix toMatrix(const osg::Matrixd& m)
{
    const double* entries = m.ptr();
    Matrix out;
    for (int i = 0; i < 16; ++i)
        out.m_[i] = static_cast<float>(entries[i]);
    return out;
}

osg::Matrixd toOsgMatrix(const Matrix& m)
{
    osg::Matrixd out;
    double* entries = out.ptr();
    for (int i = 0; i < 16; ++i)
        entries[i] = m.m_[i];
    return out;
}
