#include "render/reference_orbits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>

#include "zelvani/deep.h"
#include "zelvani/escape.h"

namespace zelvani::app {

ReferenceOrbits::ReferenceOrbits(const Location& loc, const PixelGrid& grid, int threads)
    : loc_(loc), grid_(grid), workers_(loc, grid.precision(), threads) {}

namespace {

// Longer is better; an orbit stopped at its return lasts as long as any.
bool lastsLonger(const OrbitEnd& a, const OrbitEnd& b) {
  if (a.returned != b.returned) return a.returned;
  return a.count > b.count;
}

}  // namespace

double ReferenceOrbits::log2ViewRadius(const Pixel& at) const {
  const double farthest =
      largestPixelOffset(loc_.height, loc_.width, at.row, at.col, [](int64_t right, int64_t up) {
        return std::hypot(double(-up), double(right));
      });
  return grid_.spacing().log2() + std::log2(std::max(farthest, 1.0));
}

void ReferenceOrbits::cutAtReturn(Reference& ref) const {
  if (ref.end.returned) return;
  ReturnWatch watch(log2ViewRadius(ref.at));
  for (std::size_t i = 0; i < ref.xs.size(); ++i) {
    if (watch.covers(ref.xs[i], ref.ys[i])) {
      ref.xs.resize(i + 1);
      ref.ys.resize(i + 1);
      ref.end = {static_cast<int32_t>(i + 1), ref.xs[i], ref.ys[i], true};
      return;
    }
  }
}

Reference ReferenceOrbits::longest(const std::vector<Pixel>& candidates, ProgressDisplay& progress,
                                   bool stopAtReturn) const {
  const double bailout = escapeRadiusFor(loc_.smooth);
  std::vector<Reference> refs(candidates.size());
  std::vector<std::atomic<int32_t>> reached(candidates.size());
  workers_.run(candidates.size(), [&](std::size_t k, MpWorkerState& w) {
    grid_.point(candidates[k].row, candidates[k].col, w.re, w.im);
    refs[k].at = candidates[k];
    std::optional<ReturnWatch> watch;
    if (stopAtReturn) watch.emplace(log2ViewRadius(candidates[k]));
    refs[k].end = w.orbit.run(
        w.re, w.im, loc_.maxIter, bailout, &refs[k].xs, &refs[k].ys,
        [&, k](int32_t n) {
          reached[k].store(n);
          double sum = 0;
          for (const auto& r : reached) sum += r.load();
          progress.fraction(
              sum / (static_cast<double>(loc_.maxIter) * static_cast<double>(reached.size())));
        },
        watch ? &*watch : nullptr);
    reached[k].store(loc_.maxIter);
  });
  std::size_t best = 0;
  for (std::size_t k = 1; k < refs.size(); ++k)
    if (lastsLonger(refs[k].end, refs[best].end)) best = k;
  return std::move(refs[best]);
}

}  // namespace zelvani::app
