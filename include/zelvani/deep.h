#pragma once
// The deep engine: every pixel of a view iterates against one reference
// orbit, restarting on the orbit from its beginning (rebasing) whenever its
// value comes closer to zero than its offset from the reference, or the
// orbit ends; so no pixel glitches and no correction pass is needed. For the
// formulas whose delta step is linear to first order (types m, r and t),
// bilinear approximation skips many steps at a time along the whole orbit.
// A pixel whose offset at a restart repeats bit for bit never escapes and
// stops with the limit at once.
//
// This is the library's own C++ interface, beside the automation methods.

#include <cmath>
#include <cstdint>
#include <span>

#include "zelvani/main_class.h"

namespace zelvani {

struct DeepView {
  TypeCode typeOption;       // as the methods take it; "m" for anything else
  double eqnParameter = 0;   // type r's turning: 2π / eqnParameter per count
  bool flagSmooth = false;
  int32_t maxIter = 0;
  int32_t rows = 0;
  int32_t cols = 0;
  // Pixel (row, col), both from 0, lies at the reference point plus
  // ((col − refCol)·spacing, −(row − refRow)·spacing).
  double spacing = 0;
  // The spacing is spacing · 2^spacingExponent: views finer than doubles
  // reach give the exponent apart. Offsets of spacings that are not
  // isPlainSpacing are carried with an exponent of their own, at some cost
  // in speed.
  int32_t spacingExponent = 0;
  int32_t refRow = 0;
  int32_t refCol = 0;
  // Z_1 … Z_N of the reference point (Z_n at element n − 1), N >= 1. Pixels
  // restart from Z_0 = 0 when they reach Z_N, so for type m the orbit may end
  // at the first n where |Z_n| < |dZ_n/dc| · (the largest pixel offset):
  // there no pixel's value exceeds its offset, and one map covers Z_1 … Z_N.
  std::span<const double> xRef;
  std::span<const double> yRef;
  // Threads rendering the rows; 0: one per logical processor.
  int32_t threads = 0;
  // Bilinear approximation on (where the formula allows it) or off.
  bool approximate = true;
};

// Spacings from this one up are plain doubles; finer ones carry their
// exponent apart, as do the pixel offsets of the deep engine, which then stay
// clear of subnormal doubles in their products.
inline constexpr double kMinPlainSpacing = 0x1p-960;

// Whether a spacing (as one double, 0 where it underflows) is plain.
inline bool isPlainSpacing(double spacing) {
  return std::isnormal(spacing) && std::fabs(spacing) >= kMinPlainSpacing;
}

// Type r restarts on the reference only at counts of the same phase, so c
// must turn by a whole number of steps per revolution: |eqnParameter| is that
// period, which stays well inside the counts an int32 maxIter reaches.
inline bool deepRestartsTypeR(double eqnParameter) {
  const double p = std::fabs(eqnParameter);
  return p >= 1 && p <= 1e9 && p == std::floor(p);
}

// The largest pixel offset of a view lies at one of its corners: the largest
// of size(steps right, steps up) from the reference pixel over the four.
template <class Size>
auto largestPixelOffset(int64_t rows, int64_t cols, int64_t refRow, int64_t refCol, Size size) {
  decltype(size(int64_t{0}, int64_t{0})) largest(0.0);
  for (const int64_t row : {int64_t{0}, rows - 1}) {
    for (const int64_t col : {int64_t{0}, cols - 1}) {
      const auto offset = size(col - refCol, -(row - refRow));
      if (largest < offset) largest = offset;
    }
  }
  return largest;
}

struct DeepStats {
  int64_t stepsIterated = 0;   // delta steps taken one by one
  int64_t stepsSkipped = 0;    // steps covered by bilinear approximation
  int64_t rebases = 0;
  int64_t tableEntries = 0;
  int64_t tableBytes = 0;
  double secondsTable = 0;
  double secondsPixels = 0;
};

// Renders the view into `values` (rows × cols, row-major): the escape value
// of every pixel, plain or smooth, by the rule of the direct engine. Throws
// ArgumentError for a view that cannot be rendered (values then untouched).
DeepStats renderDeep(const DeepView& view, std::span<double> values);

}  // namespace zelvani
