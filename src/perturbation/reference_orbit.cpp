#include "perturbation/reference_orbit.h"

#include <algorithm>
#include <limits>

namespace zelvani {
namespace {

// Last n <= limit such that elements [1..n, 1] all lie inside the array.
int64_t readableEnd(const Array2D<double>& a, int64_t limit) {
  if (!a.contains(1, 1)) return 0;
  return std::min<int64_t>(a.upper(0), limit);
}

}  // namespace

ReferenceOrbit::ReferenceOrbit(const Array2D<double>& xMP, const Array2D<double>& yMP,
                               const Array2D<double>& glitchDetect, int32_t iteration)
    : xMP_(xMP), yMP_(yMP), glitchDetect_(glitchDetect) {
  const int64_t limit = std::max<int32_t>(iteration, 0);
  orbitEnd_ = std::min(readableEnd(xMP, limit), readableEnd(yMP, limit));
  const int64_t thresholdEnd = readableEnd(glitchDetect, limit);
  loopEnd_ = std::min(orbitEnd_, thresholdEnd);
  points_.resize(static_cast<std::size_t>(orbitEnd_) + 1);
  for (int64_t n = 1; n <= orbitEnd_; ++n) {
    points_[n].X = xMP(n, 1);
    points_[n].Y = yMP(n, 1);
    points_[n].glitchThreshold =
        n <= thresholdEnd ? glitchDetect(n, 1) : std::numeric_limits<double>::quiet_NaN();
  }
}

void ReferenceOrbit::throwUnreadable(int64_t n) const {
  if (!xMP_.contains(n, 1)) xMP_.throwOutside("xMP", n, 1);
  if (!yMP_.contains(n, 1)) yMP_.throwOutside("yMP", n, 1);
  glitchDetect_.throwOutside("glitchDetect", n, 1);
}

}  // namespace zelvani
