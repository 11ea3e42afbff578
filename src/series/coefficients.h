#pragma once
// The bivariate series S_k(dx, dy) = Σ K[k]·dx^a·dy^b that approximates a
// pixel's offset from the reference at count k + 1, with complex
// coefficients of degree 1 to 5 built along the reference orbit.

#include <array>
#include <cstdint>

#include "direct/formula_table.h"
#include "perturbation/reference_orbit.h"

namespace zelvani {

// Coefficients in table order: pure powers of each degree first, then the
// mixed terms.
enum Coefficient : int {
  A1, A2,
  B1, B2, B3,
  C1, C2, C3, C4,
  D1, D2, D3, D4, D5,
  E1, E2, E3, E4, E5, E6,
  coefficientCount
};

// Powers of dx and dy of each coefficient's monomial.
struct Monomial {
  int dxPower;
  int dyPower;
};
inline constexpr std::array<Monomial, coefficientCount> monomials{{
    {1, 0}, {0, 1},
    {2, 0}, {0, 2}, {1, 1},
    {3, 0}, {0, 3}, {2, 1}, {1, 2},
    {4, 0}, {0, 4}, {3, 1}, {1, 3}, {2, 2},
    {5, 0}, {0, 5}, {4, 1}, {1, 4}, {3, 2}, {2, 3},
}};

// Coefficients an order uses: the first 9 for order 3, all 20 for order 5.
constexpr int coefficientsOfOrder(int order) { return order == 3 ? C4 + 1 : coefficientCount; }

// Which orders a pass builds: one fixed order, or both with the choice made
// per pass.
enum class SeriesOrder { Three, Five, Either };

// Real and imaginary parts of every coefficient at one index of the orbit.
struct SeriesTerms {
  std::array<double, coefficientCount> re{};
  std::array<double, coefficientCount> im{};
};

// How far the coefficients can be used. overflowStep is the first step that
// produced an infinity (0 when none did); the fixed orders stop there.
// lastValid3 and lastValid5 bound the order-3 and order-5 coefficients.
struct CoefficientLimits {
  int64_t overflowStep = 0;
  int64_t lastValid3 = 0;
  int64_t lastValid5 = 0;
};

// The coefficients along the reference orbit of a formula whose c enters
// with a count-dependent factor (types m, r and t), one index at a time.
// Each index follows from the one before alone and every reader goes
// through them in order, so only the last three indexes are kept (and the
// one being computed): memory stays the same however long the orbit.
template <class Formula>
class CoefficientWalk {
 public:
  // Starts at index 1, the starting values; index 0 is all zero. Throws the
  // index error of an orbit without Z_1.
  CoefficientWalk(SeriesOrder order, const ReferenceOrbit& reference, int32_t iteration,
                  const formula::PlainOps& ops);

  int64_t index() const { return index_; }
  // The coefficients at index n, for max(0, index() − 2) <= n <= index().
  const SeriesTerms& at(int64_t n) const { return slot(n); }
  // Steps to the next index. Returns false, staying at the last usable
  // index, once index iteration − 1 is reached or the next index overflows
  // every order still built; throws the index error of reading past the orbit.
  bool advance();
  // Overflow found so far; final once advance() has returned false.
  const CoefficientLimits& limits() const { return limits_; }

 private:
  static constexpr int64_t kSlots = 4;
  SeriesTerms& slot(int64_t n) { return kept_[static_cast<std::size_t>(n % kSlots)]; }
  const SeriesTerms& slot(int64_t n) const { return kept_[static_cast<std::size_t>(n % kSlots)]; }

  SeriesOrder order_;
  const ReferenceOrbit& reference_;
  int32_t iteration_;
  formula::PlainOps ops_;
  std::array<SeriesTerms, kSlots> kept_{};
  int64_t index_ = 1;
  bool order5Active_;
  bool ended_ = false;
  CoefficientLimits limits_;
};

// Walks the whole orbit: how far each order's coefficients stay finite.
template <class Formula>
CoefficientLimits coefficientLimits(SeriesOrder order, const ReferenceOrbit& reference,
                                    int32_t iteration, const formula::PlainOps& ops);

// S_k(dx, dy) of the given order from the coefficients at index k, each term
// a plain product summed in table order.
template <int Order>
inline void evaluateSeries(const SeriesTerms& terms, double dx, double dy, double& re,
                           double& im) {
  constexpr int count = coefficientsOfOrder(Order);
  auto term = [&](const std::array<double, coefficientCount>& part, int c) {
    double t = part[static_cast<std::size_t>(c)];
    for (int i = 0; i < monomials[c].dxPower; ++i) t = t * dx;
    for (int i = 0; i < monomials[c].dyPower; ++i) t = t * dy;
    return t;
  };
  re = term(terms.re, 0);
  im = term(terms.im, 0);
  for (int c = 1; c < count; ++c) {
    re = re + term(terms.re, c);
    im = im + term(terms.im, c);
  }
}

}  // namespace zelvani
