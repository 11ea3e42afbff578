#pragma once
// Orbits in MPFR: the reference orbits that perturbation passes need, the
// escape values of single pixels at full precision (reference pixels,
// verification), and the exact plane point of every pixel of a location.

#include <mpfr.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/location.h"

namespace zelvani::app {

// An mpfr_t that frees itself.
class MpReal {
 public:
  explicit MpReal(mpfr_prec_t prec) { mpfr_init2(v_, prec); }
  ~MpReal() { mpfr_clear(v_); }
  MpReal(const MpReal&) = delete;
  MpReal& operator=(const MpReal&) = delete;
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  operator mpfr_ptr() { return v_; }
  operator mpfr_srcptr() const { return v_; }

 private:
  mpfr_t v_;
};

// Bits that keep a reference orbit accurate to the last bit of a double at
// this depth: the pixel spacing relative to the centre's size, plus guard bits.
mpfr_prec_t orbitPrecision(const Location& loc, const PixelSpacing& spacing);

// A pixel of a location, counted from 0 at the top left.
struct Pixel {
  int row;
  int col;
};

// The exact plane points of a location's pixels. Pixel (row, col), counted
// from 0 at the top left, lies at centre + (col - width/2)·spacing
// − i·(row − height/2)·spacing, with spacing the value every pass uses, so the
// centre is pixel (height/2, width/2) and all other points are exact offsets
// from it.
class PixelGrid {
 public:
  PixelGrid(const Location& loc, const PixelSpacing& spacing, mpfr_prec_t prec);
  void point(int row, int col, mpfr_ptr re, mpfr_ptr im) const;
  int centreRow() const { return height_ / 2; }
  int centreCol() const { return width_ / 2; }
  mpfr_prec_t precision() const { return prec_; }
  const PixelSpacing& spacing() const { return spacing_; }

 private:
  int width_, height_;
  PixelSpacing spacing_;
  mpfr_prec_t prec_;
  MpReal re_, im_;
};

// Where an orbit ended: its count and final iterate, rounded to doubles.
struct OrbitEnd {
  int32_t count = 0;
  double x = 0.0;
  double y = 0.0;
  // Stopped early where a ReturnWatch saw the orbit come back to 0.
  bool returned = false;
};

// Watches the orbit of a view's reference (type m) for the first count n at
// which the disc of the view's pixel offsets, carried along to first order
// (δz_n ≈ dZ_n/dc · δc), covers 0: |Z_n| < |dZ_n/dc| · radius. There every
// pixel's value is no larger than its offset from the reference, so a pixel
// may restart from the orbit's beginning with its value as the new offset
// and lose nothing; the orbit need go no further. Near a minibrot that count
// is its period, a small part of a deep view's iteration limit. It reads the
// orbit as the engines do, in doubles, so an orbit computed once gives the
// same count as one computed for the view alone.
class ReturnWatch {
 public:
  // radius = 2^log2Radius, the largest pixel offset of the view.
  explicit ReturnWatch(double log2Radius) : log2Radius_(log2Radius) {}

  // Takes Z_n, n = 1, 2, … in turn; true when the disc covers 0 at n.
  bool covers(double x, double y);

 private:
  double log2Radius_;
  // dZ_n/dc = (dx + i·dy) · 2^scale, kept with a separate exponent: it grows
  // past the range of doubles in deep views.
  double dx_ = 1.0, dy_ = 0.0;
  long scale_ = 0;
};

// The escape value the library writes for a pixel that ended at count n with
// final iterate (x, y): the count, or the smooth value rounded to 3 decimals.
double escapeValue(const OrbitEnd& end, int32_t maxIter, bool smooth);

// Iterates one formula in MPFR at a fixed precision. Not thread-safe; make one
// per thread.
class OrbitIterator {
 public:
  OrbitIterator(const Location& loc, mpfr_prec_t prec);
  ~OrbitIterator();
  OrbitIterator(const OrbitIterator&) = delete;
  OrbitIterator& operator=(const OrbitIterator&) = delete;

  // Iterates c from count 1 until |z|^2 >= bailout or the count reaches
  // maxIter, exactly as direct iteration counts. When xs and ys are given they
  // receive Z_1 ... Z_count as doubles (element n − 1 holds Z_n). `tick`, if
  // set, is called now and then with the current count. A `watch` (type m
  // only) stops the orbit at the first count where it sees a return.
  OrbitEnd run(mpfr_srcptr cre, mpfr_srcptr cim, int32_t maxIter, double bailout,
               std::vector<double>* xs = nullptr, std::vector<double>* ys = nullptr,
               const std::function<void(int32_t)>& tick = {}, ReturnWatch* watch = nullptr);

 private:
  template <char T>
  OrbitEnd runType(mpfr_srcptr cre, mpfr_srcptr cim, int32_t maxIter, double bailout,
                   std::vector<double>* xs, std::vector<double>* ys,
                   const std::function<void(int32_t)>& tick, ReturnWatch* watch);

  char type_;
  double theta_;
  mpfr_prec_t prec_;
  mpfr_t x_, y_, nx_, ny_, xx_, yy_, xy_, r2_;
  // Type r: c·e^(iθn) carried from count to count, and e^(iθ), with guard bits.
  mpfr_t cwr_, cwi_, u1_, v1_, tr_, ti_;
};

}  // namespace zelvani::app
