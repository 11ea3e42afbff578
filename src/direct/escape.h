#pragma once
// Direct iteration to escape and the escape value, shared by the direct
// engines and by the continuation of perturbed pixels.

#include <cmath>
#include <cstdint>

#include "direct/formula_table.h"

namespace zelvani {

// Escape radius on the squared magnitude: 4, or 2^20 for smooth values so
// that the fractional part settles.
inline constexpr int32_t highBailout = 1048576;

template <bool Smooth>
inline constexpr double escapeRadius = Smooth ? static_cast<double>(highBailout) : 4.0;

// (n + 1) − log2(log2 |z|), rounded to 3 decimals with ties to even.
inline double smoothValue(double x, double y, int32_t n) {
  const double s = x * x + y * y;
  const double ln2 = std::log(2.0);
  const double L = (std::log(s) / 2) / ln2;
  const double M = std::log(L) / ln2;
  const double v = static_cast<double>(n + 1) - M;
  return std::nearbyint(v * 1000) / 1000;
}

// Iterates z directly from count n until it escapes or reaches maxIter and
// returns the escape value; n is left at the final count. c is the pixel's
// own plane point.
template <class Formula, bool Smooth>
inline double iterateToEscape(double x, double y, int64_t& n, double cr, double ci, int32_t maxIter,
                              const formula::Context& ctx) {
  constexpr double radius = escapeRadius<Smooth>;
  for (;;) {
    // Written so that a NaN magnitude stops the loop as well.
    if (!(x * x + y * y < radius)) break;
    if (n >= maxIter) break;
    if constexpr (Formula::countDependent) {
      n = n + 1;
      Formula::step(x, y, cr, ci, n, ctx);
    } else {
      Formula::step(x, y, cr, ci, n, ctx);
      n = n + 1;
    }
  }
  if constexpr (Smooth) {
    if (n < maxIter) return smoothValue(x, y, static_cast<int32_t>(n));
  }
  return static_cast<double>(n);
}

}  // namespace zelvani
