#pragma once
// The arithmetic a host shares with the engines when it computes values of
// its own (reference orbits, checks of finished renders): the escape radius,
// the escape value and the turning angle of type r.

#include <cmath>
#include <cstdint>

#include "zelvani/elementary.h"

namespace zelvani {

// Escape radius on the squared magnitude: 4, or 2^20 for smooth values so
// that the fractional part settles.
inline constexpr int32_t highBailout = 1048576;

template <bool Smooth>
inline constexpr double escapeRadius = Smooth ? static_cast<double>(highBailout) : 4.0;

inline constexpr double escapeRadiusFor(bool smooth) {
  return smooth ? escapeRadius<true> : escapeRadius<false>;
}

// 2π as a double; type r turns c by theta = 2π / eqnParameter per count.
inline constexpr double twoPi = 6.283185307179586;

// (n + 1) − log2(log2 |z|), rounded to 3 decimals with ties to even.
// The logarithms are the library's correctly rounded ones, the same bits on
// every platform.
inline double smoothValue(double x, double y, int32_t n) {
  const double s = x * x + y * y;
  const double ln2 = math::log(2.0);
  const double L = (math::log(s) / 2) / ln2;
  const double M = math::log(L) / ln2;
  const double v = static_cast<double>(n + 1) - M;
  return std::nearbyint(v * 1000) / 1000;
}

// The escape value of a pixel whose loop stopped at count n with value
// (x, y): the smooth value when it escaped, else the count.
template <bool Smooth>
inline double escapeValue(double x, double y, int64_t n, int32_t maxIter) {
  if constexpr (Smooth) {
    if (n < maxIter) return smoothValue(x, y, static_cast<int32_t>(n));
  }
  return static_cast<double>(n);
}

inline double escapeValue(double x, double y, int64_t n, int32_t maxIter, bool smooth) {
  return smooth ? escapeValue<true>(x, y, n, maxIter) : escapeValue<false>(x, y, n, maxIter);
}

}  // namespace zelvani
