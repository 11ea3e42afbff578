#pragma once
// Reference orbits: candidate pixels iterated in MPFR on worker threads, the
// orbit that lasts longest kept for the next pass.

#include <cstdint>
#include <vector>

#include "render/location.h"
#include "render/mp_orbit.h"
#include "render/mp_workers.h"
#include "render/progress.h"

namespace zelvani::app {

struct Reference {
  Pixel at{};
  std::vector<double> xs, ys;  // element n − 1 holds Z_n
  OrbitEnd end;
};

class ReferenceOrbits {
 public:
  // threads ≤ 0: one per logical processor. The location and the grid must
  // outlive this.
  ReferenceOrbits(const Location& loc, const PixelGrid& grid, int threads);

  // Iterates every candidate up to the location's limit, moving the bar by
  // the share of iterations done, and returns the orbit that lasts longest
  // (the earliest on a tie). With stopAtReturn (type m), each orbit stops
  // where the view's disc of offsets around its pixel comes back over 0
  // (see ReturnWatch); such an orbit counts as lasting.
  Reference longest(const std::vector<Pixel>& candidates, ProgressDisplay& progress,
                    bool stopAtReturn = false) const;

  // Cuts an orbit computed without stopping where it would have stopped.
  void cutAtReturn(Reference& ref) const;

 private:
  // log2 of the largest offset from `at` to a pixel of the view.
  double log2ViewRadius(const Pixel& at) const;

  const Location& loc_;
  const PixelGrid& grid_;
  MpWorkers workers_;
};

}  // namespace zelvani::app
