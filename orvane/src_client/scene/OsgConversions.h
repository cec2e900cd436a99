#pragma once

#include "Matrix.h"

namespace osg
{
class Matrixd;
}

// Conversions from the scene graph's math types. They live in the client
// because the toolbox links no scene graph.

// Entry by entry, each rounded to float: both types use row vectors with the
// translation in row 3, so the layout carries over unchanged.
Matrix toMatrix(const osg::Matrixd& m);

// The other way: entry by entry, widened to double.
osg::Matrixd toOsgMatrix(const Matrix& m);
