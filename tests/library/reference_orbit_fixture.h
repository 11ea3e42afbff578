#pragma once
// Reference orbits and views for perturbation tests, computed in long double.

#include <cmath>
#include <cstdint>
#include <vector>

#include "direct/escape.h"
#include "zelvani/array2d.h"

namespace zelvani::testing {

struct Orbit {
  Array2D<double> xMP;
  Array2D<double> yMP;
  Array2D<double> glitchDetect;
  int32_t iteration;
};

// Type m orbit of c until it escapes past radius 2 or reaches maxSteps, with
// glitch thresholds glitchTolerance·|Z_n|².
inline Orbit typeMOrbit(long double cr, long double ci, int32_t maxSteps,
                        double glitchTolerance = 1e-6) {
  std::vector<long double> xs, ys;
  forEachIterate<formula::TypeM>(cr, ci, formula::PlainOps{}, [&](long double x, long double y) {
    xs.push_back(x);
    ys.push_back(y);
    return static_cast<int32_t>(xs.size()) < maxSteps && !(x * x + y * y > 4);
  });
  const auto n = static_cast<int32_t>(xs.size());
  Orbit orbit{Array2D<double>(1, 1, n, 1), Array2D<double>(1, 1, n, 1), Array2D<double>(1, 1, n, 1),
              n};
  for (int32_t i = 0; i < n; ++i) {
    const double X = static_cast<double>(xs[i]);
    const double Y = static_cast<double>(ys[i]);
    orbit.xMP(i + 1, 1) = X;
    orbit.yMP(i + 1, 1) = Y;
    orbit.glitchDetect(i + 1, 1) = glitchTolerance * (X * X + Y * Y);
  }
  return orbit;
}

// A constant orbit, every Z_n and threshold given.
inline Orbit constantOrbit(int32_t length, double X, double Y, double threshold) {
  Orbit orbit{Array2D<double>(1, 1, length, 1), Array2D<double>(1, 1, length, 1),
              Array2D<double>(1, 1, length, 1), length};
  for (int32_t n = 1; n <= length; ++n) {
    orbit.xMP(n, 1) = X;
    orbit.yMP(n, 1) = Y;
    orbit.glitchDetect(n, 1) = threshold;
  }
  return orbit;
}

}  // namespace zelvani::testing
