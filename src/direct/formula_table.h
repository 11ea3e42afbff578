#pragma once
// The formula table: one policy per type code. Each row holds
//   start      the type's first iterate from the plane point c (count 1),
//   step       the direct step that forms the value of count k,
//   startDelta the first iterate taken of a pixel offset instead of c,
//   deltaStep  the step of a pixel's offset from the reference orbit.
// Every function is a template over the number type, so one definition
// serves plain doubles, vector lanes and wider types alike. What differs
// between number types comes from an `ops` object (see PlainOps below for
// doubles): choosing between values, the sign test of the absolute-value
// formulas, odd counts and the phases of type r.
//
// Engines take a policy as a template argument, so every loop is compiled
// for one formula with no dispatch per step. Every expression keeps the
// grouping the results depend on; squares are products. A shared value (the
// reference orbit's Z, the row's Im c) may be a plain double while the
// pixels' values are lanes.

#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "vector/phase_cache.h"
#include "zelvani/elementary.h"
#include "zelvani/errors.h"

namespace zelvani::formula {
#include "direct/formula_policies-inl.h"  // IWYU pragma: export
}  // namespace zelvani::formula

