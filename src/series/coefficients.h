#pragma once
// The bivariate series S_k(dx, dy) = Σ K[k]·dx^a·dy^b that approximates a
// pixel's offset from the reference at count k + 1, with complex
// coefficients of degree 1 to 5 built along the reference orbit.

#include <array>
#include <cstdint>
#include <vector>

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

// Real and imaginary parts of every coefficient, indexed 0 … iteration − 1.
// Index 0 stays zero; index 1 holds the starting values.
struct SeriesCoefficients {
  std::array<std::vector<double>, coefficientCount> re;
  std::array<std::vector<double>, coefficientCount> im;
};

// How far the coefficients can be used. overflowStep is the first step that
// produced an infinity (0 when none did); the fixed orders stop there.
// lastValid3 and lastValid5 bound the order-3 and order-5 coefficients.
struct CoefficientLimits {
  int64_t overflowStep = 0;
  int64_t lastValid3 = 0;
  int64_t lastValid5 = 0;
};

// Builds the coefficients along the reference orbit for a formula whose c
// enters with a count-dependent factor (types m, r and t).
template <class Formula>
CoefficientLimits buildCoefficients(SeriesCoefficients& coefficients, SeriesOrder order,
                                    const ReferenceOrbit& reference, int32_t iteration,
                                    const formula::Context& ctx);

// S_k(dx, dy) of the given order, each term a plain product summed in table
// order.
template <int Order>
inline void evaluateSeries(const SeriesCoefficients& coefficients, int64_t k, double dx, double dy,
                           double& re, double& im) {
  constexpr int count = coefficientsOfOrder(Order);
  auto term = [&](const std::vector<double>& part, int c) {
    double t = part[k];
    for (int i = 0; i < monomials[c].dxPower; ++i) t = t * dx;
    for (int i = 0; i < monomials[c].dyPower; ++i) t = t * dy;
    return t;
  };
  re = term(coefficients.re[0], 0);
  im = term(coefficients.im[0], 0);
  for (int c = 1; c < count; ++c) {
    re = re + term(coefficients.re[c], c);
    im = im + term(coefficients.im[c], c);
  }
}

}  // namespace zelvani
