// The vectorised row bodies against the scalar ones: every view is rendered
// with the scalar row bodies forced and then on every instruction set this
// processor runs, and everything a caller can observe must match bit for
// bit: the image, the glitch flags, flagGlitch, numSkip, and a failure's
// kind and message (with the caller's arrays untouched).

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "array_contents.h"
#include "direct/escape.h"
#include "direct/formula_table.h"
#include "test_host.h"
#include "zelvani/main_class.h"

namespace zelvani {
namespace {

using testing::bitsOf;
using testing::valuesOf;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Rows still run in parallel, without oversubscribing a busy machine: the
// tests pose as 8 processors and limit the degree to 2.
constexpr int16_t twoThreads = 6;

// What a caller sees after one call.
struct Outcome {
  std::vector<uint64_t> image;
  std::vector<int32_t> flags;
  bool flagGlitch = false;
  int32_t numSkip = 0;
  std::optional<ErrorKind> error;
  std::string message;
};

// Runs a call, catching the library's errors into the outcome.
Outcome capture(const std::function<void(Outcome&)>& call) {
  Outcome out;
  try {
    call(out);
  } catch (const Error& e) {
    out.error = e.kind();
    out.message = e.what();
  }
  return out;
}

// Renders with the scalar row bodies and on every vectorised instruction set.
class EveryPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::availableRowKernelTargets().empty()) {
      GTEST_SKIP() << "built without the vectorised row bodies";
    }
  }
  void TearDown() override {
    platform::restrictRowKernelTarget("");
    platform::forceScalarRows(false);
  }

  // The render must build its inputs afresh, so that a failing call can be
  // checked for untouched arrays against the same inputs.
  void expectSameOnEveryPath(const std::function<Outcome()>& render, const std::string& what) {
    platform::forceScalarRows(true);
    const Outcome scalar = render();
    platform::forceScalarRows(false);
    for (const std::string& target : platform::availableRowKernelTargets()) {
      platform::restrictRowKernelTarget(target);
      ASSERT_EQ(target, platform::rowKernelTarget());
      const Outcome vector = render();
      const std::string where = what + " on " + target;
      EXPECT_TRUE(scalar.image == vector.image) << where << ": image differs";
      EXPECT_EQ(scalar.flags, vector.flags) << where;
      EXPECT_EQ(scalar.flagGlitch, vector.flagGlitch) << where;
      EXPECT_EQ(scalar.numSkip, vector.numSkip) << where;
      EXPECT_EQ(scalar.error, vector.error) << where;
      EXPECT_EQ(scalar.message, vector.message) << where;
    }
    platform::restrictRowKernelTarget("");
  }

  testing::HostScope host{8};
};

// An incoming image with varied old values: some equal to prevMaxIter, one
// NaN, the rest small counts.
Array2D<double> oldImage(int32_t rows, int32_t cols, int32_t prevMaxIter) {
  Array2D<double> image(1, 1, rows, cols);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      image(r, c) = (r + 2 * c) % 5 == 0 ? prevMaxIter + 0.5 : r + 0.25 * c;
    }
  }
  image(1, cols) = nan;
  return image;
}

struct DirectView {
  const char* type;
  double eqnParameter;
  bool smooth;
  double zr, zi, scale;
  int16_t res = 1;
  int32_t maxIter = 300;
  int16_t refreshType = 0;
  int32_t prevMaxIter = 0;
  int16_t r1 = 0, c1 = 0;
  int16_t rows = 31, cols = 45;
  // Array size when it differs from the view (an index error).
  int16_t arrayRows = 0;
};

Outcome renderDirect(const DirectView& v) {
  const int32_t arrayRows = v.arrayRows != 0 ? v.arrayRows : v.rows;
  Array2D<double> image = oldImage(arrayRows, v.cols, v.prevMaxIter);
  const Array2D<double> incoming = image;
  Outcome out = capture([&](Outcome&) {
    CreateMainClass()->zelvaniDbl(image, std::string(v.type), v.eqnParameter, v.smooth, twoThreads, v.zr,
                                  v.zi, v.scale, v.res, v.maxIter, v.refreshType, v.prevMaxIter,
                                  v.r1, v.c1, v.rows, v.rows, v.cols);
  });
  if (out.error) {
    EXPECT_EQ(bitsOf(incoming), bitsOf(image)) << "image touched by a failed call";
  }
  out.image = bitsOf(image);
  return out;
}

TEST_F(EveryPathTest, DirectViews) {
  std::vector<DirectView> views;
  // Every type, plain and smooth, across its set's boundary.
  const struct {
    const char* type;
    double eqnParameter;
  } types[] = {{"m", 0}, {"b", 0}, {"f", 0}, {"c", 0}, {"p", 0}, {"r", 3}, {"r", 2.5}, {"t", 0}};
  for (const auto& t : types) {
    for (bool smooth : {false, true}) {
      views.push_back({.type = t.type, .eqnParameter = t.eqnParameter, .smooth = smooth,
                       .zr = -2.1, .zi = 1.3, .scale = 0.06});
    }
  }
  // Deeper boundary views with long and short counts side by side.
  views.push_back({.type = "m", .eqnParameter = 0, .smooth = true, .zr = -0.7465, .zi = 0.1132,
                   .scale = 2e-5, .maxIter = 3000});
  views.push_back({.type = "t", .eqnParameter = 0, .smooth = false, .zr = -0.76, .zi = 0.65,
                   .scale = 1e-3, .maxIter = 2000});
  // Coarse sampling whose last blocks reach past the array.
  views.push_back({.type = "m", .eqnParameter = 0, .smooth = false, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .res = 3, .rows = 31, .cols = 46});
  views.push_back({.type = "f", .eqnParameter = 0, .smooth = true, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .res = 2, .rows = 31, .cols = 45});
  // Refresh modes: quick pan, raise of the limit, nothing to compute.
  views.push_back({.type = "b", .eqnParameter = 0, .smooth = false, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .refreshType = -1, .r1 = 4, .c1 = -3});
  views.push_back({.type = "m", .eqnParameter = 0, .smooth = true, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .refreshType = 2, .prevMaxIter = 40});
  views.push_back({.type = "p", .eqnParameter = 0, .smooth = false, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .refreshType = 1});
  // No step below a limit of 2; overflow to infinity and NaN.
  views.push_back({.type = "c", .eqnParameter = 0, .smooth = true, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .maxIter = 1});
  for (const char* type : {"m", "b", "r", "t"}) {
    views.push_back({.type = type, .eqnParameter = 3, .smooth = true, .zr = -1e200, .zi = 1e200,
                     .scale = 5e198, .rows = 9, .cols = 17});
  }
  // Type r with counts far past the phase cache, so lanes share its slots.
  views.push_back({.type = "r", .eqnParameter = 1, .smooth = true, .zr = -0.3, .zi = 0.2,
                   .scale = 0.02, .maxIter = 40000, .rows = 4, .cols = 9});
  // An image with fewer rows than the view: an index error, raised by the
  // write, or by the refresh rule reading the old value.
  views.push_back({.type = "m", .eqnParameter = 0, .smooth = false, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .refreshType = 2, .prevMaxIter = 40, .arrayRows = 20});
  views.push_back({.type = "m", .eqnParameter = 0, .smooth = false, .zr = -2.1, .zi = 1.3,
                   .scale = 0.06, .rows = 31, .cols = 45, .arrayRows = 20});

  for (const DirectView& v : views) {
    expectSameOnEveryPath([&] { return renderDirect(v); },
                          std::string(v.type) + " at " + std::to_string(v.zr) + " res " +
                              std::to_string(v.res) + " refresh " + std::to_string(v.refreshType) +
                              (v.smooth ? " smooth" : " plain"));
  }
  // The failing view fails, and on the same pixel on every path.
  EXPECT_EQ(ErrorKind::Index, renderDirect(views.back()).error);
}

// A reference orbit computed with the library's own scalar formulas, with
// glitch thresholds tolerance·|Z_n|²; it ends early if the value escapes.
struct Orbit {
  Array2D<double> xMP, yMP, glitchDetect;
  int32_t iteration;
};

template <class Formula>
Orbit orbitOf(double cr, double ci, double theta, int32_t length, double tolerance) {
  std::vector<double> xs, ys;
  forEachIterate<Formula>(cr, ci, formula::PlainOps{theta}, [&](double x, double y) {
    if (!(x * x + y * y <= 4)) return false;
    xs.push_back(x);
    ys.push_back(y);
    return static_cast<int32_t>(xs.size()) < length;
  });
  const auto n = static_cast<int32_t>(xs.size());
  Orbit orbit{Array2D<double>(1, 1, n, 1), Array2D<double>(1, 1, n, 1), Array2D<double>(1, 1, n, 1),
              n};
  for (int32_t i = 0; i < n; ++i) {
    orbit.xMP(i + 1, 1) = xs[i];
    orbit.yMP(i + 1, 1) = ys[i];
    orbit.glitchDetect(i + 1, 1) = tolerance * (xs[i] * xs[i] + ys[i] * ys[i]);
  }
  return orbit;
}

struct TypeReference {
  const char* type;
  double eqnParameter;
  double cr, ci;
  Orbit (*orbit)(double cr, double ci, double theta, int32_t length, double tolerance);
};

// References whose orbits stay bounded while about two thirds of the view
// around them escapes within a few hundred steps.
const TypeReference references[] = {
    {"m", 0, -1.3931, 0.0033, orbitOf<formula::TypeM>},
    {"b", 0, -1.5027, 0.0033, orbitOf<formula::TypeB>},
    {"f", 0, -0.0642, -1.0663, orbitOf<formula::TypeF>},
    {"c", 0, -1.2698, -0.3214, orbitOf<formula::TypeC>},
    {"p", 0, -0.0642, 0.8055, orbitOf<formula::TypeP>},
    {"r", 3, 0.0728, -0.5888, orbitOf<formula::TypeR>},
    {"t", 0, -0.7492, 0.6336, orbitOf<formula::TypeT>},
};

struct PerturbationView {
  const TypeReference* ref;
  bool smooth = false;
  bool series = false;
  int16_t orderOption = 4;
  double scale = 2e-3;
  int16_t res = 1;
  int32_t maxIter = 600;
  int16_t refreshType = 0;
  int32_t numPointsMP = 1;
  double divThreshold = 1e300;
  bool flagDebugGlitch = false;
  int32_t maxPastRef = 0;
  double tolerance = 1e-4;
  int32_t orbitLength = 3000;
  // Passed as iteration when not 0 (more than the orbit holds: an error).
  int32_t iteration = 0;
  // A NaN written into xMP (or yMP) at this step, when not 0.
  int32_t nanStep = 0;
  bool nanInY = false;
  // Glitch arrays with fewer columns than the view, when not 0.
  int16_t flagColumns = 0;
  // The previous pass's flags with fewer columns than the view, when not 0:
  // the row walk itself fails part-way along each row.
  int16_t prevFlagColumns = 0;
  bool omitPrevGlitchFlag = false;
};

constexpr int16_t kRows = 25, kCols = 41, kRRef = 13, kCRef = 21;

Outcome renderPerturbation(const PerturbationView& v) {
  const TypeReference& ref = *v.ref;
  const double theta = ref.eqnParameter != 0 ? 6.283185307179586 / ref.eqnParameter : 0;
  Orbit orbit = ref.orbit(ref.cr, ref.ci, theta, v.orbitLength, v.tolerance);
  if (v.nanStep != 0) (v.nanInY ? orbit.yMP : orbit.xMP)(v.nanStep, 1) = nan;
  const int32_t iteration = v.iteration != 0 ? v.iteration : orbit.iteration;

  Array2D<double> image = oldImage(kRows, kCols, 40);
  const int16_t flagColumns = v.flagColumns != 0 ? v.flagColumns : kCols + 1;
  Array2D<int32_t> flags(1, 1, kRows + 1, flagColumns);
  // Flags of an earlier pass, for correction passes: a scattered third.
  const int16_t prevColumns = v.prevFlagColumns != 0 ? v.prevFlagColumns : kCols + 1;
  Array2D<int32_t> previous(1, 1, kRows + 1, prevColumns);
  for (int r = 1; r <= kRows + 1; ++r) {
    for (int c = 1; c <= prevColumns; ++c) previous(r, c) = (r * 5 + c * 3) % 3 == 0;
  }
  flags(2, 2) = 1;
  const Array2D<double> incomingImage = image;
  const Array2D<int32_t> incomingFlags = flags;

  const int16_t rr1 = 2 - kRRef, rr2 = kRows + 1 - kRRef, cc1 = 2 - kCRef, cc2 = kCols + 1 - kCRef;
  const Array2D<int32_t>* prev = v.omitPrevGlitchFlag ? nullptr : &previous;
  Outcome out = capture([&](Outcome& o) {
    auto main = CreateMainClass();
    if (v.series) {
      main->zelvaniSeries(image, flags, o.flagGlitch, std::string(ref.type), ref.eqnParameter,
                          o.numSkip, v.orderOption, v.smooth, twoThreads, ref.cr, ref.ci, v.scale, v.res,
                          v.maxIter, v.refreshType, 40, 0, 0, kRows, rr1, rr2, cc1, cc2, kRRef,
                          kCRef, v.numPointsMP, 1e-6, orbit.xMP, orbit.yMP, orbit.glitchDetect,
                          v.divThreshold, v.flagDebugGlitch, iteration, v.maxPastRef, prev);
    } else {
      main->zelvaniPert(image, flags, o.flagGlitch, std::string(ref.type), ref.eqnParameter,
                        v.smooth, twoThreads, ref.cr, ref.ci, v.scale, v.res, v.maxIter, v.refreshType, 40,
                        0, 0, kRows, rr1, rr2, cc1, cc2, kRRef, kCRef, v.numPointsMP, orbit.xMP,
                        orbit.yMP, orbit.glitchDetect, v.divThreshold, v.flagDebugGlitch,
                        iteration, v.maxPastRef, prev);
    }
  });
  if (out.error) {
    EXPECT_EQ(bitsOf(incomingImage), bitsOf(image)) << "image touched by a failed call";
    EXPECT_EQ(valuesOf(incomingFlags), valuesOf(flags)) << "flags touched by a failed call";
  }
  out.image = bitsOf(image);
  out.flags = valuesOf(flags);
  return out;
}

std::string describe(const PerturbationView& v) {
  return std::string(v.series ? "series " : "perturbation ") + v.ref->type + " eqn " +
         std::to_string(v.ref->eqnParameter) + (v.smooth ? " smooth" : " plain") + " res " +
         std::to_string(v.res) + " pass " + std::to_string(v.numPointsMP) + " div " +
         std::to_string(v.divThreshold) + " maxPastRef " + std::to_string(v.maxPastRef);
}

TEST_F(EveryPathTest, PerturbationViews) {
  for (const TypeReference& ref : references) {
    for (bool smooth : {false, true}) {
      const PerturbationView views[] = {
          {.ref = &ref, .smooth = smooth},
          // Many glitches, some inheriting their left neighbour's value.
          {.ref = &ref, .smooth = smooth, .tolerance = 0.05},
          {.ref = &ref, .smooth = smooth, .flagDebugGlitch = true, .maxPastRef = 150,
           .tolerance = 0.05},
          // Early divergence: long direct continuations.
          {.ref = &ref, .smooth = smooth, .divThreshold = 1e-4, .maxPastRef = 550},
          // A short orbit: pixels that stay continue past its end.
          {.ref = &ref, .smooth = smooth, .maxIter = 900, .orbitLength = 120},
          // Coarse sampling on a correction pass.
          {.ref = &ref, .smooth = smooth, .res = 2, .numPointsMP = 2, .tolerance = 0.01},
          {.ref = &ref, .smooth = smooth, .refreshType = 2, .tolerance = 0.01},
      };
      for (const PerturbationView& v : views) {
        expectSameOnEveryPath([&] { return renderPerturbation(v); }, describe(v));
      }
    }
  }
}

TEST_F(EveryPathTest, SeriesViews) {
  for (const TypeReference& ref : references) {
    const std::string type = ref.type;
    if (type != "m" && type != "r" && type != "t") continue;
    for (int16_t order : {3, 5, 4}) {
      const PerturbationView views[] = {
          {.ref = &ref, .smooth = true, .series = true, .orderOption = order, .scale = 1e-6,
           .maxIter = 3000},
          {.ref = &ref, .series = true, .orderOption = order, .scale = 1e-4, .maxIter = 3000,
           .tolerance = 0.01},
          {.ref = &ref, .series = true, .orderOption = order, .numPointsMP = 3,
           .tolerance = 0.05},
      };
      for (const PerturbationView& v : views) {
        expectSameOnEveryPath([&] { return renderPerturbation(v); },
                              describe(v) + " order " + std::to_string(order));
      }
    }
  }
}

TEST_F(EveryPathTest, FailuresSurfaceAlikeAndTouchNothing) {
  struct Case {
    PerturbationView view;
    ErrorKind expected;
    const char* what;
  };
  std::vector<Case> cases;
  // The sign of a NaN in the types with absolute values, reached by some
  // pixels of a row after others have left.
  for (int i = 1; i <= 4; ++i) {
    cases.push_back({{.ref = &references[i], .nanStep = 40}, ErrorKind::Arithmetic, "NaN in xMP"});
    cases.push_back({{.ref = &references[i], .smooth = true, .nanStep = 25, .nanInY = true},
                     ErrorKind::Arithmetic, "NaN in yMP"});
  }
  // Every pixel flagged (maxPastRef 1) into a glitch array too narrow for
  // all but the first seven of a row, and a NaN that some pixels reach: the
  // first failing pixel in column order decides, whichever finished first.
  cases.push_back({{.ref = &references[1], .maxPastRef = 1, .tolerance = 1e-6, .nanStep = 20,
                    .flagColumns = 8},
                   ErrorKind::Index, "narrow glitch array, NaN further right"});
  cases.push_back({{.ref = &references[1], .maxPastRef = 1, .tolerance = 1e-6, .nanStep = 10,
                    .flagColumns = 8},
                   ErrorKind::Arithmetic, "NaN left of a narrow glitch array's end"});
  // More steps expected than the orbit holds.
  cases.push_back({{.ref = &references[0], .orbitLength = 200, .iteration = 260},
                   ErrorKind::Index, "orbit too short"});
  cases.push_back({{.ref = &references[6], .series = true, .orbitLength = 200, .iteration = 260},
                   ErrorKind::Index, "series orbit too short"});
  // A correction pass whose previous flags end part-way along the rows: the
  // walk fails there, after the pixels to its left were computed.
  cases.push_back({{.ref = &references[0], .numPointsMP = 2, .prevFlagColumns = 14},
                   ErrorKind::Index, "previous flags too narrow"});
  // A correction pass without the previous flags.
  cases.push_back({{.ref = &references[0], .numPointsMP = 2, .omitPrevGlitchFlag = true},
                   ErrorKind::Index, "no prevGlitchFlag"});

  for (const Case& c : cases) {
    ASSERT_EQ(c.expected, renderPerturbation(c.view).error) << c.what;
    expectSameOnEveryPath([&] { return renderPerturbation(c.view); }, c.what);
  }
}

}  // namespace
}  // namespace zelvani
