// The deep engine: one reference orbit for the whole view, rebasing instead
// of glitch correction, bilinear approximation where the formula allows it.

#include "deep/deep_engine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

#include "deep/bla_table.h"
#include "deep/extended_float.h"
#include "direct/escape.h"
#include "perturbation/reference_orbit.h"
#include "platform/parallel_for.h"
#include "platform/per_thread.h"
#include "vector/spans.h"
#include "zelvani/deep.h"
#include "zelvani/formula_types.h"

namespace zelvani {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

using deep::ExtendedFloat;

// The operations of plain numbers, and the sign test of an extended offset.
struct DeepOps : formula::PlainOps {
  using PlainOps::signsDoNotCancel;
  static bool signsDoNotCancel(double A, const ExtendedFloat& s) {
    return formula::signOf(s.sign()) + formula::signOf(A) != 0;
  }
};

// What every pixel of a view reads. D is the offsets' number type.
template <class D>
struct DeepJob {
  std::vector<ReferencePoint> ref;  // Z_0 = 0, Z_1 … Z_N
  std::vector<double> refX, refY;   // the same, part by part, for the lanes
  int64_t last = 0;                 // N
  // Counts after which c enters the same way again: a pixel may restart on
  // the reference only at an index of the same phase.
  int64_t period = 1;
  DeepOps ops;
  int32_t maxIter = 0;
  std::optional<deep::BlaTable<D>> table;
};

struct PixelCounts {
  int64_t iterated = 0;
  int64_t skipped = 0;
  int64_t rebases = 0;
};

bool sameBits(double p, double q) {
  return std::bit_cast<uint64_t>(p) == std::bit_cast<uint64_t>(q);
}
bool sameBits(const ExtendedFloat& p, const ExtendedFloat& q) {
  return sameBits(p.mantissa(), q.mantissa()) && p.exponent() == q.exponent();
}

// Brent's check for an exact cycle, taken at restarts. From a restart at
// index 0 a pixel goes on as its offset alone decides (maps do not look at
// the count), so an offset that comes back bit for bit comes back forever:
// the pixel never escapes. The offset is saved at restarts 0, 1, 3, 7 …
// and every restart compares with it.
template <class D>
struct RestartWatch {
  D savedA{0.0}, savedB{0.0};
  int64_t restarts = 0;
  int64_t nextSave = 0;

  bool repeats(const D& a, const D& b) {
    if (restarts > 0 && sameBits(a, savedA) && sameBits(b, savedB)) return true;
    if (restarts == nextSave) {
      savedA = a;
      savedB = b;
      nextSave = 2 * restarts + 1;
    }
    ++restarts;
    return false;
  }
};

// One pixel part-way through its loop.
template <class D>
struct PixelState {
  D dx, dy;
  formula::Delta<D> delta;
  int64_t m;  // reference index
  int64_t n;  // the pixel's count
  double x, y;
  bool done;
  RestartWatch<D> watch;
};

template <class Formula, class D>
PixelState<D> startPixel(const DeepJob<D>& job, D dx, D dy) {
  D a, b;
  Formula::startDelta(dx, dy, job.ops, a, b);
  return {dx, dy, formula::Delta<D>::of(a, b), 1, 1, 0, 0, false, {}};
}

// Runs the pixel's loop until it stops or its count reaches `until`.
template <class Formula, bool Smooth, bool Approximate, class D>
void advancePixel(const DeepJob<D>& job, PixelState<D>& p, int64_t until, PixelCounts& counts) {
  using deep::toDouble;
  constexpr double radius = escapeRadius<Smooth>;
  const D dx = p.dx, dy = p.dy;
  auto delta = p.delta;
  int64_t m = p.m, n = p.n;
  double x, y;
  for (;;) {
    const ReferencePoint* Z = &job.ref[static_cast<std::size_t>(m)];
    // The pixel's value; its double form decides escape, its full form
    // (which may lie below the range of doubles) decides rebasing.
    const D fullX = delta.a + Z->X;
    const D fullY = delta.b + Z->Y;
    x = toDouble(fullX);
    y = toDouble(fullY);
    const double magnitude = x * x + y * y;
    // The loop test of direct iteration, a NaN magnitude included.
    if (!(magnitude < radius) || n >= job.maxIter) {
      p.done = true;
      break;
    }
    if (n >= until) break;

    const D offset = delta.aa + delta.bb;
    if (m == job.last || fullX * fullX + fullY * fullY < offset) {
      // Restart on the reference where it has the pixel's phase, when that
      // brings the offset down (or the orbit ends here).
      const int64_t j = n % job.period;
      const ReferencePoint& W = job.ref[static_cast<std::size_t>(j)];
      auto rebased = formula::Delta<D>::of(fullX - W.X, fullY - W.Y);
      if (m == job.last || rebased.aa + rebased.bb < offset) {
        delta = rebased;
        m = j;
        Z = &W;
        ++counts.rebases;
        if (job.period == 1 && p.watch.repeats(delta.a, delta.b)) {
          n = job.maxIter;
          p.done = true;
          break;
        }
      }
    }
    if constexpr (Approximate) {
      // A map may carry the pixel past the limit: it holds only while the
      // offset stays small, so the pixel cannot escape along it, and the
      // count is cut back to the limit at the end.
      int64_t steps = 0;
      const deep::BilinearMap<D>* s = job.table->longest(m, delta.aa + delta.bb, steps);
      if (s != nullptr) {
        D an, bn;
        formula::applyLinearMap(s->ar, s->ai, s->br, s->bi, delta.a, delta.b, dx, dy, an, bn);
        delta = formula::Delta<D>::of(an, bn);
        m += steps;
        n += steps;
        counts.skipped += steps;
        continue;
      }
    }
    Formula::deltaStep(Z->X, Z->Y, delta, dx, dy, m, job.ops);
    delta.renewSquares();
    ++m;
    ++n;
    ++counts.iterated;
  }
  p.delta = delta;
  p.m = m;
  p.n = n;
  p.x = x;
  p.y = y;
}

// Counts a row's pixels advance together: pixels at similar counts read
// nearby parts of the reference and the table, which then stay in cache.
// Fixed, so the results do not depend on anything but the pixel.
constexpr int64_t kEpoch = 4096;

template <class D>
std::vector<PixelState<D>>& rowScratch() {
  return platform::perThread<std::vector<PixelState<D>>>();
}

struct ViewTotals {
  std::atomic<int64_t> iterated{0};
  std::atomic<int64_t> skipped{0};
  std::atomic<int64_t> rebases{0};
};

// A pixel's offset from the reference along one axis: steps · spacing.
double offsetOf(int64_t steps, double spacing) { return static_cast<double>(steps) * spacing; }
ExtendedFloat offsetOf(int64_t steps, const ExtendedFloat& spacing) {
  return ExtendedFloat(static_cast<double>(steps)) * spacing;
}

template <class D>
D spacingOf(const DeepView& v) {
  if constexpr (std::is_same_v<D, double>) {
    return std::ldexp(v.spacing, v.spacingExponent);
  } else {
    return ExtendedFloat(v.spacing, v.spacingExponent);
  }
}

// Whether rows run on vector lanes: offsets in doubles, restarts at index 0,
// c the same at every count.
template <class Formula, class D>
bool rowsOnLanes(const DeepJob<D>& job) {
  return std::is_same_v<D, double> && job.period == 1 && !Formula::needsTheta &&
         vector::vectorRowsEnabled();
}

// A row on vector lanes: the same loop as advancePixel, for formulas that
// restart at index 0. False when a lane met the sign of a NaN; the row is
// then done again in scalar, which raises the error.
template <bool Smooth, bool Approximate, class Formula>
bool vectorRow(const DeepView& view, const DeepJob<double>& job, int64_t row, double* out,
               PixelCounts& counts) {
  if constexpr (vector::vectorRowsBuilt) {
    const std::span<vector::DeepPixel> pixels =
        vector::deepScratch(static_cast<std::size_t>(view.cols));
    const double spacing = spacingOf<double>(view);
    const double dy = offsetOf(-(row - view.refRow), spacing);
    for (int64_t col = 0; col < view.cols; ++col) {
      const double dx = offsetOf(col - view.refCol, spacing);
      vector::DeepPixel& p = pixels[static_cast<std::size_t>(col)];
      p = vector::DeepPixel{};
      p.dx = dx;
      p.dy = dy;
      p.count = 1;
      p.m = 1;
      Formula::startDelta(dx, dy, job.ops, p.a, p.b);
    }
    vector::DeepSpan span{formula::formulaId<Formula>(),
                          escapeRadius<Smooth>,
                          job.maxIter,
                          job.refX.data(),
                          job.refY.data(),
                          job.last,
                          pixels.data(),
                          view.cols};
    if constexpr (Approximate) {
      span.mapHeads = job.table->heads();
      span.mapWords = job.table->words();
      span.mapTops = job.table->topWords();
      span.mapBottomRadii = job.table->bottomRadii();
      span.mapRadiusSquaredLimit = job.table->radiusSquaredLimit();
      span.wholeEntry = job.table->wholeEntry();
      span.wholeSteps = job.table->wholeSteps();
    }
    if (!vector::iterateDeepSpan(span)) return false;
    for (int64_t col = 0; col < view.cols; ++col) {
      const vector::DeepPixel& p = pixels[static_cast<std::size_t>(col)];
      out[col] =
          escapeValue<Smooth>(p.x, p.y, std::min<int64_t>(p.count, job.maxIter), job.maxIter);
      counts.iterated += p.steps;
      counts.skipped += p.skipped;
      counts.rebases += p.rebases;
    }
    return true;
  } else {
    return false;
  }
}

template <class Formula, bool Smooth, bool Approximate, class D>
void renderRows(const DeepView& view, const DeepJob<D>& job, std::vector<double>& out,
                ViewTotals& totals) {
  const bool onLanes = rowsOnLanes<Formula, D>(job);
  const D spacing = spacingOf<D>(view);
  platform::parallelFor(0, view.rows, view.threads, [&](int64_t row) {
    PixelCounts counts;
    double* rowOut = out.data() + row * view.cols;
    bool done = false;
    if constexpr (std::is_same_v<D, double>) {
      done = onLanes && vectorRow<Smooth, Approximate, Formula>(view, job, row, rowOut, counts);
    }
    if (!done) {
      counts = {};
      const D dy = offsetOf(-(row - view.refRow), spacing);
      std::vector<PixelState<D>>& pixels = rowScratch<D>();
      pixels.clear();
      for (int64_t col = 0; col < view.cols; ++col) {
        pixels.push_back(startPixel<Formula>(job, offsetOf(col - view.refCol, spacing), dy));
      }
      for (int64_t until = kEpoch, running = view.cols; running > 0; until += kEpoch) {
        running = 0;
        for (PixelState<D>& p : pixels) {
          if (p.done) continue;
          advancePixel<Formula, Smooth, Approximate>(job, p, until, counts);
          running += !p.done;
        }
      }
      for (int64_t col = 0; col < view.cols; ++col) {
        const PixelState<D>& p = pixels[static_cast<std::size_t>(col)];
        rowOut[col] =
            escapeValue<Smooth>(p.x, p.y, std::min<int64_t>(p.n, job.maxIter), job.maxIter);
      }
    }
    totals.iterated += counts.iterated;
    totals.skipped += counts.skipped;
    totals.rebases += counts.rebases;
  });
}

// The largest |δc| of the view: one of its corners.
template <class D>
D largestOffset(const DeepView& v) {
  const D spacing = spacingOf<D>(v);
  return largestPixelOffset(v.rows, v.cols, v.refRow, v.refCol, [&](int64_t right, int64_t up) {
    using std::sqrt;
    const D dx = offsetOf(right, spacing);
    const D dy = offsetOf(up, spacing);
    return sqrt(dx * dx + dy * dy);
  });
}

void requireRenderable(const DeepView& v, std::size_t valueCount) {
  if (v.rows < 1 || v.cols < 1) throw ArgumentError("rows and cols must be at least 1");
  if (valueCount != static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(v.cols))
    throw ArgumentError("values must hold rows × cols elements");
  if (v.maxIter < 1) throw ArgumentError("maxIter must be at least 1");
  if (v.xRef.empty() || v.xRef.size() != v.yRef.size())
    throw ArgumentError("xRef and yRef must hold the same number of points, at least one");
  if (!std::isfinite(v.spacing)) throw ArgumentError("spacing must be finite");
  if (v.spacingExponent < -(1 << 22) || v.spacingExponent > 1024)
    throw ArgumentError("spacingExponent must lie between -4194304 and 1024");
  if (v.threads < 0) throw ArgumentError("threads must be 0 (one per processor) or more");
}

template <class Formula, class D>
DeepStats renderWith(const DeepView& view, std::span<double> values, int64_t period) {
  DeepJob<D> job;
  job.last = static_cast<int64_t>(view.xRef.size());
  if (period > job.last) {
    throw ArgumentError("the reference orbit must be at least as long as the formula's period");
  }
  job.period = period;
  job.maxIter = view.maxIter;
  if constexpr (Formula::needsTheta) job.ops.theta = twoPi / view.eqnParameter;
  job.ref.reserve(static_cast<std::size_t>(job.last) + 1);
  job.ref.push_back({0, 0, 0});
  for (std::size_t i = 0; i < view.xRef.size(); ++i)
    job.ref.push_back({view.xRef[i], view.yRef[i], 0});
  if (std::is_same_v<D, double> && vector::vectorRowsEnabled()) {
    for (const ReferencePoint& Z : job.ref) {
      job.refX.push_back(Z.X);
      job.refY.push_back(Z.Y);
    }
  }

  DeepStats stats;
  bool approximate = view.approximate && deep::approximable<Formula>;
  const auto tableStart = Clock::now();
  if constexpr (deep::approximable<Formula>) {
    if (approximate) {
      job.table =
          deep::BlaTable<D>::template build<Formula>(job.ref, job.ops, largestOffset<D>(view));
      // Too wide a view for any map to hold: plain steps, on lanes where
      // they can run.
      if (!job.table->skipsAnything()) approximate = false;
      if (approximate && rowsOnLanes<Formula, D>(job)) job.table->prepareLanes();
      stats.tableEntries = job.table->entries();
      stats.tableBytes = job.table->bytes();
    }
  }
  stats.secondsTable = secondsSince(tableStart);

  std::vector<double> out(values.size());
  ViewTotals totals;
  const auto pixelsStart = Clock::now();
  const auto run = [&]<bool Smooth>() {
    if constexpr (deep::approximable<Formula>) {
      if (approximate) return renderRows<Formula, Smooth, true, D>(view, job, out, totals);
    }
    renderRows<Formula, Smooth, false, D>(view, job, out, totals);
  };
  if (view.flagSmooth) {
    run.template operator()<true>();
  } else {
    run.template operator()<false>();
  }
  stats.secondsPixels = secondsSince(pixelsStart);
  std::copy(out.begin(), out.end(), values.begin());
  stats.stepsIterated = totals.iterated;
  stats.stepsSkipped = totals.skipped;
  stats.rebases = totals.rebases;
  return stats;
}

// The formula of the type a type code selects.
uint8_t formulaOf(const TypeCode& code) {
  const char letter = formulaTypeOf(code).letter;
  uint8_t id = 0;
  formula::forEachFormula([&]<class Formula>() {
    if (letter == Formula::letter) id = formula::formulaId<Formula>();
  });
  return id;
}

// Counts after which c enters the same way again.
template <class Formula>
int64_t periodOf(const DeepView& view) {
  if constexpr (std::is_same_v<Formula, formula::TypeT>) return 2;
  if constexpr (Formula::needsTheta) {
    // c turns by a whole number of steps per revolution only for a whole
    // eqnParameter; otherwise no later count shares a phase to restart at.
    if (!deepRestartsTypeR(view.eqnParameter))
      throw ArgumentError("the deep engine needs a whole, non-zero eqnParameter for type r");
    return static_cast<int64_t>(std::fabs(view.eqnParameter));
  }
  return 1;
}

}  // namespace

namespace {

DeepStats renderIn(const DeepView& view, std::span<double> values, bool extended) {
  DeepStats stats;
  formula::withFormula(formulaOf(view.typeOption), [&]<class Formula>() {
    const int64_t period = periodOf<Formula>(view);
    stats = extended ? renderWith<Formula, ExtendedFloat>(view, values, period)
                     : renderWith<Formula, double>(view, values, period);
  });
  return stats;
}

}  // namespace

DeepStats renderDeep(const DeepView& view, std::span<double> values) {
  requireRenderable(view, values.size());
  // Whether the spacing (spacing · 2^spacingExponent) is a normal double of
  // ample range.
  const double spacing = std::fabs(std::ldexp(view.spacing, view.spacingExponent));
  if (!std::isfinite(spacing)) throw ArgumentError("spacing · 2^spacingExponent must be finite");
  // A spacing that scales below the range of doubles (to 0 here) is no zero.
  const bool plain = view.spacing == 0.0 || isPlainSpacing(spacing);
  return renderIn(view, values, !plain);
}

namespace deep {

DeepStats renderDeepExtended(const DeepView& view, std::span<double> values) {
  requireRenderable(view, values.size());
  return renderIn(view, values, true);
}

}  // namespace deep

}  // namespace zelvani
