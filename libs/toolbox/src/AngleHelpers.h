#pragma once

// Scalar helpers for angles (radians) and small integer arithmetic, shared by
// the math types, physics and game code. All single precision.

constexpr float PI_F = 3.1415927f;
constexpr float HALF_PI_F = 1.5707964f;
constexpr float TWO_PI_F = 6.2831855f;

inline float deg2Rad(float degrees) { return degrees * 0.017453292f; }
inline float rad2Deg(float radians) { return radians * 57.295776f; }

// Wraps into [0, 2pi). A non-finite angle is returned unchanged: looping on it
// would never end; very large angles are reduced with fmod for the same reason.
float normalizeAngle(float angle);

// 1 for f > 0, otherwise -1; sign(0) is -1 on purpose, callers rely on never
// getting 0.
inline float sign(float f) { return f > 0.0f ? 1.0f : -1.0f; }

// Both bounds strict; this system uses eps 1e-4 and 1e-8.
inline bool equalsZero(float f, float eps) { return -eps < f && f < eps; }

inline bool isPowerOfTwo(unsigned u) { return u != 0 && (u & (u - 1)) == 0; }

// -1 for 0, otherwise the index of the highest set bit.
int log2Int(unsigned u);
