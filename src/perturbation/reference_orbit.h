#pragma once
// The host's reference orbit, read once per pass into one contiguous table
// so that the perturbation loop needs no bounds check per step.

#include <cstdint>
#include <vector>

#include "zelvani/array2d.h"

namespace zelvani {

struct ReferencePoint {
  double X;  // Re Z_n
  double Y;  // Im Z_n
  double glitchThreshold;
};

class ReferenceOrbit {
 public:
  ReferenceOrbit(const Array2D<double>& xMP, const Array2D<double>& yMP,
                 const Array2D<double>& glitchDetect, int32_t iteration);

  // Z_n and the glitch threshold of step n, 1 <= n <= loopEnd().
  const ReferencePoint& operator[](int64_t n) const { return points_[n]; }

  // Last n at which Z_n can be read (all n from 1 up to it can).
  int64_t orbitEnd() const { return orbitEnd_; }
  // Last n at which Z_n and its threshold can both be read.
  int64_t loopEnd() const { return loopEnd_; }

  // Raises the index error of reading step n beyond what the host supplied.
  [[noreturn]] void throwUnreadable(int64_t n) const;

 private:
  const Array2D<double>& xMP_;
  const Array2D<double>& yMP_;
  const Array2D<double>& glitchDetect_;
  std::vector<ReferencePoint> points_;
  int64_t orbitEnd_;
  int64_t loopEnd_;
};

}  // namespace zelvani
