#pragma once
// The formula table: one policy per type code. Each row holds
//   start      the type's first iterate from the plane point c (count 1),
//   step       the direct step that forms the value of count k,
//   startDelta the first iterate taken of a pixel offset instead of c,
//   deltaStep  the step of a pixel's offset from the reference orbit.
// Engines take a policy as a template argument, so every loop is compiled
// for one formula with no dispatch per step. Every expression keeps the
// grouping the results depend on; squares are products.

#include <cmath>
#include <cstdint>

#include "zelvani/errors.h"

namespace zelvani::formula {

// Values a step may need besides z and c: the rotation angle of type r.
struct Context {
  double theta = 0.0;
};

// Three-valued sign as the absolute-value formulas use it; a NaN has none.
inline int signOf(double v) {
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  if (v == 0.0) return 0;
  throw ArithmeticError("sign of NaN");
}

// The change of z² between the reference Z = (X, Y) and Z + delta (a, b):
// its real part and its imaginary part without the factor 2.
inline double squareDeltaRe(double X, double Y, double a, double b) {
  return 2 * (X * a - Y * b) + a * a - b * b;
}
inline double halfSquareDeltaIm(double X, double Y, double a, double b) {
  return X * b + Y * a + a * b;
}

// Defaults of a formula: c enters the same way at every count.
struct FormulaTraits {
  static constexpr bool countDependent = false;
  static constexpr bool needsTheta = false;
};

// Formulas whose first iterate is c itself.
struct StartsAtC : FormulaTraits {
  static void start(double cr, double ci, const Context&, double& x, double& y) {
    x = cr;
    y = ci;
  }
  static void startDelta(double dx, double dy, const Context&, double& a, double& b) {
    a = dx;
    b = dy;
  }
};

struct TypeM : StartsAtC {
  static void step(double& x, double& y, double cr, double ci, int64_t, const Context&) {
    const double xn = (x * x - y * y) + cr;
    y = (2 * x) * y + ci;
    x = xn;
  }
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t,
                        const Context&) {
    const double an = squareDeltaRe(X, Y, a, b) + dx;
    b = 2 * halfSquareDeltaIm(X, Y, a, b) + dy;
    a = an;
  }
};

struct TypeB : FormulaTraits {
  static void start(double cr, double ci, const Context&, double& x, double& y) {
    x = cr;
    y = -ci;
  }
  static void step(double& x, double& y, double cr, double ci, int64_t, const Context&) {
    const double xn = (x * x - y * y) + cr;
    y = 2 * std::fabs(x * y) - ci;
    x = xn;
  }
  static void startDelta(double dx, double dy, const Context&, double& a, double& b) {
    a = dx;
    b = -dy;
  }
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t,
                        const Context&) {
    const double an = squareDeltaRe(X, Y, a, b) + dx;
    const double s = halfSquareDeltaIm(X, Y, a, b);
    const double A = X * Y;
    if (signOf(s) + signOf(A) != 0) {
      b = 2 * std::fabs(s) - dy;
    } else if (std::fabs(A) > std::fabs(s)) {
      b = -2 * std::fabs(s) - dy;
    } else {
      b = 2 * (std::fabs(s + X * Y) - std::fabs(X * Y)) - dy;
    }
    a = an;
  }
};

// The real part shared by types f and c: the change of abs(x·x − y·y).
inline double absRealDeltaStep(double X, double Y, double a, double b, double dx) {
  const double s = squareDeltaRe(X, Y, a, b);
  const double A = X * X - Y * Y;
  if (signOf(s) + signOf(A) != 0) return std::fabs(s) + dx;
  if (std::fabs(A) > std::fabs(s)) return -std::fabs(s) + dx;
  return (std::fabs(s + X * X - Y * Y) - std::fabs(X * X - Y * Y)) + dx;
}

struct TypeF : StartsAtC {
  static void step(double& x, double& y, double cr, double ci, int64_t, const Context&) {
    const double xn = std::fabs(x * x - y * y) + cr;
    y = 2 * std::fabs(x * y) + ci;
    x = xn;
  }
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t,
                        const Context&) {
    const double an = absRealDeltaStep(X, Y, a, b, dx);
    const double s = halfSquareDeltaIm(X, Y, a, b);
    const double A = X * Y;
    if (signOf(s) + signOf(A) != 0) {
      b = 2 * std::fabs(s) + dy;
    } else if (std::fabs(A) > std::fabs(s)) {
      b = -2 * std::fabs(s) + dy;
    } else {
      b = 2 * (std::fabs(s + X * Y) - std::fabs(X * Y)) + dy;
    }
    a = an;
  }
};

struct TypeC : StartsAtC {
  static void step(double& x, double& y, double cr, double ci, int64_t, const Context&) {
    const double xn = std::fabs(x * x - y * y) + cr;
    y = (2 * x) * y + ci;
    x = xn;
  }
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t,
                        const Context&) {
    const double an = absRealDeltaStep(X, Y, a, b, dx);
    b = 2 * halfSquareDeltaIm(X, Y, a, b) + dy;
    a = an;
  }
};

struct TypeP : StartsAtC {
  static void step(double& x, double& y, double cr, double ci, int64_t, const Context&) {
    const double xn = (x * x - y * y) + cr;
    y = (2 * x) * std::fabs(y) + ci;
    x = xn;
  }
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t,
                        const Context&) {
    const double an = squareDeltaRe(X, Y, a, b) + dx;
    if (signOf(Y) + signOf(b) != 0) {
      b = 2 * (X * std::fabs(b) + a * std::fabs(Y + b)) + dy;
    } else if (std::fabs(Y) > std::fabs(b)) {
      b = 2 * ((-X) * std::fabs(b) + a * std::fabs(Y + b)) + dy;
    } else {
      b = 2 * (X * (std::fabs(Y + b) - std::fabs(Y)) + a * std::fabs(Y + b)) + dy;
    }
    a = an;
  }
};

// Type r: c enters the value of count k rotated by theta·k. Phases are taken
// afresh from the count at every step, never carried by rotation.
struct TypeR : FormulaTraits {
  static constexpr bool countDependent = true;
  static constexpr bool needsTheta = true;
  static void start(double cr, double ci, const Context& ctx, double& x, double& y) {
    const double u = std::cos(ctx.theta);
    const double v = std::sin(ctx.theta);
    x = cr * u - ci * v;
    y = cr * v + ci * u;
  }
  // k is the count of the value being formed.
  static void step(double& x, double& y, double cr, double ci, int64_t k, const Context& ctx) {
    const double phase = ctx.theta * static_cast<double>(k);
    const double u = std::cos(phase);
    const double v = std::sin(phase);
    const double xn = ((x * x - y * y) + cr * u) - ci * v;
    y = ((2 * x) * y + cr * v) + ci * u;
    x = xn;
  }
  static void startDelta(double dx, double dy, const Context& ctx, double& a, double& b) {
    start(dx, dy, ctx, a, b);
  }
  // n is the reference index; the new delta belongs to count n + 1.
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t n,
                        const Context& ctx) {
    const double phase = ctx.theta * static_cast<double>(n + 1);
    const double u = std::cos(phase);
    const double v = std::sin(phase);
    const double an = squareDeltaRe(X, Y, a, b) + dx * u - dy * v;
    b = 2 * halfSquareDeltaIm(X, Y, a, b) + dx * v + dy * u;
    a = an;
  }
};

// Type t: c enters the value of count k with the sign (−1)^k.
struct TypeT : FormulaTraits {
  static constexpr bool countDependent = true;
  static void start(double cr, double ci, const Context&, double& x, double& y) {
    x = -cr;
    y = -ci;
  }
  static void step(double& x, double& y, double cr, double ci, int64_t k, const Context&) {
    double xn;
    if (k % 2 == 1) {
      xn = (x * x - y * y) - cr;
      y = (2 * x) * y - ci;
    } else {
      xn = (x * x - y * y) + cr;
      y = (2 * x) * y + ci;
    }
    x = xn;
  }
  static void startDelta(double dx, double dy, const Context&, double& a, double& b) {
    a = -dx;
    b = -dy;
  }
  static void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t n,
                        const Context&) {
    double an;
    if ((n + 1) % 2 == 1) {
      an = squareDeltaRe(X, Y, a, b) - dx;
      b = 2 * halfSquareDeltaIm(X, Y, a, b) - dy;
    } else {
      an = squareDeltaRe(X, Y, a, b) + dx;
      b = 2 * halfSquareDeltaIm(X, Y, a, b) + dy;
    }
    a = an;
  }
};

}  // namespace zelvani::formula
