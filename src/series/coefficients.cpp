#include "series/coefficients.h"

#include <algorithm>
#include <cmath>

namespace zelvani {
namespace {

using namespace formula;

// The Cauchy product that feeds a coefficient: an optional square and the
// products of distinct pairs, each pair counted twice.
struct ProductRule {
  int square;  // -1 when there is none
  int pairCount;
  std::array<std::array<int, 2>, 5> pairs;
};

constexpr int none = -1;
constexpr std::array<ProductRule, coefficientCount> productRules{{
    {none, 0, {}},                                                          // A1
    {none, 0, {}},                                                          // A2
    {A1, 0, {}},                                                            // B1
    {A2, 0, {}},                                                            // B2
    {none, 1, {{{A1, A2}}}},                                                // B3
    {none, 1, {{{A1, B1}}}},                                                // C1
    {none, 1, {{{A2, B2}}}},                                                // C2
    {none, 2, {{{A1, B3}, {A2, B1}}}},                                      // C3
    {none, 2, {{{A1, B2}, {A2, B3}}}},                                      // C4
    {B1, 1, {{{A1, C1}}}},                                                  // D1
    {B2, 1, {{{A2, C2}}}},                                                  // D2
    {none, 3, {{{A1, C3}, {A2, C1}, {B1, B3}}}},                            // D3
    {none, 3, {{{A1, C2}, {A2, C4}, {B2, B3}}}},                            // D4
    {B3, 3, {{{A1, C4}, {A2, C3}, {B1, B2}}}},                              // D5
    {none, 2, {{{A1, D1}, {B1, C1}}}},                                      // E1
    {none, 2, {{{A2, D2}, {B2, C2}}}},                                      // E2
    {none, 4, {{{A1, D3}, {A2, D1}, {B1, C3}, {B3, C1}}}},                  // E3
    {none, 4, {{{A1, D2}, {A2, D4}, {B2, C4}, {B3, C2}}}},                  // E4
    {none, 5, {{{A1, D5}, {A2, D3}, {B1, C4}, {B2, C1}, {B3, C3}}}},        // E5
    {none, 5, {{{A1, D4}, {A2, D5}, {B1, C2}, {B2, C3}, {B3, C4}}}},        // E6
}};

// Sums terms left to right, starting from the first term itself.
class RunningSum {
 public:
  void add(double term) {
    sum_ = started_ ? sum_ + term : term;
    started_ = true;
  }
  void subtract(double term) { sum_ = sum_ - term; }
  double value() const { return sum_; }

 private:
  double sum_ = 0;
  bool started_ = false;
};

// How c enters the first coefficients: the starting values at index 1 and
// the δc term of the order-1 coefficients at index i > 1.
template <class Formula>
struct SeriesCTerm;

template <>
struct SeriesCTerm<TypeM> {
  static void start(SeriesTerms& k, double X, double Y, const PlainOps&) {
    k.re[A1] = 2 * X + 1;
    k.re[A2] = -2 * Y;
    k.re[B1] = 1;
    k.re[B2] = -1;
    k.im[B3] = 2;
  }
  static void add(SeriesTerms& k, int64_t, const PlainOps&) {
    k.re[A1] = k.re[A1] + 1;
    k.im[A2] = k.im[A2] + 1;
  }
};

template <>
struct SeriesCTerm<TypeT> {
  static void start(SeriesTerms& k, double X, double Y, const PlainOps&) {
    k.re[A1] = -2 * X + 1;
    k.re[A2] = 2 * Y;
    k.re[B1] = 1;
    k.re[B2] = -1;
    k.im[B3] = 2;
  }
  // The term at index i belongs to count i + 1: −1 when that count is odd.
  static void add(SeriesTerms& k, int64_t i, const PlainOps&) {
    const double w = (i + 1) % 2 == 1 ? -1.0 : 1.0;
    k.re[A1] = k.re[A1] + w;
    k.im[A2] = k.im[A2] + w;
  }
};

template <>
struct SeriesCTerm<TypeR> {
  static void start(SeriesTerms& k, double X, double Y, const PlainOps& ops) {
    double u1, v1, u2, v2;
    ops.phase(1, u1, v1);
    ops.phase(2, u2, v2);
    k.re[A1] = 2 * (u1 * X - v1 * Y) + u2;
    k.re[A2] = -2 * (v1 * X + u1 * Y) - v2;
    k.re[B1] = u1 * u1 - v1 * v1;
    k.im[B1] = 2 * u1 * v1;
    k.re[B2] = -k.re[B1];
    k.im[B2] = -k.im[B1];
    k.re[B3] = -4 * u1 * v1;
    k.im[B3] = 2 * k.re[B1];
  }
  // The term at index i is c rotated by theta·(i + 1).
  static void add(SeriesTerms& k, int64_t i, const PlainOps& ops) {
    double u, v;
    ops.phase(i + 1, u, v);
    k.re[A1] = k.re[A1] + u;
    k.im[A1] = k.im[A1] + v;
    k.re[A2] = k.re[A2] - v;
    k.im[A2] = k.im[A2] + u;
  }
};

// K[i] = 2·Z·K[i − 1] + Q_K for coefficients [first, last), all from
// `prev`, the index before. Terms carrying the factor 2 are summed inside one
// 2·(…): the pair products in table order, then K·Z; a square's real part
// stands before it and its imaginary part opens the group.
void stepCoefficients(const SeriesTerms& prev, SeriesTerms& k, int first, int last, double X,
                      double Y) {
  for (int c = first; c < last; ++c) {
    const ProductRule& rule = productRules[c];
    RunningSum groupRe;
    RunningSum groupIm;
    if (rule.square != none) groupIm.add(prev.re[rule.square] * prev.im[rule.square]);
    for (int p = 0; p < rule.pairCount; ++p) {
      const double Pr = prev.re[rule.pairs[p][0]];
      const double Pi = prev.im[rule.pairs[p][0]];
      const double Rr = prev.re[rule.pairs[p][1]];
      const double Ri = prev.im[rule.pairs[p][1]];
      groupRe.add(Pr * Rr);
      groupRe.subtract(Pi * Ri);
      groupIm.add(Pi * Rr);
      groupIm.add(Pr * Ri);
    }
    const double Kr = prev.re[c];
    const double Ki = prev.im[c];
    groupRe.add(Kr * X);
    groupRe.subtract(Ki * Y);
    groupIm.add(Ki * X);
    groupIm.add(Kr * Y);
    double re = 2 * groupRe.value();
    if (rule.square != none) {
      const double Sr = prev.re[rule.square];
      const double Si = prev.im[rule.square];
      re = (Sr * Sr - Si * Si) + re;
    }
    k.re[c] = re;
    k.im[c] = 2 * groupIm.value();
  }
}

bool anyInfinite(const SeriesTerms& k, int first, int last) {
  for (int c = first; c < last; ++c) {
    if (std::isinf(k.re[c]) || std::isinf(k.im[c])) return true;
  }
  return false;
}

}  // namespace

template <class Formula>
CoefficientWalk<Formula>::CoefficientWalk(SeriesOrder order, const ReferenceOrbit& reference,
                                          int32_t iteration, const PlainOps& ops)
    : order_(order),
      reference_(reference),
      iteration_(iteration),
      ops_(ops),
      order5Active_(order != SeriesOrder::Three) {
  if (reference.orbitEnd() < 1) reference.throwUnreadable(1);
  SeriesTerms& k = slot(1);
  SeriesCTerm<Formula>::start(k, reference[1].X, reference[1].Y, ops);
  k.im[A1] = -k.re[A2];
  k.im[A2] = k.re[A1];
  limits_.lastValid3 = iteration - 1;
  limits_.lastValid5 = iteration - 1;
}

template <class Formula>
bool CoefficientWalk<Formula>::advance() {
  const int64_t i = index_ + 1;
  if (ended_ || i > iteration_ - 1) return false;
  if (i > reference_.orbitEnd()) reference_.throwUnreadable(i);
  const double X = reference_[i].X;
  const double Y = reference_[i].Y;
  const SeriesTerms& prev = slot(i - 1);
  SeriesTerms& k = slot(i);
  if (order_ != SeriesOrder::Either) {
    // One order: every value of the step is computed, then tested.
    const int count = order_ == SeriesOrder::Three ? coefficientsOfOrder(3) : coefficientCount;
    stepCoefficients(prev, k, 0, count, X, Y);
    SeriesCTerm<Formula>::add(k, i, ops_);
    if (anyInfinite(k, 0, count)) {
      limits_.overflowStep = i;
      limits_.lastValid3 = limits_.lastValid5 = i - 1;
      ended_ = true;
      return false;
    }
    index_ = i;
    return true;
  }
  // Both orders: degrees 1 to 3 first; degrees 4 and 5 only while they stay
  // finite, after which the order-3 coefficients go on alone.
  const int lowTier = coefficientsOfOrder(3);
  stepCoefficients(prev, k, 0, lowTier, X, Y);
  SeriesCTerm<Formula>::add(k, i, ops_);
  if (anyInfinite(k, 0, lowTier)) {
    if (limits_.overflowStep == 0) limits_.overflowStep = i;
    limits_.lastValid3 = i - 1;
    if (order5Active_) limits_.lastValid5 = i - 1;
    ended_ = true;
    return false;
  }
  if (order5Active_) {
    stepCoefficients(prev, k, lowTier, coefficientCount, X, Y);
    if (anyInfinite(k, lowTier, coefficientCount)) {
      limits_.overflowStep = i;
      limits_.lastValid5 = i - 1;
      order5Active_ = false;
    }
  } else {
    // Past their overflow the degree-4 and -5 coefficients are never read.
    for (int c = lowTier; c < coefficientCount; ++c) k.re[c] = k.im[c] = 0;
  }
  index_ = i;
  return true;
}

template <class Formula>
CoefficientLimits coefficientLimits(SeriesOrder order, const ReferenceOrbit& reference,
                                    int32_t iteration, const PlainOps& ops) {
  CoefficientWalk<Formula> walk(order, reference, iteration, ops);
  while (walk.advance()) {
  }
  return walk.limits();
}

template class CoefficientWalk<TypeM>;
template class CoefficientWalk<TypeR>;
template class CoefficientWalk<TypeT>;
template CoefficientLimits coefficientLimits<TypeM>(SeriesOrder, const ReferenceOrbit&, int32_t,
                                                    const PlainOps&);
template CoefficientLimits coefficientLimits<TypeR>(SeriesOrder, const ReferenceOrbit&, int32_t,
                                                    const PlainOps&);
template CoefficientLimits coefficientLimits<TypeT>(SeriesOrder, const ReferenceOrbit&, int32_t,
                                                    const PlainOps&);

}  // namespace zelvani
