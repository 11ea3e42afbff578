#pragma once
// The views the benchmarks render, and a long-lived reference orbit for the
// perturbation and series benchmarks.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "direct/escape.h"
#include "zelvani/main_class.h"

namespace zelvani::bench {

class SilentHost : public HostApplication {
 public:
  void setStatusBar(const std::string&) override {}
};

inline void useSilentHost() { platform::registerHostApplication(std::make_shared<SilentHost>()); }

// A direct view given by its top-left point and spacing.
struct DirectView {
  const char* type;
  double zr, zi, scale;
  int16_t rows, cols;
  int32_t maxIter;
  double eqnParameter = 0;
};

// Renders a direct view and returns the number of iterations taken (the sum
// of the plain counts). flagDllOption limits the degree of parallelism.
inline double renderDirect(MainClass& main, const DirectView& v, Array2D<double>& image,
                           int16_t flagDllOption = -1) {
  main.zelvaniDbl(image, std::string(v.type), v.eqnParameter, false, flagDllOption, v.zr, v.zi,
                  v.scale, 1, v.maxIter, 0, 0, 0, 0, 0, v.rows, v.cols);
  double iterations = 0;
  for (int r = 1; r <= v.rows; ++r) {
    for (int c = 1; c <= v.cols; ++c) iterations += image(r, c);
  }
  return iterations;
}

// The whole set, and a view filled mostly by the main cardioid and bulb.
inline constexpr DirectView wholeSet{"m", -2.5, 1.5, 3.0 / 768, 768, 1024, 1000};
inline constexpr DirectView interiorRich{"m", -1.45, 0.75, 1.5 / 768, 768, 1024, 10000};
// Types b and r (five-fold rotation of c) over the same region as wholeSet.
inline constexpr DirectView wholeSetB{"b", -2.5, 1.5, 3.0 / 768, 768, 1024, 1000};
inline constexpr DirectView wholeSetR{"r", -2.5, 1.5, 3.0 / 768, 768, 1024, 1000, 5};

struct Reference {
  double x0, y0;
  Array2D<double> xMP, yMP, glitchDetect;
  int32_t iteration;
};

// The orbit of c in long double under the formula, with glitch thresholds
// 1e-6·|Z_n|².
template <class Formula>
Reference longDoubleReference(long double cr, long double ci, int32_t length) {
  Reference ref{static_cast<double>(cr), static_cast<double>(ci), Array2D<double>(1, 1, length, 1),
                Array2D<double>(1, 1, length, 1), Array2D<double>(1, 1, length, 1), length};
  int32_t n = 0;
  forEachIterate<Formula>(cr, ci, formula::PlainOps{}, [&](long double x, long double y) {
    ++n;
    const double X = static_cast<double>(x), Y = static_cast<double>(y);
    ref.xMP(n, 1) = X;
    ref.yMP(n, 1) = Y;
    ref.glitchDetect(n, 1) = 1e-6 * (X * X + Y * Y);
    return n < length;
  });
  return ref;
}

// Type m orbit of the period-998 nucleus near the boundary: a
// superattracting cycle, so rounding errors die out and the orbit stays
// bounded for as long as asked.
inline Reference nucleusReference(int32_t length) {
  return longDoubleReference<formula::TypeM>(-0.7436438870371588707748L,
                                             0.1318259042053122928172L, length);
}

// Type f orbit of a point whose orbit stays bounded while half of a view at
// spacing 1e-6 around it escapes within 2000 steps.
inline Reference typeFReference(int32_t length) {
  return longDoubleReference<formula::TypeF>(-0.43069L, 0.37985L, length);
}

// A 1024 × 768 view around the reference pixel at the given spacing.
struct PerturbationView {
  double scale;
  int16_t rows = 768, cols = 1024, rRef = 385, cRef = 513;
  int32_t maxIter = 20000;
  int16_t rr1() const { return static_cast<int16_t>(2 - rRef); }
  int16_t rr2() const { return static_cast<int16_t>(rows + 1 - rRef); }
  int16_t cc1() const { return static_cast<int16_t>(2 - cRef); }
  int16_t cc2() const { return static_cast<int16_t>(cols + 1 - cRef); }
};

inline double sumOf(const Array2D<double>& image) {
  double total = 0;
  for (int64_t r = image.lower(0); r <= image.upper(0); ++r) {
    for (int64_t c = image.lower(1); c <= image.upper(1); ++c) total += image(r, c);
  }
  return total;
}

}  // namespace zelvani::bench
