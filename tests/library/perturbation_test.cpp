#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "delta_step.h"
#include "direct/formula_table.h"
#include "perturbation/rows.h"
#include "reference_orbit_fixture.h"
#include "test_host.h"
#include "zelvani/main_class.h"

namespace zelvani {
namespace {

using formula::PlainOps;

// Imaginary part of type b's delta step with a = 0, dy = 0, so that
// s = X·b and A = X·Y: it is 2·(abs(A + s) − abs(A)) by the rule's cases.
double typeBImaginaryStep(double X, double Y, double b) {
  double a = 0;
  testing::deltaStep<formula::TypeB>(X, Y, a, b, 0, 0, 1, PlainOps{});
  return b;
}

TEST(AbsoluteDifferenceTest, Cases) {
  struct Case {
    double X, Y, b, expected;
    const char* what;
  };
  const Case cases[] = {
      {1, 2, 0.5, 1, "same signs: abs(s)"},
      {1, 2, 0, 0, "s = 0, A != 0: abs(0)"},
      {1, 0, -0.5, 1, "A = 0, s != 0: abs(s)"},
      {0, 0, 0.5, 0, "both zero"},
      {1, 2, -0.5, -1, "opposite, reference dominates: -abs(s)"},
      {1, 0.5, -0.5, -1, "opposite, equal magnitudes: abs(0) - abs(A)"},
      {1, 0.25, -1, 1, "opposite, offset dominates: abs(A + s) - abs(A)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, typeBImaginaryStep(c.X, c.Y, c.b)) << c.what;

  // Type p at Y = 0: case 1 for any b != 0.
  double a = 0.25, b = -0.5;
  testing::deltaStep<formula::TypeP>(1, 0, a, b, 0, 0, 1, PlainOps{});
  EXPECT_EQ(2 * (1 * 0.5 + 0.25 * 0.5), b);
}

TEST(AbsoluteDifferenceTest, SignOfNaNIsAnArithmeticError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double a = 0.1, b = 0.1;
  EXPECT_THROW(testing::deltaStep<formula::TypeB>(nan, 1, a, b, 0, 0, 1, PlainOps{}), ArithmeticError);
  EXPECT_THROW(testing::deltaStep<formula::TypeF>(1, nan, a, b, 0, 0, 1, PlainOps{}), ArithmeticError);
  EXPECT_THROW(testing::deltaStep<formula::TypeC>(nan, 1, a, b, 0, 0, 1, PlainOps{}), ArithmeticError);
  EXPECT_THROW(testing::deltaStep<formula::TypeP>(1, nan, a, b, 0, 0, 1, PlainOps{}), ArithmeticError);
  // Types without absolute values carry NaN on.
  EXPECT_NO_THROW(testing::deltaStep<formula::TypeM>(nan, 1, a, b, 0, 0, 1, PlainOps{}));
  EXPECT_TRUE(std::isnan(a));
}

// A perturbation job over column offsets 1 … 7 right of the reference pixel
// (grid position (2, 1)), run through the row body.
struct OneRowPass {
  Array2D<double> image{1, 1, 1, 8};
  Array2D<int32_t> flags{1, 1, 2, 9};
  bool flagGlitch = true;
  testing::Orbit orbit;
  PerturbationJob job;

  OneRowPass(testing::Orbit o, int32_t maxPastRef, bool debug, double scale = 1e-3)
      : orbit(std::move(o)) {
    PertArgs args{image,     flags,     flagGlitch, 0,     false, -1,  0,         0,
                  scale,     1,         100,        0,     0,     0,   0,         8,
                  0,         0,         0,          7,     2,     1,   1,         orbit.xMP,
                  orbit.yMP, orbit.glitchDetect,    1e10,  debug, orbit.iteration, maxPastRef,
                  nullptr};
    setUpPerturbationJob<formula::TypeM>(job, args);
  }
  // Runs the row with the start delta of column offset j given by deltas[j - 1].
  std::vector<double> run(const std::vector<double>& deltas) {
    return runFrom([&](double dx, double) {
      return PixelStart{1, deltas[static_cast<size_t>(std::lround(dx / job.scaleTerm)) - 1], 0};
    });
  }
  template <class StartPixel>
  std::vector<double> runFrom(const StartPixel& startPixel) {
    perturbationRow<formula::TypeM, false>(job, 0, startPixel);
    std::vector<double> values;
    for (int c = 1; c <= 7; ++c) values.push_back(job.imageDataTemp(1, c));
    return values;
  }
};

TEST(PixelProcedureTest, GlitchedPixelsTakeTheLastValueWrittenInTheirRow) {
  // Z_n = 0 with threshold 1e-4: a tiny delta glitches at step 1, a delta
  // of 3 escapes at count 1, one of 1.5 at count 2.
  OneRowPass pass(testing::constantOrbit(10, 0, 0, 1e-4), 0, false);
  const std::vector<double> values = pass.run({1e-3, 3, 1e-3, 1.5, 1e-3, 1e-3, 3});
  EXPECT_EQ((std::vector<double>{0, 1, 1, 2, 2, 2, 1}), values);
  EXPECT_EQ(4, pass.job.cntFlagGlitch.load());
  const std::vector<int32_t> expectedFlags{1, 0, 1, 0, 1, 1, 0};
  for (int j = 1; j <= 7; ++j) EXPECT_EQ(expectedFlags[j - 1], pass.job.glitchFlagTemp(2, 1 + j));
  EXPECT_FALSE(pass.flagGlitch) << "the host's flag is set only by the copy-back";
}

TEST(PixelProcedureTest, EveryFlaggingCountsAndDebugShowsMaxIter) {
  // Glitched at step 1 and past maxPastRef: two flaggings, one flag.
  OneRowPass past(testing::constantOrbit(10, 0, 0, 1e-4), -1, false);
  past.run(std::vector<double>(7, 1e-3));
  EXPECT_EQ(14, past.job.cntFlagGlitch.load());
  for (int h = 2; h <= 8; ++h) EXPECT_EQ(1, past.job.glitchFlagTemp(2, h));

  // Not glitched, but the final count 100 exceeds maxPastRef 50.
  OneRowPass longLived(testing::constantOrbit(10, 0, 0, 0), 50, true);
  EXPECT_EQ(std::vector<double>(7, 100.0), longLived.run(std::vector<double>(7, 1e-3)));
  EXPECT_EQ(7, longLived.job.cntFlagGlitch.load());

  OneRowPass debug(testing::constantOrbit(10, 0, 0, 1e-4), 0, true);
  EXPECT_EQ((std::vector<double>{100, 1, 100, 2, 100, 100, 1}),
            debug.run({1e-3, 3, 1e-3, 1.5, 1e-3, 1e-3, 3}));
}

TEST(PixelProcedureTest, EveryExitGivesTheDirectCount) {
  // Reference c = 0 (Z_n = 0): a pixel's delta is its own orbit, so escape,
  // divergence and the end of the reference must all give the count of
  // direct iteration. Pixels c = 0.1 … 0.7 on the real axis.
  auto directCount = [](double c) {
    double z = c;
    int n = 1;
    while (z * z < 4 && n < 100) {
      z = z * z + c;
      ++n;
    }
    return static_cast<double>(n);
  };
  std::vector<double> expected;
  for (int j = 1; j <= 7; ++j) expected.push_back(directCount(j * 0.1));
  struct Exit {
    int32_t referenceLength;
    double divThreshold;
    const char* what;
  };
  for (const Exit& exit : {Exit{100, 1e10, "escape during the reference"},
                           Exit{100, 0.0, "divergence after step 1"},
                           Exit{3, 1e10, "end of a 3-step reference"}}) {
    OneRowPass pass(testing::constantOrbit(exit.referenceLength, 0, 0, 0), 0, false, 0.1);
    pass.job.divThreshold = exit.divThreshold;
    EXPECT_EQ(expected, pass.runFrom([](double dx, double dy) { return PixelStart{1, dx, dy}; }))
        << exit.what;
  }
}

// Escape counts of a view rendered directly and by perturbation around the
// view's centre agree for all but a few boundary pixels.
TEST(PerturbationTest, AgreesWithDirectIterationOnAShallowView) {
  testing::HostScope scope(8);
  // Around c = i, whose orbit is preperiodic and never escapes, at a spacing
  // where double iteration still resolves pixels and counts stay moderate.
  const long double cr = 0.0L, ci = 1.0L;
  const double scale = 1e-5;
  const int16_t rows = 64, cols = 96, rRef = 33, cRef = 49;
  const int32_t maxIter = 1000;
  testing::Orbit orbit = testing::typeMOrbit(cr, ci, maxIter);
  ASSERT_EQ(maxIter, orbit.iteration) << "the centre must not escape";

  Array2D<double> direct(1, 1, rows, cols);
  auto main = CreateMainClass();
  const double zr = static_cast<double>(cr - (cRef - 2) * static_cast<long double>(scale));
  const double zi = static_cast<double>(ci + (rRef - 2) * static_cast<long double>(scale));
  main->zelvaniDbl(direct, std::string("m"), 0, false, -1, zr, zi, scale, 1, maxIter, 0, 0, 0, 0,
                   0, rows, cols);

  Array2D<double> perturbed(1, 1, rows, cols);
  Array2D<int32_t> flags(1, 1, rows + 1, cols + 1);
  bool flagGlitch = false;
  main->zelvaniPert(perturbed, flags, flagGlitch, std::string("m"), 0, false, -1,
                    static_cast<double>(cr), static_cast<double>(ci), scale, 1, maxIter, 0, 0, 0, 0,
                    0, 2 - rRef, rows + 1 - rRef, 2 - cRef, cols + 1 - cRef, rRef, cRef, 1,
                    orbit.xMP, orbit.yMP, orbit.glitchDetect, 1e300, false, orbit.iteration, 0);
  int compared = 0, agreed = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      if (flags(r + 1, c + 1) != 0 || (r + 1 == rRef && c + 1 == cRef)) continue;
      ++compared;
      agreed += direct(r, c) == perturbed(r, c);
    }
  }
  EXPECT_GT(compared, rows * cols * 9 / 10);
  EXPECT_GE(agreed, compared * 0.999) << agreed << " of " << compared;
}

TEST(PerturbationTest, OrbitShorterThanAPixelReachesIsAnIndexError) {
  testing::HostScope scope(2);
  // iteration promises 40 steps, the arrays hold 20, pixels never escape.
  testing::Orbit orbit = testing::constantOrbit(20, 0, 0, 0);
  Array2D<double> image(1, 1, 2, 2);
  Array2D<int32_t> flags(1, 1, 3, 3);
  bool flagGlitch = true;
  EXPECT_THROW(CreateMainClass()->zelvaniPert(image, flags, flagGlitch, std::string("m"), 0, false,
                                              -1, 0, 0, 1e-6, 1, 100, 0, 0, 0, 0, 0, 0, 1, 0, 1,
                                              2, 2, 1, orbit.xMP, orbit.yMP, orbit.glitchDetect,
                                              1e10, false, 40, 0),
               IndexError);
  EXPECT_EQ(0.0, image(1, 2));
  EXPECT_FALSE(flagGlitch);
  // With iteration within the arrays the same pass succeeds.
  EXPECT_NO_THROW(CreateMainClass()->zelvaniPert(image, flags, flagGlitch, std::string("m"), 0,
                                                 false, -1, 0, 0, 1e-6, 1, 100, 0, 0, 0, 0, 0, 0,
                                                 1, 0, 1, 2, 2, 1, orbit.xMP, orbit.yMP,
                                                 orbit.glitchDetect, 1e10, false, 20, 0));
  EXPECT_EQ(100.0, image(1, 2));
}

}  // namespace
}  // namespace zelvani
