#pragma once
// Verification of a finished render: a random sample of its pixels is
// recomputed by direct iteration in MPFR at full precision and compared with
// the escape values the render wrote.

#include <cstdint>
#include <vector>

#include "render/image_io.h"
#include "render/location.h"
#include "render/progress.h"

namespace zelvani::app {

// Smooth values agree when they differ by at most this much: a wrong pixel is
// off by whole iterations, while the same count differs at most by the
// rounding to 3 decimals.
inline constexpr double kSmoothAgreement = 0.01;

struct VerifyOptions {
  int samples = 1000;
  uint64_t seed = 1;
  int threads = 0;  // 0: all logical processors
};

// A differing pixel is ill-conditioned when its exact escape value changes
// within this fraction of a pixel, or when twice the precision changes it: no
// double-precision computation can be expected to hit it, and the difference
// says nothing about a glitch.
inline constexpr double kConditionOffset = 1e-6;

struct VerifyMismatch {
  int row = 0;
  int col = 0;
  double rendered = 0.0;
  double exact = 0.0;
  bool illConditioned = false;
};

struct VerifyResult {
  int sampled = 0;
  int agreed = 0;
  int unresolved = 0;  // sampled pixels the render left flagged (NaN)
  int illConditioned = 0;  // differing pixels that are ill-conditioned
  long precision = 0;
  std::vector<VerifyMismatch> mismatches;  // every disagreement, in sample order
};

// `values` must have the location's shape (height, width); throws InputError
// otherwise.
VerifyResult verifyRender(const Location& loc, const NpyArray& values, const VerifyOptions& options,
                          ProgressDisplay& progress);

}  // namespace zelvani::app
