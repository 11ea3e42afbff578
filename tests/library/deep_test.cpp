// The deep engine against direct iteration, and its own promises: same bits
// for any number of threads, approximation that agrees with plain steps,
// rebasing that carries pixels past a short reference orbit, and clear
// errors that leave the caller's values alone.

#include "zelvani/deep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "deep/bla_table.h"
#include "deep/deep_engine.h"
#include "direct/escape.h"
#include "test_host.h"
#include "zelvani/main_class.h"
#include "zelvani/platform.h"

namespace zelvani {
namespace {

struct Reference {
  std::vector<double> xs, ys;
};

// Z_1 … of c under the formula in long double, up to `length` points or
// until the orbit leaves radius 2.
template <class Formula>
Reference orbitOf(long double cr, long double ci, double eqnParameter, int32_t length) {
  Reference ref;
  formula::PlainOps ops;
  if constexpr (Formula::needsTheta) ops.theta = twoPi / eqnParameter;
  forEachIterate<Formula>(cr, ci, ops, [&](long double x, long double y) {
    ref.xs.push_back(static_cast<double>(x));
    ref.ys.push_back(static_cast<double>(y));
    return static_cast<int32_t>(ref.xs.size()) < length && x * x + y * y <= 4;
  });
  return ref;
}

struct Case {
  const char* type;
  double eqnParameter;
  long double cr, ci;
  double spacing;
  Reference (*orbit)(long double, long double, double, int32_t);
};

// Views with structure around a reference of each formula whose orbit
// stays bounded while much of the view escapes within a few hundred steps.
const Case cases[] = {
    {"m", 0, -1.3931L, 0.0033L, 2e-3, orbitOf<formula::TypeM>},
    {"b", 0, -1.5027L, 0.0033L, 2e-3, orbitOf<formula::TypeB>},
    {"f", 0, -0.0642L, -1.0663L, 2e-3, orbitOf<formula::TypeF>},
    {"c", 0, -1.2698L, -0.3214L, 2e-3, orbitOf<formula::TypeC>},
    {"p", 0, -0.0642L, 0.8055L, 2e-3, orbitOf<formula::TypeP>},
    {"r", 3, 0.0728L, -0.5888L, 2e-3, orbitOf<formula::TypeR>},
    {"t", 0, -0.7492L, 0.6336L, 2e-3, orbitOf<formula::TypeT>},
};

constexpr int32_t kRows = 36, kCols = 48, kMaxIter = 600;

DeepView viewOf(const Case& c, const Reference& ref, bool smooth) {
  DeepView v;
  v.typeOption = std::string(c.type);
  v.eqnParameter = c.eqnParameter;
  v.flagSmooth = smooth;
  v.maxIter = kMaxIter;
  v.rows = kRows;
  v.cols = kCols;
  v.spacing = c.spacing;
  // The reference sits at the centre of the view.
  v.refRow = kRows / 2;
  v.refCol = kCols / 2;
  v.xRef = ref.xs;
  v.yRef = ref.ys;
  return v;
}

// The same view by direct iteration from each pixel's own point; `nudged`
// moves the view by one unit in the last place.
std::vector<double> directImage(const Case& c, bool smooth, bool nudged = false) {
  Array2D<double> image(1, 1, kRows, kCols);
  double zr = static_cast<double>(c.cr - (kCols / 2) * static_cast<long double>(c.spacing));
  if (nudged) zr = std::nextafter(zr, 2.0);
  const double zi = static_cast<double>(c.ci + (kRows / 2) * static_cast<long double>(c.spacing));
  CreateMainClass()->zelvaniDbl(image, std::string(c.type), c.eqnParameter, smooth, -1, zr, zi,
                                c.spacing, 1, kMaxIter, 0, 0, 0, 0, 0, kRows, kCols);
  return std::vector<double>(image.data(), image.data() + kRows * kCols);
}

// Fraction of pixels whose whole counts agree.
double agreement(const std::vector<double>& p, const std::vector<double>& q) {
  int same = 0;
  for (std::size_t i = 0; i < p.size(); ++i) same += std::floor(p[i]) == std::floor(q[i]);
  return static_cast<double>(same) / static_cast<double>(p.size());
}

TEST(DeepEngineTest, AgreesWithDirectIterationForEveryType) {
  testing::HostScope host(8);
  for (const Case& c : cases) {
    const Reference ref = c.orbit(c.cr, c.ci, c.eqnParameter, kMaxIter);
    for (const bool smooth : {false, true}) {
      for (const bool approximate : {false, true}) {
        DeepView v = viewOf(c, ref, smooth);
        v.approximate = approximate;
        std::vector<double> deep(kRows * kCols);
        renderDeep(v, deep);
        // Where the view is chaotic, direct iteration itself disagrees with
        // a copy moved by one unit in the last place; that is the yardstick.
        const std::vector<double> direct = directImage(c, smooth);
        const double chaos = agreement(direct, directImage(c, smooth, true));
        EXPECT_GE(agreement(deep, direct), std::min(0.98, chaos - 0.02))
            << c.type << (smooth ? " smooth" : " plain") << (approximate ? " with" : " without")
            << " approximation";
        // Not a flat picture: the view holds structure.
        EXPECT_NE(*std::min_element(direct.begin(), direct.end()),
                  *std::max_element(direct.begin(), direct.end()))
            << c.type;
      }
    }
  }
}

TEST(DeepEngineTest, SameBitsForAnyNumberOfThreads) {
  testing::HostScope host(8);
  for (const Case& c : cases) {
    const Reference ref = c.orbit(c.cr, c.ci, c.eqnParameter, kMaxIter);
    DeepView v = viewOf(c, ref, true);
    std::vector<double> one(kRows * kCols), all(kRows * kCols);
    v.threads = 1;
    const DeepStats s1 = renderDeep(v, one);
    v.threads = 0;
    const DeepStats s8 = renderDeep(v, all);
    for (std::size_t i = 0; i < one.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(one[i]), std::bit_cast<uint64_t>(all[i]))
          << c.type << " " << i;
    }
    EXPECT_EQ(s1.stepsIterated, s8.stepsIterated) << c.type;
    EXPECT_EQ(s1.stepsSkipped, s8.stepsSkipped) << c.type;
  }
}

// At a spacing where the linear maps hold across the view.
TEST(DeepEngineTest, ApproximationSkipsStepsOnlyWhereTheFormulaAllows) {
  testing::HostScope host(8);
  for (Case c : cases) {
    c.spacing = 1e-20;
    const Reference ref = c.orbit(c.cr, c.ci, c.eqnParameter, kMaxIter);
    std::vector<double> values(kRows * kCols);
    const DeepStats stats = renderDeep(viewOf(c, ref, false), values);
    const bool holomorphic = std::string("mrt").find(c.type) != std::string::npos;
    EXPECT_EQ(holomorphic, stats.stepsSkipped > 0) << c.type;
    EXPECT_EQ(holomorphic, stats.tableEntries > 0) << c.type;
  }
}

// The rows on vector lanes give the bits of the scalar rows, on every
// instruction set, errors included.
TEST(DeepEngineTest, VectorRowsGiveTheScalarBits) {
  testing::HostScope host(8);
  const std::vector<std::string> targets = platform::availableRowKernelTargets();
  if (targets.empty()) GTEST_SKIP() << "built without the vectorised row bodies";
  struct Outcome {
    std::vector<double> values;
    DeepStats stats;
    std::string error;
  };
  const auto render = [](const DeepView& v) {
    Outcome o{std::vector<double>(kRows * kCols, 7.0), {}, ""};
    try {
      o.stats = renderDeep(v, o.values);
    } catch (const Error& e) {
      o.error = e.what();
    }
    return o;
  };
  for (Case c : cases) {
    // Wide, where few maps hold; and deep, where maps carry most steps, also
    // on a reference cut short, whose whole run is one map.
    for (const double spacing : {2e-3, 1e-20}) {
      c.spacing = spacing;
      Reference ref = c.orbit(c.cr, c.ci, c.eqnParameter, kMaxIter);
      Reference broken = ref;
      broken.xs[30] = std::numeric_limits<double>::quiet_NaN();
      Reference cut{{ref.xs.begin(), ref.xs.begin() + 40}, {ref.ys.begin(), ref.ys.begin() + 40}};
      for (const Reference* r : {&ref, &broken, &cut}) {
        for (const bool approximate : {false, true}) {
          DeepView v = viewOf(c, *r, true);
          v.approximate = approximate;
          platform::forceScalarRows(true);
          const Outcome scalar = render(v);
          platform::forceScalarRows(false);
          for (const std::string& target : targets) {
            platform::restrictRowKernelTarget(target);
            const Outcome lanes = render(v);
            const std::string what =
                std::string(c.type) + " on " + target + " at " + std::to_string(spacing) +
                (r == &broken ? ", NaN in the orbit" : "") + (r == &cut ? ", 40 points" : "") +
                (approximate ? ", approximating" : "");
            EXPECT_EQ(0, std::memcmp(scalar.values.data(), lanes.values.data(),
                                     scalar.values.size() * sizeof(double)))
                << what;
            EXPECT_EQ(scalar.error, lanes.error) << what;
            EXPECT_EQ(scalar.stats.stepsIterated, lanes.stats.stepsIterated) << what;
            EXPECT_EQ(scalar.stats.stepsSkipped, lanes.stats.stepsSkipped) << what;
            EXPECT_EQ(scalar.stats.rebases, lanes.stats.rebases) << what;
          }
          platform::restrictRowKernelTarget("");
          if (approximate && spacing < 1e-10 && r != &broken &&
              std::string("mrt").find(c.type) != std::string::npos) {
            EXPECT_GT(scalar.stats.stepsSkipped, 0) << c.type << " skips nothing";
          }
        }
      }
    }
  }
}

// The nucleus of the period-p minibrot nearest c0 on the real axis (Newton's
// method on Z_p(c) = 0 in long double), and its orbit Z_1 … Z_p: an orbit cut
// where it comes back to 0, as the renderer cuts its own.
Reference nucleusOrbit(long double c0, int p) {
  long double c = c0;
  for (int k = 0; k < 60; ++k) {
    long double z = 0, dz = 0;
    for (int i = 0; i < p; ++i) {
      dz = 2 * z * dz + 1;
      z = z * z + c;
    }
    c -= z / dz;
  }
  Reference ref;
  long double z = 0;
  for (int i = 0; i < p; ++i) {
    z = z * z + c;
    ref.xs.push_back(static_cast<double>(z));
    ref.ys.push_back(0.0);
  }
  return ref;
}

// Inside a minibrot whose orbit is cut at its period, pixels pass the orbit
// period after period with one map each, until their offsets at the
// restarts come back bit for bit. Lanes, the scalar loop and extended
// offsets take every step and map alike.
TEST(DeepEngineTest, PixelsPassAMinibrotOrbitPeriodByPeriod) {
  testing::HostScope host(8);
  const Reference ref = nucleusOrbit(-1.98542425305421L, 5);
  ASSERT_LT(std::fabs(ref.xs.back()), 1e-15) << "not a nucleus";
  const std::vector<std::string> targets = platform::availableRowKernelTargets();
  Case c = cases[0];
  c.cr = -1.98542425305421L;
  c.ci = 0;
  for (const double spacing : {1e-20, 1e-30}) {
    c.spacing = spacing;
    for (const int32_t maxIter : {3000, 100000}) {
      DeepView v = viewOf(c, ref, true);
      v.refCol = kCols / 2 + 3;  // the view not symmetric about the nucleus
      v.maxIter = maxIter;
      const std::string what = "spacing " + std::to_string(std::log10(spacing)) + ", maxIter " +
                               std::to_string(maxIter);
      platform::forceScalarRows(true);
      std::vector<double> scalar(kRows * kCols);
      const DeepStats s = renderDeep(v, scalar);
      platform::forceScalarRows(false);
      std::vector<double> extended(kRows * kCols);
      const DeepStats e = deep::renderDeepExtended(v, extended);
      EXPECT_EQ(0, std::memcmp(scalar.data(), extended.data(), scalar.size() * sizeof(double)))
          << what;
      EXPECT_EQ(s.stepsSkipped, e.stepsSkipped) << what;
      EXPECT_GT(s.stepsSkipped, 2 * s.stepsIterated) << what;
      // The cycle check stops them long before the limit.
      EXPECT_LT(s.stepsSkipped + s.stepsIterated, int64_t{2000} * kRows * kCols) << what;
      for (const double value : scalar) ASSERT_EQ(maxIter, value) << what;
      for (const std::string& target : targets) {
        platform::restrictRowKernelTarget(target);
        std::vector<double> lanes(kRows * kCols);
        const DeepStats l = renderDeep(v, lanes);
        EXPECT_EQ(0, std::memcmp(scalar.data(), lanes.data(), scalar.size() * sizeof(double)))
            << what << " on " << target;
        EXPECT_EQ(s.stepsIterated, l.stepsIterated) << what << " on " << target;
        EXPECT_EQ(s.stepsSkipped, l.stepsSkipped) << what << " on " << target;
        EXPECT_EQ(s.rebases, l.rebases) << what << " on " << target;
      }
      platform::restrictRowKernelTarget("");
    }
  }
}

// A map of 2^k steps moves a small offset where 2^k delta steps take it, to
// within the relative error the table allows.
// Also from index 1, where the whole run of an orbit (here one cut at 61
// points, an awkward length) is one map.
TEST(BilinearTableTest, MapsAgreeWithTheStepsTheyReplace) {
  const Case& c = cases[0];
  for (const int32_t length : {300, 61}) {
    const Reference orbit = c.orbit(c.cr, c.ci, 0, length);
    std::vector<ReferencePoint> ref{{0, 0, 0}};
    for (std::size_t i = 0; i < orbit.xs.size(); ++i) ref.push_back({orbit.xs[i], orbit.ys[i], 0});
    const double dx = 3e-22, dy = -2e-22;
    const formula::PlainOps ops;
    const deep::BlaTable<double> table =
        deep::BlaTable<double>::build<formula::TypeM>(ref, ops, 1e-21);
    int checked = 0;
    int64_t fromStart = 0;
    for (int64_t m = 1; m + 1 < static_cast<int64_t>(ref.size()); m += 2) {
      const double a0 = 2e-21, b0 = 1e-21;
      int64_t steps = 0;
      const deep::BilinearMap<double>* s = table.longest(m, a0 * a0 + b0 * b0, steps);
      if (m == 1) fromStart = steps;
      if (s == nullptr) continue;
      auto delta = formula::Delta<double>::of(a0, b0);
      for (int64_t k = 0; k < steps; ++k) {
        formula::TypeM::deltaStep(ref[m + k].X, ref[m + k].Y, delta, dx, dy, m + k, ops);
        delta.renewSquares();
      }
      const double an = ((s->ar * a0 - s->ai * b0) + s->br * dx) - s->bi * dy;
      const double bn = ((s->ai * a0 + s->ar * b0) + s->bi * dx) + s->br * dy;
      const double size = std::hypot(delta.a, delta.b);
      EXPECT_LE(std::hypot(an - delta.a, bn - delta.b), 1e-9 * size)
          << "from " << m << ", " << steps << " steps";
      ++checked;
    }
    EXPECT_GT(checked, 10) << "no map held at this offset";
    if (length == 61) {
      EXPECT_EQ(fromStart, 60) << "the whole run from index 1 is one map";
    }
  }
}

// Offsets in extended form take the plain form's path bit for bit where
// neither leaves the range of doubles: every formula, with and without
// approximation, at a spacing where the maps hold and one where they do not.
TEST(DeepEngineTest, ExtendedOffsetsGiveThePlainBits) {
  testing::HostScope host(8);
  for (Case c : cases) {
    for (const double spacing : {2e-3, 1e-20}) {
      c.spacing = spacing;
      const Reference ref = c.orbit(c.cr, c.ci, c.eqnParameter, kMaxIter);
      for (const bool approximate : {false, true}) {
        DeepView v = viewOf(c, ref, true);
        v.approximate = approximate;
        std::vector<double> plain(kRows * kCols), extended(kRows * kCols);
        const DeepStats p = renderDeep(v, plain);
        const DeepStats e = deep::renderDeepExtended(v, extended);
        const std::string what = std::string(c.type) + " at " + std::to_string(spacing) +
                                 (approximate ? ", approximating" : "");
        EXPECT_EQ(0, std::memcmp(plain.data(), extended.data(), plain.size() * sizeof(double)))
            << what;
        EXPECT_EQ(p.stepsIterated, e.stepsIterated) << what;
        EXPECT_EQ(p.stepsSkipped, e.stepsSkipped) << what;
        EXPECT_EQ(p.rebases, e.rebases) << what;
      }
    }
  }
}

// The same view with its spacing written as mantissa and exponent; and a
// view beyond doubles, where every pixel lies within 1e-1000 of a reference
// that never escapes.
TEST(DeepEngineTest, SpacingExponentScalesTheView) {
  testing::HostScope host(8);
  const Case& c = cases[0];
  const Reference ref = c.orbit(c.cr, c.ci, 0, kMaxIter);
  DeepView v = viewOf(c, ref, true);
  std::vector<double> plain(kRows * kCols), scaled(kRows * kCols);
  renderDeep(v, plain);
  v.spacing = std::ldexp(v.spacing, 40);
  v.spacingExponent = -40;
  renderDeep(v, scaled);
  EXPECT_EQ(0, std::memcmp(plain.data(), scaled.data(), plain.size() * sizeof(double)));
  ASSERT_EQ(static_cast<int32_t>(ref.xs.size()), kMaxIter);
  v.spacing = 1.0;
  v.spacingExponent = -3400;
  const DeepStats deep = renderDeep(v, scaled);
  for (const double value : scaled) ASSERT_EQ(kMaxIter, value);
  EXPECT_GT(deep.stepsSkipped, 0);
}

// A reference orbit of 40 points serves pixels that iterate far longer:
// they restart on it from its beginning.
TEST(DeepEngineTest, PixelsOutliveAShortReference) {
  testing::HostScope host(8);
  const Case& c = cases[0];
  const Reference full = c.orbit(c.cr, c.ci, 0, kMaxIter);
  Reference shortRef{{full.xs.begin(), full.xs.begin() + 40},
                     {full.ys.begin(), full.ys.begin() + 40}};
  std::vector<double> values(kRows * kCols);
  const DeepStats stats = renderDeep(viewOf(c, shortRef, false), values);
  EXPECT_GT(stats.rebases, 0);
  EXPECT_GE(agreement(values, directImage(c, false)), 0.98);
}

// Pixels that never escape stop at the limit exactly, however far their
// count has run ahead of their place on a short reference, and however long
// a map would carry them. At a limit no loop could reach, they stop where
// their offset at a restart comes back bit for bit.
TEST(DeepEngineTest, InteriorPixelsStopAtTheLimit) {
  testing::HostScope host(8);
  Case c = cases[0];
  c.spacing = 1e-20;
  const Reference full = c.orbit(c.cr, c.ci, 0, kMaxIter);
  ASSERT_EQ(static_cast<int32_t>(full.xs.size()), kMaxIter) << "the reference must stay bounded";
  const Reference shortRef{{full.xs.begin(), full.xs.begin() + 40},
                           {full.ys.begin(), full.ys.begin() + 40}};
  for (const Reference* ref : {&full, &shortRef}) {
    for (const int32_t maxIter : {kMaxIter, 437, 2000000000}) {
      DeepView v = viewOf(c, *ref, true);
      v.maxIter = maxIter;
      std::vector<double> values(kRows * kCols);
      const DeepStats stats = renderDeep(v, values);
      EXPECT_GT(stats.stepsSkipped, 0);
      for (const double value : values) ASSERT_EQ(maxIter, value) << ref->xs.size() << " points";
      if (maxIter == 2000000000) {
        EXPECT_LT(stats.stepsIterated + stats.stepsSkipped, int64_t{100000} * kRows * kCols)
            << ref->xs.size() << " points";
      }
    }
  }
}

// Type codes name formulas as the methods read them: one exact letter, and
// type m for anything else.
TEST(DeepEngineTest, UnknownTypeCodesRenderTypeM) {
  testing::HostScope host(8);
  const Case& c = cases[0];
  const Reference ref = c.orbit(c.cr, c.ci, 0, kMaxIter);
  std::vector<double> m(kRows * kCols);
  renderDeep(viewOf(c, ref, true), m);
  for (const TypeCode& code :
       {TypeCode{}, TypeCode{""}, TypeCode{"M"}, TypeCode{"bb"}, TypeCode{"x"}}) {
    DeepView v = viewOf(c, ref, true);
    v.typeOption = code;
    std::vector<double> values(kRows * kCols);
    renderDeep(v, values);
    EXPECT_EQ(0, std::memcmp(m.data(), values.data(), m.size() * sizeof(double)))
        << (code ? "'" + *code + "'" : "null");
  }
  // A letter of another formula does change the picture.
  DeepView b = viewOf(c, ref, true);
  b.typeOption = "b";
  std::vector<double> values(kRows * kCols);
  renderDeep(b, values);
  EXPECT_NE(0, std::memcmp(m.data(), values.data(), m.size() * sizeof(double)));
}

// Type r restarts with a whole period of either sign, up to 1e9.
TEST(DeepEngineTest, RestartsTypeRForWholePeriodsOnly) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double eqnParameter;
    bool restarts;
  } cases[] = {
      {1, true},        {5, true},    {-5, true},   {2e6, true}, {1e9, true},     {-1e9, true},
      {1e9 + 1, false}, {2.5, false}, {0.5, false}, {0, false},  {-0.0, false},   {inf, false},
      {nan, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.restarts, deepRestartsTypeR(c.eqnParameter)) << c.eqnParameter;
}

TEST(DeepEngineTest, UnrenderableViewsFailAndLeaveTheValues) {
  testing::HostScope host(8);
  const Case& c = cases[0];
  const Reference ref = c.orbit(c.cr, c.ci, 0, 200);
  struct Bad {
    const char* what;
    void (*spoil)(DeepView&);
  };
  const Bad bad[] = {
      {"no rows", [](DeepView& v) { v.rows = 0; }},
      {"no iterations", [](DeepView& v) { v.maxIter = 0; }},
      {"no reference",
       [](DeepView& v) {
         v.xRef = {};
         v.yRef = {};
       }},
      {"unequal reference parts", [](DeepView& v) { v.yRef = v.yRef.first(10); }},
      {"infinite spacing",
       [](DeepView& v) { v.spacing = std::numeric_limits<double>::infinity(); }},
      {"spacing beyond doubles",
       [](DeepView& v) {
         v.spacing = 1e300;
         v.spacingExponent = 100;
       }},
      {"spacing exponent out of range", [](DeepView& v) { v.spacingExponent = -(1 << 23); }},
      {"negative thread count", [](DeepView& v) { v.threads = -1; }},
      {"type r, fractional eqnParameter",
       [](DeepView& v) {
         v.typeOption = "r";
         v.eqnParameter = 2.5;
       }},
      {"type r, eqnParameter 0",
       [](DeepView& v) {
         v.typeOption = "r";
         v.eqnParameter = 0;
       }},
      {"type r, period beyond the orbit",
       [](DeepView& v) {
         v.typeOption = "r";
         v.eqnParameter = 500;
       }},
  };
  for (const Bad& b : bad) {
    DeepView v = viewOf(c, ref, false);
    b.spoil(v);
    std::vector<double> values(kRows * kCols, 7.0);
    EXPECT_THROW(renderDeep(v, values), ArgumentError) << b.what;
    EXPECT_EQ(std::vector<double>(kRows * kCols, 7.0), values) << b.what;
  }
  std::vector<double> tooFew(kRows * kCols - 1);
  EXPECT_THROW(renderDeep(viewOf(c, ref, false), tooFew), ArgumentError);
}

}  // namespace
}  // namespace zelvani
