#include "render/mp_orbit.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "zelvani/escape.h"

namespace zelvani::app {

namespace {

constexpr int kGuardBits = 64;
// Extra bits for the rotating c-term of type r, which is carried as a running
// product and so gathers one rounding per step.
constexpr int kRotationGuardBits = 32;
constexpr int32_t kTickInterval = 1 << 12;

}  // namespace

mpfr_prec_t orbitPrecision(const Location& loc, const PixelSpacing& spacing) {
  MpReal re(256), im(256);
  mpfr_set_str(re, loc.re.c_str(), 10, MPFR_RNDN);
  mpfr_set_str(im, loc.im.c_str(), 10, MPFR_RNDN);
  const double size = std::abs(mpfr_get_d(re, MPFR_RNDN)) + std::abs(mpfr_get_d(im, MPFR_RNDN));
  const double bits = std::log2(std::max(1.0, size)) - spacing.log2();
  return std::max<mpfr_prec_t>(96, static_cast<mpfr_prec_t>(std::ceil(bits)) + kGuardBits);
}

PixelGrid::PixelGrid(const Location& loc, const PixelSpacing& spacing, mpfr_prec_t prec)
    : width_(loc.width), height_(loc.height), spacing_(spacing), prec_(prec), re_(prec), im_(prec) {
  mpfr_set_str(re_, loc.re.c_str(), 10, MPFR_RNDN);
  mpfr_set_str(im_, loc.im.c_str(), 10, MPFR_RNDN);
}

void PixelGrid::point(int row, int col, mpfr_ptr re, mpfr_ptr im) const {
  // (col − centre)·spacing has at most 53 + 15 significant bits, so it is
  // exact at any precision we use; scaling by a power of two is exact too.
  MpReal t(std::max<mpfr_prec_t>(prec_, 96));
  mpfr_set_d(t, spacing_.mantissa, MPFR_RNDN);
  mpfr_mul_2si(t, t, spacing_.exponent, MPFR_RNDN);
  mpfr_mul_si(t, t, col - centreCol(), MPFR_RNDN);
  mpfr_add(re, re_, t, MPFR_RNDN);
  mpfr_set_d(t, spacing_.mantissa, MPFR_RNDN);
  mpfr_mul_2si(t, t, spacing_.exponent, MPFR_RNDN);
  mpfr_mul_si(t, t, row - centreRow(), MPFR_RNDN);
  mpfr_sub(im, im_, t, MPFR_RNDN);
}

bool ReturnWatch::covers(double x, double y) {
  const double zSize = std::hypot(x, y);
  const double dSize = std::hypot(dx_, dy_);
  if (zSize == 0.0 ||
      std::log2(zSize) < std::log2(dSize) + static_cast<double>(scale_) + log2Radius_) {
    return true;
  }
  // dZ_{n+1}/dc = 2·Z_n·dZ_n/dc + 1; |Z_n| stays below the escape radius and
  // the kept parts below 1, so nothing overflows before rescaling.
  double px = 2.0 * (x * dx_ - y * dy_);
  double py = 2.0 * (x * dy_ + y * dx_);
  if (scale_ > -1000) {
    px = px + std::ldexp(1.0, static_cast<int>(std::max(-scale_, -2000L)));
  } else {
    px = 1.0;
    py = 0.0;
    scale_ = 0;
  }
  const double largest = std::max(std::fabs(px), std::fabs(py));
  if (largest == 0.0) {
    dx_ = dy_ = 0.0;
    scale_ = 0;
    return false;
  }
  int k = 0;
  std::frexp(largest, &k);
  dx_ = std::ldexp(px, -k);
  dy_ = std::ldexp(py, -k);
  scale_ += k;
  return false;
}

double escapeValue(const OrbitEnd& end, int32_t maxIter, bool smooth) {
  return zelvani::escapeValue(end.x, end.y, end.count, maxIter, smooth);
}

OrbitIterator::OrbitIterator(const Location& loc, mpfr_prec_t prec)
    : type_(zelvani::formulaTypeOf(loc.type).letter),
      theta_(zelvani::formulaTypeOf(loc.type).turnsC ? twoPi / loc.eqnParameter : 0.0),
      prec_(prec) {
  for (mpfr_ptr p : {x_, y_, nx_, ny_, xx_, yy_, xy_, r2_}) mpfr_init2(p, prec);
  for (mpfr_ptr p : {cwr_, cwi_, u1_, v1_, tr_, ti_}) mpfr_init2(p, prec + kRotationGuardBits);
  if (zelvani::formulaTypeOf(loc.type).turnsC) {
    mpfr_set_d(tr_, theta_, MPFR_RNDN);
    mpfr_sin_cos(v1_, u1_, tr_, MPFR_RNDN);
  }
}

OrbitIterator::~OrbitIterator() {
  for (mpfr_ptr p : {x_, y_, nx_, ny_, xx_, yy_, xy_, r2_, cwr_, cwi_, u1_, v1_, tr_, ti_})
    mpfr_clear(p);
}

OrbitEnd OrbitIterator::run(mpfr_srcptr cre, mpfr_srcptr cim, int32_t maxIter, double bailout,
                            std::vector<double>* xs, std::vector<double>* ys,
                            const std::function<void(int32_t)>& tick, ReturnWatch* watch) {
  if (watch != nullptr && type_ != 'm') throw std::logic_error("ReturnWatch follows type m only");
  // type_ is always a letter of the table.
  OrbitEnd end;
  const auto runIf = [&]<char Letter>() {
    if (type_ != Letter) return false;
    end = runType<Letter>(cre, cim, maxIter, bailout, xs, ys, tick, watch);
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (runIf.template operator()<kFormulaTypes[I].letter>() || ...);
  }(std::make_index_sequence<std::size(kFormulaTypes)>{});
  return end;
}

template <char T>
OrbitEnd OrbitIterator::runType(mpfr_srcptr cr, mpfr_srcptr ci, int32_t maxIter, double bailout,
                                std::vector<double>* xs, std::vector<double>* ys,
                                const std::function<void(int32_t)>& tick, ReturnWatch* watch) {
  constexpr auto R = MPFR_RNDN;
  const bool store = xs && ys;
  if (store) {
    xs->clear();
    ys->clear();
    const auto expected = static_cast<std::size_t>(std::min<int32_t>(maxIter, 1 << 20));
    xs->reserve(expected);
    ys->reserve(expected);
  }
  // Count 1: the first iterate from z = 0.
  int32_t n = 1;
  if constexpr (T == 'b') {
    mpfr_set(x_, cr, R);
    mpfr_neg(y_, ci, R);
  } else if constexpr (T == 't') {
    mpfr_neg(x_, cr, R);
    mpfr_neg(y_, ci, R);
  } else if constexpr (T == 'r') {
    mpfr_mul(tr_, cr, u1_, R);
    mpfr_mul(ti_, ci, v1_, R);
    mpfr_sub(cwr_, tr_, ti_, R);
    mpfr_mul(tr_, cr, v1_, R);
    mpfr_mul(ti_, ci, u1_, R);
    mpfr_add(cwi_, tr_, ti_, R);
    mpfr_set(x_, cwr_, R);
    mpfr_set(y_, cwi_, R);
  } else {
    mpfr_set(x_, cr, R);
    mpfr_set(y_, ci, R);
  }
  if (store) {
    xs->push_back(mpfr_get_d(x_, R));
    ys->push_back(mpfr_get_d(y_, R));
  }
  if (watch != nullptr && watch->covers(mpfr_get_d(x_, R), mpfr_get_d(y_, R)))
    return {n, mpfr_get_d(x_, R), mpfr_get_d(y_, R), true};
  for (;;) {
    mpfr_sqr(xx_, x_, R);
    mpfr_sqr(yy_, y_, R);
    mpfr_add(r2_, xx_, yy_, R);
    if (mpfr_cmp_d(r2_, bailout) >= 0 || n >= maxIter) break;
    mpfr_mul(xy_, x_, y_, R);
    mpfr_sub(nx_, xx_, yy_, R);
    mpfr_mul_2ui(ny_, xy_, 1, R);
    if constexpr (T == 'm') {
      mpfr_add(nx_, nx_, cr, R);
      mpfr_add(ny_, ny_, ci, R);
    } else if constexpr (T == 'b') {
      mpfr_add(nx_, nx_, cr, R);
      mpfr_abs(ny_, ny_, R);
      mpfr_sub(ny_, ny_, ci, R);
    } else if constexpr (T == 'f') {
      mpfr_abs(nx_, nx_, R);
      mpfr_add(nx_, nx_, cr, R);
      mpfr_abs(ny_, ny_, R);
      mpfr_add(ny_, ny_, ci, R);
    } else if constexpr (T == 'c') {
      mpfr_abs(nx_, nx_, R);
      mpfr_add(nx_, nx_, cr, R);
      mpfr_add(ny_, ny_, ci, R);
    } else if constexpr (T == 'p') {
      // 2·x·|y|: the sign of 2·x·y flips with y.
      mpfr_add(nx_, nx_, cr, R);
      if (mpfr_sgn(y_) < 0) mpfr_neg(ny_, ny_, R);
      mpfr_add(ny_, ny_, ci, R);
    } else if constexpr (T == 'r') {
      // c·e^(iθ(n+1)) = c·e^(iθn)·e^(iθ).
      mpfr_mul(tr_, cwr_, u1_, R);
      mpfr_mul(ti_, cwi_, v1_, R);
      mpfr_sub(tr_, tr_, ti_, R);
      mpfr_mul(ti_, cwr_, v1_, R);
      mpfr_mul(cwi_, cwi_, u1_, R);
      mpfr_add(cwi_, ti_, cwi_, R);
      mpfr_set(cwr_, tr_, R);
      mpfr_add(nx_, nx_, cwr_, R);
      mpfr_add(ny_, ny_, cwi_, R);
    } else if constexpr (T == 't') {
      // The iterate of count n + 1 takes −c when n + 1 is odd.
      if ((n + 1) % 2 == 1) {
        mpfr_sub(nx_, nx_, cr, R);
        mpfr_sub(ny_, ny_, ci, R);
      } else {
        mpfr_add(nx_, nx_, cr, R);
        mpfr_add(ny_, ny_, ci, R);
      }
    }
    mpfr_swap(x_, nx_);
    mpfr_swap(y_, ny_);
    ++n;
    if (store) {
      xs->push_back(mpfr_get_d(x_, R));
      ys->push_back(mpfr_get_d(y_, R));
    }
    if (tick && n % kTickInterval == 0) tick(n);
    if (watch != nullptr && watch->covers(mpfr_get_d(x_, R), mpfr_get_d(y_, R)))
      return {n, mpfr_get_d(x_, R), mpfr_get_d(y_, R), true};
  }
  return {n, mpfr_get_d(x_, R), mpfr_get_d(y_, R)};
}

}  // namespace zelvani::app
