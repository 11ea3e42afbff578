#pragma once
// Direct iteration to escape and the escape value, shared by the direct
// engines and by the continuation of perturbed pixels.

#include <bit>
#include <cmath>
#include <cstdint>

#include "direct/formula_table.h"
#include "zelvani/escape.h"

namespace zelvani {

// Calls visit(x, y) with the iterates of counts 1, 2, … of c's orbit, in
// any number type (reference orbits in long double, for instance), for as
// long as visit returns true.
template <class Formula, class T, class Visit>
void forEachIterate(T cr, T ci, const formula::PlainOps& ops, Visit&& visit) {
  T x, y;
  Formula::start(cr, ci, ops, x, y);
  for (int64_t n = 1; visit(x, y); ++n) Formula::step(x, y, cr, ci, n + 1, ops);
}

// What a direct loop needs besides the pixel, and the steps it took (for
// tests and measurement).
struct DirectLoop {
  int32_t maxIter;
  // Stop a pixel whose state repeats: it can never escape.
  bool stopCycles;
  int64_t steps = 0;
};

// Brent's check for an exact cycle: z is saved at counts ever twice as far
// apart and every later z is compared with it bit for bit (signed zeros
// differ; a NaN stops at the next loop test before it could matter). The
// steps of a formula depend on the count only modulo CountPeriod, so a
// repeat at counts congruent modulo it repeats forever.
template <int CountPeriod>
class CycleWatch {
 public:
  CycleWatch(double x, double y, int64_t n)
      : savedX_(std::bit_cast<uint64_t>(x)),
        savedY_(std::bit_cast<uint64_t>(y)),
        savedN_(n),
        nextSave_(n + 1) {}

  // Whether z = (x, y) at count n repeats the saved state.
  bool repeats(double x, double y, int64_t n) {
    if (std::bit_cast<uint64_t>(x) == savedX_) [[unlikely]] {
      if (std::bit_cast<uint64_t>(y) == savedY_ && (n - savedN_) % CountPeriod == 0) return true;
    }
    if (n == nextSave_) [[unlikely]] {
      nextSave_ = n + 2 * (n - savedN_);
      savedX_ = std::bit_cast<uint64_t>(x);
      savedY_ = std::bit_cast<uint64_t>(y);
      savedN_ = n;
    }
    return false;
  }

 private:
  uint64_t savedX_, savedY_;
  int64_t savedN_, nextSave_;
};

// The loop without the check.
struct NoWatch {
  NoWatch(double, double, int64_t) {}
  static bool repeats(double, double, int64_t) { return false; }
};

namespace detail {

template <class Formula, bool Smooth, class Watch>
inline double iterateToEscape(double x, double y, int64_t& n, double cr, double ci,
                              DirectLoop& loop, const formula::PlainOps& ops) {
  constexpr double radius = escapeRadius<Smooth>;
  const int32_t maxIter = loop.maxIter;
  int64_t count = n;
  Watch watch(x, y, count);
  for (;;) {
    // Written so that a NaN magnitude stops the loop as well.
    if (!(x * x + y * y < radius)) break;
    if (count >= maxIter) break;
    Formula::step(x, y, cr, ci, count + 1, ops);
    count = count + 1;
    if (watch.repeats(x, y, count)) {
      loop.steps += count - n;
      n = maxIter;
      return escapeValue<Smooth>(x, y, n, maxIter);
    }
  }
  loop.steps += count - n;
  n = count;
  return escapeValue<Smooth>(x, y, n, maxIter);
}

}  // namespace detail

// Iterates z directly from count n until it escapes or reaches maxIter and
// returns the escape value; n is left at the final count. A pixel caught in
// a cycle stops at once with the count and value of reaching maxIter. c is
// the pixel's own plane point.
template <class Formula, bool Smooth>
inline double iterateToEscape(double x, double y, int64_t& n, double cr, double ci,
                              DirectLoop& loop, const formula::PlainOps& ops) {
  if constexpr (Formula::countPeriod > 0) {
    if (loop.stopCycles) {
      return detail::iterateToEscape<Formula, Smooth, CycleWatch<Formula::countPeriod>>(
          x, y, n, cr, ci, loop, ops);
    }
  }
  return detail::iterateToEscape<Formula, Smooth, NoWatch>(x, y, n, cr, ci, loop, ops);
}

}  // namespace zelvani
