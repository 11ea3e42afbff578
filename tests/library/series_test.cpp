/*
 * Tests the series approximation against plain perturbation. walkAll collects every index's
 * coefficients from a CoefficientWalk together with its limits, and the coefficient tests check
 * those tables against a known expansion, against two exact delta steps, and across formulas that
 * should agree. renderBoth renders one deep view both ways through the main class so the images
 * and the reported skip can be compared. TableChoice recomputes the skip decision from whole
 * tables and exact per-corner orbits, and the skip test requires chooseSkip to reach the same
 * decision and the same stored terms on every case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "delta_step.h"
#include "perturbation/step.h"
#include "reference_orbit_fixture.h"
#include "series/coefficients.h"
#include "series/series_job.h"
#include "test_host.h"
#include "zelvani/main_class.h"

namespace zelvani {
namespace {

using formula::PlainOps;

// Every index's coefficients, walked out in full, and the limits found.
struct CoefficientTable {
  // Indices 0 and 1 are read before the first advance, then one entry is appended per successful
  // advance; the tests read at[n] as the coefficients of index n.
  std::vector<SeriesTerms> at;
  CoefficientLimits limits;
};

template <class Formula>
CoefficientTable walkAll(SeriesOrder order, const ReferenceOrbit& reference, int32_t iteration,
                         const PlainOps& ops) {
  CoefficientWalk<Formula> walk(order, reference, iteration, ops);
  CoefficientTable table;
  table.at = {walk.at(0), walk.at(1)};
  while (walk.advance()) table.at.push_back(walk.at(walk.index()));
  table.limits = walk.limits();
  return table;
}

// Joins the separately stored real and imaginary parts of coefficient c at one index into a
// complex value.
std::complex<double> coefficient(const CoefficientTable& k, int c, int index) {
  return {k.at[index].re[c], k.at[index].im[c]};
}

TEST(CoefficientTest, ZeroOrbitGivesTheExpansionOfTheSecondStep) {
  // δ_3 = δc + δc² + 2·δc³ + δc⁴ when every Z_n is 0.
  const testing::Orbit orbit = testing::constantOrbit(12, 0, 0, 0);
  const ReferenceOrbit reference(orbit.xMP, orbit.yMP, orbit.glitchDetect, orbit.iteration);
  const CoefficientTable k = walkAll<formula::TypeM>(SeriesOrder::Five, reference, 12, PlainOps{});
  const CoefficientLimits& limits = k.limits;
  EXPECT_EQ(0, limits.overflowStep);
  // No overflow is reported (overflowStep 0), and with 12 orbit entries order 5 stays valid
  // through index 11.
  EXPECT_EQ(11, limits.lastValid5);
  using C = std::complex<double>;
  const std::pair<Coefficient, C> expected[] = {
      {A1, C(1, 0)},  {A2, C(0, 1)},  {B1, C(1, 0)},  {B2, C(-1, 0)}, {B3, C(0, 2)},
      {C1, C(2, 0)},  {C2, C(0, -2)}, {C3, C(0, 6)},  {C4, C(-6, 0)}, {D1, C(1, 0)},
      {D2, C(1, 0)},  {D3, C(0, 4)},  {D4, C(0, -4)}, {D5, C(-6, 0)}, {E1, C(0, 0)},
      {E2, C(0, 0)},  {E3, C(0, 0)},  {E4, C(0, 0)},  {E5, C(0, 0)},  {E6, C(0, 0)},
  };
  // Exact equality holds because every expected value is a small integer, which the walk can
  // produce without rounding.
  for (const auto& [c, value] : expected) EXPECT_EQ(value, coefficient(k, c, 2)) << "coefficient " << c;
  for (int c = 0; c < coefficientCount; ++c) EXPECT_EQ(C(0, 0), coefficient(k, c, 0));
}

TEST(CoefficientTest, SecondStepMatchesThePerturbationStepExactly) {
  // Order 5 holds δ_3 exactly (degree 4 in δc), so S_2 equals two delta steps.
  const testing::Orbit orbit = testing::typeMOrbit(-0.12L, 0.75L, 20);
  const ReferenceOrbit reference(orbit.xMP, orbit.yMP, orbit.glitchDetect, orbit.iteration);
  const CoefficientTable k =
      walkAll<formula::TypeM>(SeriesOrder::Five, reference, orbit.iteration, PlainOps{});
  const double dx = 3e-4, dy = -2e-4;
  // The delta starts at δc itself, then takes steps 1 and 2 against the reference, so it matches
  // the series at index 2.
  double a = dx, b = dy;
  for (int n = 1; n <= 2; ++n) testing::deltaStep<formula::TypeM>(reference[n].X, reference[n].Y, a, b, dx, dy, n, PlainOps{});
  double re, im;
  evaluateSeries<5>(k.at[2], dx, dy, re, im);
  // The bound is relative to the delta's own size: about 1e-13·3e-4 for a.
  EXPECT_NEAR(a, re, std::fabs(a) * 1e-13);
  EXPECT_NEAR(b, im, std::fabs(b) * 1e-13);
}

TEST(CoefficientTest, TypeRAgreesWithTypesMAndTWithinRounding) {
  const testing::Orbit orbit = testing::typeMOrbit(-0.12L, 0.75L, 40);
  const ReferenceOrbit reference(orbit.xMP, orbit.yMP, orbit.glitchDetect, orbit.iteration);
  // All four tables use SeriesOrder::Either, so both the order-3 and order-5 terms exist for the
  // comparison.
  auto build = [&](auto formula, double theta) {
    return walkAll<decltype(formula)>(SeriesOrder::Either, reference, orbit.iteration,
                                      PlainOps{theta});
  };
  const CoefficientTable m = build(formula::TypeM{}, 0);
  const CoefficientTable t = build(formula::TypeT{}, 0);
  // With theta 2π/1, TypeR is compared with TypeM; with 2π/2 it is compared with TypeT.
  const CoefficientTable r1 = build(formula::TypeR{}, 6.283185307179586 / 1);
  const CoefficientTable r2 = build(formula::TypeR{}, 6.283185307179586 / 2);
  for (int index = 1; index < 12; ++index) {
    for (int c = 0; c < coefficientCount; ++c) {
      // The tolerance is absolute near zero and relative for large values: 1e-12 at |v|=0, about
      // 1e-9 at |v|=1000.
      const auto tolerance = [&](std::complex<double> v) { return 1e-12 * (1 + std::abs(v)); };
      EXPECT_LE(std::abs(coefficient(m, c, index) - coefficient(r1, c, index)),
                tolerance(coefficient(m, c, index)))
          << "index " << index << " coefficient " << c;
      EXPECT_LE(std::abs(coefficient(t, c, index) - coefficient(r2, c, index)),
                tolerance(coefficient(t, c, index)))
          << "index " << index << " coefficient " << c;
    }
  }
}

TEST(CoefficientTest, OverflowOfTheHighOrdersStopsOnlyOrderFive) {
  // A reference that grows fast: the degree-4 and -5 coefficients overflow
  // before the lower ones.
  const testing::Orbit orbit = testing::constantOrbit(400, 10, 0, 0);
  const ReferenceOrbit reference(orbit.xMP, orbit.yMP, orbit.glitchDetect, orbit.iteration);
  const CoefficientLimits five =
      coefficientLimits<formula::TypeM>(SeriesOrder::Five, reference, 400, PlainOps{});
  const CoefficientLimits both =
      coefficientLimits<formula::TypeM>(SeriesOrder::Either, reference, 400, PlainOps{});
  ASSERT_GT(five.overflowStep, 0);
  // Order 5 stays valid up to the step just before the overflow.
  EXPECT_EQ(five.overflowStep - 1, five.lastValid5);
  EXPECT_EQ(five.lastValid5, both.lastValid5);
  // Building order 3 as well leaves order 5's limit unchanged, but order 3 outlasts it.
  EXPECT_GT(both.lastValid3, both.lastValid5);
}

// Renders a view around a long-lived reference by perturbation and by the
// series and returns both images and the skip.
struct Comparison {
  std::vector<double> perturbed;
  std::vector<double> series;
  int32_t numSkip;
};

Comparison renderBoth(const char* type, double eqnParameter, int16_t order, double tolerance) {
  testing::HostScope scope(4);
  // Around c = i, whose orbit never escapes.
  const long double cr = 0.0L, ci = 1.0L;
  const double scale = 1e-9;
  // The reference pixel sits at row 21, column 26, so the row offsets below run from -19 to 20 and
  // the column offsets from -24 to 25.
  const int16_t rows = 40, cols = 50, rRef = 21, cRef = 26;
  const int32_t maxIter = 1000;
  testing::Orbit orbit = testing::typeMOrbit(cr, ci, maxIter);
  auto main = CreateMainClass();
  Array2D<double> perturbed(1, 1, rows, cols), series(1, 1, rows, cols);
  Array2D<int32_t> flags(1, 1, rows + 1, cols + 1), seriesFlags(1, 1, rows + 1, cols + 1);
  bool flagGlitch = false;
  main->zelvaniPert(perturbed, flags, flagGlitch, std::string(type), eqnParameter, false, -1,
                    static_cast<double>(cr), static_cast<double>(ci), scale, 1, maxIter, 0, 0, 0, 0,
                    0, 2 - rRef, rows + 1 - rRef, 2 - cRef, cols + 1 - cRef, rRef, cRef, 1,
                    orbit.xMP, orbit.yMP, orbit.glitchDetect, 1e300, false, orbit.iteration, 0);
  // The -1 start makes it visible whether zelvaniSeries wrote a skip.
  int32_t numSkip = -1;
  main->zelvaniSeries(series, seriesFlags, flagGlitch, std::string(type), eqnParameter, numSkip,
                      order, false, -1, static_cast<double>(cr), static_cast<double>(ci), scale, 1,
                      maxIter, 0, 0, 0, 0, 0, 2 - rRef, rows + 1 - rRef, 2 - cRef, cols + 1 - cRef,
                      rRef, cRef, 1, tolerance, orbit.xMP, orbit.yMP, orbit.glitchDetect, 1e300,
                      false, orbit.iteration, 0);
  // Only the first rows·cols values of each image are kept, enough for pixel-by-pixel comparison.
  return {std::vector<double>(perturbed.data(), perturbed.data() + rows * cols),
          std::vector<double>(series.data(), series.data() + rows * cols), numSkip};
}

TEST(SeriesRenderTest, StrictToleranceMatchesPerturbation) {
  for (int16_t order : {3, 5, 4}) {
    const Comparison both = renderBoth("m", 0, order, 1e-9);
    EXPECT_GE(both.numSkip, 5) << "order " << order;
    size_t same = 0;
    for (size_t i = 0; i < both.series.size(); ++i) same += both.series[i] == both.perturbed[i];
    // With 2000 pixels, 2000·999/1000 = 1998 must match exactly.
    EXPECT_GE(same, both.series.size() * 999 / 1000) << "order " << order;
  }
}

// The choice made from whole tables: every coefficient and each corner's
// exact offsets kept, the corners judged one after the other. The engine
// walks the corners together and keeps neither; both must choose alike.
struct Choice {
  // Every early return from choose hands back this default, which means abandoned.
  bool abandoned = true;
  int64_t skip = 0;
  bool useOrder3 = false;
};

struct TableChoice {
  const ReferenceOrbit& ref;
  int32_t iteration;
  SeriesOrder order;
  double scale;
  double tolerance;
  // Each corner is a (row offset, column offset) pair.
  int64_t corners[4][2];
  double bailout = 4;
  double divThreshold = 1e300;

  struct Run {
    double dx, dy;
    std::vector<double> re, im;
    int64_t length;
  };

  // Row offsets become negative imaginary parts, so row 2 at scale 1e-9 gives dy = -2e-9. Entries
  // are kept up to limit-1. When a step exits at n, length becomes n, so only entries 0..n-1 hold
  // deltas. For example, limit 20 and an exit at 15 give length 15.
  Run exact(int64_t row, int64_t col, int64_t limit) const {
    Run run{static_cast<double>(col) * scale, static_cast<double>(-row) * scale, {}, {}, limit};
    // At least one slot is allocated so index 0 can be written even when limit is 0.
    run.re.assign(static_cast<std::size_t>(std::max<int64_t>(limit, 1)), 0.0);
    run.im = run.re;
    double a, b;
    formula::TypeM::startDelta(run.dx, run.dy, PlainOps{}, a, b);
    run.re[0] = a;
    run.im[0] = b;
    auto delta = formula::Delta<double>::of(a, b);
    for (int64_t n = 1; n <= limit - 1; ++n) {
      FirstExit exit;
      double x, y;
      perturbationStep<formula::TypeM>(ref[n], n, delta, run.dx, run.dy, PlainOps{}, bailout,
                                       divThreshold, x, y, exit);
      if (exit.kind != StepExit::None) {
        run.length = n;
        break;
      }
      run.re[n] = delta.a;
      run.im[n] = delta.b;
    }
    return run;
  }

  // A zero exact component counts as a disagreement, since the relative error would divide by it.
  // Each part is judged on its own relative error.
  template <int Order>
  bool disagrees(const CoefficientTable& k, const Run& run, int64_t i) const {
    double re, im;
    evaluateSeries<Order>(k.at[i], run.dx, run.dy, re, im);
    if (run.re[i] == 0 || run.im[i] == 0) return true;
    return std::fabs((run.re[i] - re) / run.re[i]) > tolerance ||
           std::fabs((run.im[i] - im) / run.im[i]) > tolerance;
  }

  // Returns the first index in 1..to whose series value disagrees with the exact run, or -1 if
  // none does.
  template <int Order>
  int64_t firstDisagreement(const CoefficientTable& k, const Run& run, int64_t to) const {
    for (int64_t i = 1; i <= to; ++i)
      if (disagrees<Order>(k, run, i)) return i;
    return -1;
  }

  // With a fixed order, each corner's skip is its first disagreement, or length-1 if none. Any
  // corner shorter than 11 steps or with a skip below 5 abandons the series. The kept skip is the
  // minimum over the corners, so skips of 30, 12, 40 and 25 give 12.
  Choice choose(const CoefficientTable& k) const {
    const CoefficientLimits& limits = k.limits;
    Choice c;
    if (order != SeriesOrder::Either) {
      // An overflow before step 10 abandons at once.
      if (limits.overflowStep != 0 && limits.overflowStep < 10) return c;
      for (int i = 0; i < 4; ++i) {
        const int64_t last = order == SeriesOrder::Three ? limits.lastValid3 : limits.lastValid5;
        const Run run = exact(corners[i][0], corners[i][1], last);
        if (run.length < 11) return c;
        const int64_t d = order == SeriesOrder::Three ? firstDisagreement<3>(k, run, run.length - 2)
                                                      : firstDisagreement<5>(k, run, run.length - 2);
        const int64_t skip = d >= 0 ? d : run.length - 1;
        if (skip < 5) return c;
        c.skip = i == 0 ? skip : std::min(c.skip, skip);
      }
      c.abandoned = false;
      return c;
    }
    if (limits.lastValid3 < 10) return c;
    int64_t minSkip3 = 0, minSkip5 = 0;
    for (int i = 0; i < 4; ++i) {
      const Run run = exact(corners[i][0], corners[i][1], limits.lastValid3);
      const int64_t m = run.length;
      if (m < 11) return c;
      // Order 3 is checked up to h3-1. If nothing disagrees, its skip is h3.
      const int64_t h3 = std::min(limits.lastValid3, m) - 1;
      const int64_t d3 = firstDisagreement<3>(k, run, h3 - 1);
      const int64_t skip3 = d3 >= 0 ? d3 : h3;
      minSkip3 = i == 0 ? skip3 : std::min(minSkip3, skip3);
      const int64_t h = std::min(limits.lastValid5, m) - 1;
      // The order-5 scan begins one index before the order-3 skip. Once an earlier corner left
      // minSkip5 at -1, the scan is empty, and the minimum stays -1 whatever t becomes.
      const int64_t start = (i > 0 && minSkip5 == -1) ? h + 1 : skip3;
      int64_t t = skip3;
      bool disagreed = false;
      for (int64_t j = start - 1; j <= h - 1; ++j) {
        t = j + 1;
        if (disagrees<5>(k, run, j)) {
          disagreed = true;
          break;
        }
      }
      // With skip3 = 20 and h = 50: a disagreement at j = 19 gives t = 20 = start, then 0, then
      // -1; a disagreement at j = 30 gives 30; no disagreement leaves t = 50. An empty scan leaves
      // t = start, which becomes 0.
      if (t == start) t = 0;
      if (disagreed) t = t - 1;
      minSkip5 = i == 0 ? t : std::min(minSkip5, t);
      // The series is abandoned once both running minima are below 5.
      if (std::max(minSkip3, minSkip5) < 5) return c;
    }
    c.abandoned = false;
    // Order 3 wins unless order 5 reaches at least 10 indices further: minSkip3 40 beats minSkip5
    // 49, but loses to 50.
    c.useOrder3 = minSkip3 > minSkip5 - 10;
    c.skip = c.useOrder3 ? minSkip3 : minSkip5;
    return c;
  }
};

// The comparison is byte for byte, so values that compare equal as doubles but differ in bits,
// such as 0 and -0, count as different.
bool sameBits(const SeriesTerms& a, const SeriesTerms& b) {
  return std::memcmp(&a, &b, sizeof(SeriesTerms)) == 0;
}

// The sweep covers 6 orbits × 3 orders × 5 scales × 5 tolerances × 4 boxes, so 1800 jobs are
// checked against the table model.
TEST(SeriesSkipTest, CornersWalkedTogetherChooseAsWholeTablesDo) {
  const testing::Orbit orbits[] = {testing::typeMOrbit(0.0L, 1.0L, 600),
                                   testing::typeMOrbit(-0.7499L, 0.031L, 600),
                                   testing::typeMOrbit(-1.7548776662L, 0.0L, 600),
                                   testing::typeMOrbit(0.2501L, 0.0L, 600),
                                   testing::typeMOrbit(-0.12L, 0.75L, 600),
                                   testing::constantOrbit(300, 10, 0, 0)};
  // Each box is {first row, last row, first column, last column} as offsets from the reference.
  const int64_t boxes[][4] = {{-2, 3, -3, 4}, {-1, 7, -4, 0}, {-1, 1, -1, 1}, {0, 0, -9, 12}};
  int compared = 0, used = 0, eitherUsed = 0, order3 = 0;
  for (const auto& orbit : orbits) {
    const ReferenceOrbit ref(orbit.xMP, orbit.yMP, orbit.glitchDetect, orbit.iteration);
    for (const SeriesOrder order : {SeriesOrder::Three, SeriesOrder::Five, SeriesOrder::Either}) {
      const CoefficientTable k = walkAll<formula::TypeM>(order, ref, orbit.iteration, PlainOps{});
      for (const double scale : {1e-12, 1e-9, 1e-6, 1e-4, 1e-3}) {
        for (const double tolerance : {1e-12, 1e-9, 1e-6, 1e-3, 0.3}) {
          for (const auto& box : boxes) {
            // A fresh job is built for every case, so nothing chooseSkip wrote earlier can carry
            // over.
            SeriesJob job;
            job.reference.emplace(orbit.xMP, orbit.yMP, orbit.glitchDetect, orbit.iteration);
            job.iteration = orbit.iteration;
            job.numPointsMP = 1;
            job.prevGlitchInfo2 = 0;
            job.seriesTolerance = tolerance;
            job.scaleTerm = scale;
            job.bailout = 4;
            job.divThreshold = 1e300;
            job.rr1 = static_cast<int16_t>(box[0]);
            job.rr2 = static_cast<int16_t>(box[1]);
            job.cc1 = static_cast<int16_t>(box[2]);
            job.cc2 = static_cast<int16_t>(box[3]);
            chooseSkip<formula::TypeM>(job, order);
            const TableChoice table{ref, orbit.iteration, order, scale, tolerance,
                                    {{box[0], box[2]}, {box[0], box[3]}, {box[1], box[2]}, {box[1], box[3]}}};
            const Choice want = table.choose(k);
            SCOPED_TRACE(::testing::Message() << "order " << static_cast<int>(order) << " scale " << scale
                                              << " tolerance " << tolerance << " box " << box[0] << " "
                                              << box[1] << " " << box[2] << " " << box[3]);
            ++compared;
            // A mismatch here stops the test, since the checks below depend on whether the series
            // was used.
            ASSERT_EQ(want.abandoned, job.skipSeriesFlag);
            if (want.abandoned) {
              EXPECT_EQ(0, job.skipNumber);
              continue;
            }
            ++used;
            EXPECT_EQ(want.skip, job.skipNumber);
            if (order == SeriesOrder::Either) {
              ++eitherUsed;
              order3 += want.useOrder3;
              EXPECT_EQ(want.useOrder3, job.useOrder3);
            }
            // The pixels start from the coefficients at the skip and at half of it.
            EXPECT_TRUE(sameBits(k.at[static_cast<std::size_t>(want.skip - 1)], job.termsAtSkip));
            // For skip 12 these are table entries 11 and 5; for skip 5 they are entries 4 and 1.
            EXPECT_TRUE(sameBits(k.at[static_cast<std::size_t>(want.skip / 2 - 1)], job.termsAtHalfSkip));
          }
        }
      }
    }
  }
  // The cases reach every outcome: abandoned, and with both orders built,
  // order 3 and order 5.
  EXPECT_GT(used, compared / 10);
  // Some cases must abandon the series and more than a tenth must use it.
  EXPECT_LT(used, compared);
  EXPECT_GT(order3, 0);
  // In the Either cases, order 3 must be chosen at least once, and order 5 at least once.
  EXPECT_LT(order3, eitherUsed);
}

TEST(SeriesRenderTest, OtherTypeCodesUseTypeM) {
  const Comparison m = renderBoth("m", 0, 3, 1e-9);
  const Comparison b = renderBoth("b", 0, 3, 1e-9);
  // Series rendering with type code "b" gives the same image and skip as "m".
  EXPECT_EQ(m.series, b.series);
  EXPECT_EQ(m.numSkip, b.numSkip);
}

}  // namespace
}  // namespace zelvani

namespace zelvani {
namespace {

TEST(SeriesRenderTest, IterationBeyondTheOrbitIsAnIndexErrorNotAnAllocation) {
  testing::HostScope scope(2);
  const testing::Orbit orbit = testing::typeMOrbit(0.0L, 1.0L, 64);
  Array2D<double> image(1, 1, 3, 3);
  Array2D<int32_t> flags(1, 1, 4, 4);
  bool flagGlitch = true;
  int32_t numSkip = 7;
  // The iteration of INT32_MAX asks for far more steps than the 64-entry orbit holds, so an
  // IndexError is expected.
  EXPECT_THROW(CreateMainClass()->zelvaniSeries(
                   image, flags, flagGlitch, std::string("m"), 0, numSkip, 4, false, -1, 0, 1,
                   1e-9, 1, 1000, 0, 0, 0, 0, 0, -1, 1, -1, 1, 2, 2, 1, 1e-6, orbit.xMP, orbit.yMP,
                   orbit.glitchDetect, 1e300, false, std::numeric_limits<int32_t>::max(), 0),
               IndexError);
  // The freshly built image's first pixel still reads 0.0, so the failure left the image
  // unwritten.
  EXPECT_EQ(0.0, image(1, 1));
  EXPECT_EQ(7, numSkip) << "the skip is reported only after the coefficients are built";
}

}  // namespace
}  // namespace zelvani
