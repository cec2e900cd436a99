// The network library keeps its own matrix/quaternion conversion (it links
// nothing of the toolbox); this holds it to the toolbox's Quaternion.
#include "udpeer/BitStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "Matrix.h"
#include "Quaternion.h"
#include "RotationRows.h"

TEST(OrthMatrixAgreementTest, TheWireAndTheToolboxTurnEveryRotationAlike)
{
    std::mt19937 rng(777);
    std::normal_distribution<double> normal;
    std::vector<std::array<double, 4>> quats{{1, 0, 0, 0},  {0, 1, 0, 0},  {0, 0, 1, 0}, {0, 0, 0, 1},
                                             {0, 1, -1, 0}, {0, 1, 0, -1}, {1, 1, 0, 0}, {1, 0, 0, -1}};
    for (int i = 0; i < 100; ++i)
        quats.push_back({normal(rng), normal(rng), normal(rng), normal(rng)});
    for (const auto& q : quats)
    {
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
        const std::array<float, 9> rows = rotationRows(w, x, y, z);

        udpeer::BitStream s;
        s.writeOrthMatrix(rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], rows[8]);
        float wire[9];
        ASSERT_TRUE(s.readOrthMatrix(wire[0], wire[1], wire[2], wire[3], wire[4], wire[5], wire[6], wire[7],
                                     wire[8]));

        // The toolbox's matrices keep element (i, j) at [j * 4 + i].
        Matrix m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m.m_[j * 4 + i] = rows[i * 3 + j];
        Quaternion quaternion;
        quaternion.fromMatrix(m);
        Matrix back;
        quaternion.toMatrix(back);

        // The wire rebuilds w from x, y and z, so it is coarse for half turns.
        const double tolerance = std::fabs(w) > 0.5 ? 2e-4 : 0.015;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(wire[i * 3 + j], back.m_[j * 4 + i], tolerance)
                    << "element (" << i << ", " << j << ") of quaternion " << w << " " << x << " " << y << " "
                    << z;
    }
}
