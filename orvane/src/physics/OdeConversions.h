#pragma once

#include <ode/ode.h>

#include "Matrix.h"
#include "Vector.h"

// Conversions between the game's row-vector float math and ODE's column-vector
// doubles. An ODE rotation is the transpose of a Matrix's 3 x 3 part: row i of
// the Matrix (the i-th axis in world coordinates) is column i of ODE's matrix.
// Private to the physics library.
namespace physics
{

inline Vector toVector(const dReal* v)
{
    return Vector(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

inline void toOdeRotation(const Matrix& m, dMatrix3 r)
{
    dRSetIdentity(r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 4 + j] = m.m_[j * 4 + i];
}

// The pose of an ODE rotation (3 x 4, row-major) and position.
inline Matrix fromOde(const dReal* rotation, const dReal* position)
{
    Matrix m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.m_[j * 4 + i] = static_cast<float>(rotation[i * 4 + j]);
    m.setTranslation(toVector(position));
    return m;
}

// The placement that applies first, then second (row vectors: first * second).
inline Matrix concatenate(const Matrix& first, const Matrix& second)
{
    Matrix out;
    second.multiply(out, first); // out = first * second
    return out;
}

} // namespace physics
