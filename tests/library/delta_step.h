#pragma once
// A formula's delta step on a plain (a, b), as tests state it.

#include <cstdint>

#include "direct/formula_table.h"

namespace zelvani::testing {

template <class Formula>
void deltaStep(double X, double Y, double& a, double& b, double dx, double dy, int64_t n,
               const formula::PlainOps& ops) {
  auto delta = formula::Delta<double>::of(a, b);
  Formula::deltaStep(X, Y, delta, dx, dy, n, ops);
  a = delta.a;
  b = delta.b;
}

}  // namespace zelvani::testing
