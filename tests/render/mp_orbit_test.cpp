#include "render/mp_orbit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/location.h"
#include "render/progress.h"
#include "render/reference_orbits.h"
#include "zelvani/escape.h"
#include "zelvani/main_class.h"
#include "zelvani/platform.h"

namespace zelvani::app {
namespace {

Location shallow(const std::string& type, double eqnParameter = 0.0) {
  Location loc;
  loc.type = type;
  loc.eqnParameter = eqnParameter;
  return loc;
}

OrbitEnd mpOrbit(const Location& loc, double re, double im, int32_t maxIter, bool smooth,
                 std::vector<double>* xs = nullptr, std::vector<double>* ys = nullptr) {
  OrbitIterator it(loc, 160);
  MpReal cre(160), cim(160);
  mpfr_set_d(cre, re, MPFR_RNDN);
  mpfr_set_d(cim, im, MPFR_RNDN);
  return it.run(cre, cim, maxIter, escapeRadiusFor(smooth), xs, ys);
}

struct Known {
  const char* type;
  double re, im;
  int32_t maxIter;
  double plain, smooth;
};

// Escape values worked out by hand for points whose orbits leave quickly.
TEST(MpOrbitTest, KnownEscapeValues) {
  const Known cases[] = {
      {"m", 2.0, 0.0, 100, 1, 1.608},  {"m", -0.75, 0.1, 1000, 33, 33.425},
      {"m", 1.0, 1.0, 100, 2, 2.278},  {"b", -1.75, -0.03, 1000, 7, 7.11},
      {"t", 0.3, 0.5, 1000, 6, 6.686}, {"m", 0.0, 0.0, 50, 50, 50},
  };
  for (const Known& k : cases) {
    const Location loc = shallow(k.type);
    EXPECT_EQ(k.plain, escapeValue(mpOrbit(loc, k.re, k.im, k.maxIter, false), k.maxIter, false))
        << k.type << " " << k.re << " " << k.im;
    EXPECT_EQ(k.smooth, escapeValue(mpOrbit(loc, k.re, k.im, k.maxIter, true), k.maxIter, true))
        << k.type << " " << k.re << " " << k.im;
  }
}

// The MPFR orbit and the library's direct engine agree on every formula
// where double precision is ample: same counts, smooth values within their
// rounding.
class AgainstDirectEngine : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    platform::registerHostApplication(std::make_shared<ProgressDisplay>(false));
  }
};

TEST_P(AgainstDirectEngine, SameEscapeValues) {
  const std::string type = GetParam();
  const Location loc = shallow(type, type == "r" ? 5.0 : 0.0);
  auto lib = CreateMainClass();
  const double points[][2] = {{-0.75, 0.1}, {0.3, 0.5},    {-1.2, 0.25}, {0.26, 0.0015},
                              {-0.1, 0.9},  {-1.76, 0.03}, {0.4, -0.3},  {-0.5, 0.55}};
  int compared = 0;
  for (const auto& p : points) {
    for (bool smooth : {false, true}) {
      Array2D<double> image(1, 1, 1, 1);
      lib->zelvaniDbl(image, type, loc.eqnParameter, smooth, -1, p[0], p[1], 1e-3, 1, 300, 0, 0, 0,
                      0, 0, 1, 1);
      const double mp = escapeValue(mpOrbit(loc, p[0], p[1], 300, smooth), 300, smooth);
      // Points that stay long near the boundary may part ways in double.
      if (mp > 60 && mp < 300) continue;
      ++compared;
      if (smooth)
        EXPECT_NEAR(image(1, 1), mp, 2e-3) << type << " at " << p[0] << ", " << p[1];
      else
        EXPECT_EQ(image(1, 1), mp) << type << " at " << p[0] << ", " << p[1];
    }
  }
  EXPECT_GE(compared, 8);
}

INSTANTIATE_TEST_SUITE_P(Types, AgainstDirectEngine,
                         ::testing::Values("m", "b", "c", "f", "p", "r", "t"));

// Stored reference values are the iterates of count 1, 2, ...; for type r
// with one step per turn they are those of type m, with two those of type t.
TEST(MpOrbitTest, RotatingTypeMatchesItsSpecialCases) {
  std::vector<double> rx, ry, mx, my, tx, ty;
  mpOrbit(shallow("r", 1.0), -0.12, 0.74, 40, false, &rx, &ry);
  mpOrbit(shallow("m"), -0.12, 0.74, 40, false, &mx, &my);
  ASSERT_EQ(mx.size(), rx.size());
  for (std::size_t n = 0; n < mx.size(); ++n) {
    EXPECT_NEAR(mx[n], rx[n], 1e-12) << n;
    EXPECT_NEAR(my[n], ry[n], 1e-12) << n;
  }
  mpOrbit(shallow("r", 2.0), 0.2, 0.3, 40, false, &rx, &ry);
  mpOrbit(shallow("t"), 0.2, 0.3, 40, false, &tx, &ty);
  ASSERT_EQ(tx.size(), rx.size());
  for (std::size_t n = 0; n < tx.size(); ++n) {
    EXPECT_NEAR(tx[n], rx[n], 1e-12) << n;
    EXPECT_NEAR(ty[n], ry[n], 1e-12) << n;
  }
  // Count 1 of type t is −c, of type b the conjugate of c.
  EXPECT_EQ(-0.2, tx[0]);
  EXPECT_EQ(-0.3, ty[0]);
  std::vector<double> bx, by;
  mpOrbit(shallow("b"), 0.2, 0.3, 40, false, &bx, &by);
  EXPECT_EQ(0.2, bx[0]);
  EXPECT_EQ(-0.3, by[0]);
}

TEST(MpOrbitTest, OrbitStopsAtTheLimitOrAtEscape) {
  std::vector<double> xs, ys;
  const OrbitEnd inside = mpOrbit(shallow("m"), -0.1, 0.1, 500, true, &xs, &ys);
  EXPECT_EQ(500, inside.count);
  EXPECT_EQ(500u, xs.size());
  const OrbitEnd out = mpOrbit(shallow("m"), 0.5, 0.5, 500, false, &xs, &ys);
  EXPECT_EQ(static_cast<std::size_t>(out.count), xs.size());
  EXPECT_GE(xs.back() * xs.back() + ys.back() * ys.back(), escapeRadius<false>);
  EXPECT_LT(xs[xs.size() - 2] * xs[xs.size() - 2] + ys[ys.size() - 2] * ys[ys.size() - 2],
            escapeRadius<false>);
}

// The orbit of a deep view's centre stops where the view comes back over 0:
// beside a minibrot, at its period, where the centre's value is far smaller
// than the view; beyond the range of doubles too. A view wide enough to hold
// the whole set comes back at once; a lone point's own disc never does.
TEST(ReturnWatchTest, CentreOrbitStopsWhereTheViewComesBack) {
  const std::pair<const char*, int32_t> examples[] = {{"minibrot-1e14", 98},
                                                      {"minibrot-1e50", 191},
                                                      {"minibrot-1e227", 909},
                                                      {"minibrot-1e1000", 4086}};
  ProgressDisplay quiet(false);
  for (const auto& [name, period] : examples) {
    const Location loc = loadLocation(name);
    const PixelSpacing spacing = pixelSpacing(loc);
    const PixelGrid grid(loc, spacing, orbitPrecision(loc, spacing));
    const ReferenceOrbits orbits(loc, grid, 2);
    const Pixel centre{grid.centreRow(), grid.centreCol()};
    const Reference cut = orbits.longest({centre}, quiet, true);
    EXPECT_TRUE(cut.end.returned) << name;
    EXPECT_EQ(period, cut.end.count) << name;
    EXPECT_EQ(static_cast<std::size_t>(period), cut.xs.size()) << name;
    if (period < 1000) {
      const Reference whole = orbits.longest({centre}, quiet, false);
      EXPECT_FALSE(whole.end.returned) << name;
      EXPECT_EQ(loc.maxIter, whole.end.count) << name;
      for (int32_t i = 0; i < period; ++i) {
        ASSERT_EQ(whole.xs[static_cast<std::size_t>(i)], cut.xs[static_cast<std::size_t>(i)])
            << name;
      }
      // An orbit computed whole (shared by a movie's frames) is cut alike.
      Reference later = whole;
      orbits.cutAtReturn(later);
      EXPECT_TRUE(later.end.returned) << name;
      EXPECT_EQ(period, later.end.count) << name;
      EXPECT_EQ(cut.xs, later.xs) << name;
      EXPECT_EQ(cut.end.x, later.end.x) << name;
    }
  }
  // |Z_1| = |c| < |dZ_1/dc|·radius when the view reaches beyond 0.
  ReturnWatch wide(std::log2(3.0));
  EXPECT_TRUE(wide.covers(-0.75, 0.1));
  // A point on its own (a radius far below any |Z_n|) never comes back.
  std::vector<double> xs, ys;
  ReturnWatch lone(-200.0);
  OrbitIterator it(shallow("m"), 160);
  MpReal cre(160), cim(160);
  mpfr_set_d(cre, -0.1, MPFR_RNDN);
  mpfr_set_d(cim, 0.1, MPFR_RNDN);
  const OrbitEnd end = it.run(cre, cim, 500, escapeRadiusFor(false), &xs, &ys, {}, &lone);
  EXPECT_FALSE(end.returned);
  EXPECT_EQ(500, end.count);
}

TEST(PixelGridTest, PixelsAreExactOffsetsFromTheCentre) {
  Location loc;
  loc.re = "-0.1010963638456221610257854457386225654638054428264612345";
  loc.im = "0.9562865108091415007710960577299774358098333365102345678";
  loc.spacing = "1e-50";
  loc.zoom.clear();
  loc.width = 101;
  loc.height = 80;
  const PixelSpacing s = pixelSpacing(loc);
  ASSERT_FALSE(s.extended());
  const mpfr_prec_t prec = orbitPrecision(loc, s);
  EXPECT_GE(prec, 166 + 60);
  PixelGrid grid(loc, s, prec);
  MpReal re(prec), im(prec), cre(prec), cim(prec), d(prec);
  mpfr_set_str(cre, loc.re.c_str(), 10, MPFR_RNDN);
  mpfr_set_str(cim, loc.im.c_str(), 10, MPFR_RNDN);
  grid.point(40, 50, re, im);
  EXPECT_EQ(0, mpfr_cmp(re, cre));
  EXPECT_EQ(0, mpfr_cmp(im, cim));
  // Three columns right and seven rows down.
  grid.point(47, 53, re, im);
  mpfr_sub(d, re, cre, MPFR_RNDN);
  EXPECT_EQ(3 * s.mantissa, mpfr_get_d(d, MPFR_RNDN));
  mpfr_sub(d, im, cim, MPFR_RNDN);
  EXPECT_EQ(-7 * s.mantissa, mpfr_get_d(d, MPFR_RNDN));
}

// Beyond doubles the offsets stay exact multiples of mantissa · 2^exponent,
// checked in MPFR against the grid's own centre.
TEST(PixelGridTest, PixelsAreExactOffsetsAtExtendedSpacings) {
  struct Case {
    const char* spacing;
    const char* zoom;
  };
  for (const Case& c : {Case{"1e-320", nullptr}, Case{nullptr, "1e400"}, Case{"3.7e-1000", nullptr},
                        Case{nullptr, "2.5e20000"}}) {
    SCOPED_TRACE(c.spacing ? c.spacing : c.zoom);
    Location loc;
    loc.re = "-0.1010963638456221610257854457386225654638054428264612345";
    loc.im = "0.9562865108091415007710960577299774358098333365102345678";
    if (c.spacing) {
      loc.spacing = c.spacing;
      loc.zoom.clear();
    } else {
      loc.zoom = c.zoom;
    }
    loc.width = 101;
    loc.height = 80;
    const PixelSpacing s = pixelSpacing(loc);
    ASSERT_TRUE(s.extended());
    const mpfr_prec_t prec = orbitPrecision(loc, s);
    PixelGrid grid(loc, s, prec);
    MpReal cre(prec), cim(prec), re(prec), im(prec), d(prec), want(128);
    grid.point(40, 50, cre, cim);
    const struct { int row, col; } pixels[] = {{47, 53}, {0, 0}, {79, 100}, {40, 51}};
    for (const auto& p : pixels) {
      grid.point(p.row, p.col, re, im);
      // Both points carry prec bits and lie close together: the difference
      // is exact.
      mpfr_sub(d, re, cre, MPFR_RNDN);
      mpfr_set_d(want, s.mantissa, MPFR_RNDN);
      mpfr_mul_2si(want, want, s.exponent, MPFR_RNDN);
      mpfr_mul_si(want, want, p.col - 50, MPFR_RNDN);
      EXPECT_EQ(0, mpfr_cmp(d, want)) << p.row << ", " << p.col;
      mpfr_sub(d, im, cim, MPFR_RNDN);
      mpfr_set_d(want, s.mantissa, MPFR_RNDN);
      mpfr_mul_2si(want, want, s.exponent, MPFR_RNDN);
      mpfr_mul_si(want, want, 40 - p.row, MPFR_RNDN);
      EXPECT_EQ(0, mpfr_cmp(d, want)) << p.row << ", " << p.col;
    }
  }
}

TEST(PixelGridTest, PrecisionGrowsWithDepth) {
  Location loc;
  const mpfr_prec_t shallowBits = orbitPrecision(loc, {1e-5, 0});
  const mpfr_prec_t deepBits = orbitPrecision(loc, {1e-100, 0});
  EXPECT_GE(deepBits - shallowBits, 290);
  EXPECT_GE(orbitPrecision(loc, {1e-300, 0}), 997);
  // The extended form of a spacing asks for the bits its plain form does,
  // and far below doubles the bits follow the depth: log2(1 / spacing) + 64.
  int e = 0;
  const double m = std::frexp(1e-300, &e);
  EXPECT_EQ(orbitPrecision(loc, {1e-300, 0}), orbitPrecision(loc, {m, e}));
  for (int digits : {400, 1000, 30000}) {
    loc.spacing = "1e-" + std::to_string(digits);
    loc.zoom.clear();
    EXPECT_NEAR(digits * std::log2(10.0) + 64, orbitPrecision(loc, pixelSpacing(loc)), 1.0)
        << digits;
  }
}

}  // namespace
}  // namespace zelvani::app
