#pragma once
// The formula types, one row per type letter: what the engines and a host
// need to know of a type besides its formula. Everything that picks a
// routine, a formula or an orbit by type letter goes through this table.

#include <string_view>

#include "zelvani/method_params.h"

namespace zelvani {

struct FormulaType {
  char letter;
  // The series method has routines (orders 3 and 5) for the type; the
  // others go to perturbation.
  bool hasSeries;
  // c turns by 2π / eqnParameter per count (type r).
  bool turnsC;
};

// In the order messages list them.
inline constexpr FormulaType kFormulaTypes[] = {
    {'m', true, false},  {'b', false, false}, {'c', false, false}, {'f', false, false},
    {'p', false, false}, {'r', true, true},   {'t', true, false},
};

// The type of any type code no row names, a null one included.
inline constexpr char kFallbackType = 'm';

// The row of a type code of exactly one known letter (case-sensitive);
// nullptr for any other code.
constexpr const FormulaType* findFormulaType(std::string_view code) {
  if (code.size() != 1) return nullptr;
  for (const FormulaType& t : kFormulaTypes)
    if (t.letter == code[0]) return &t;
  return nullptr;
}

// The row a type code selects: its own, else the fallback type's.
inline const FormulaType& formulaTypeOf(const TypeCode& code) {
  const FormulaType* t = code.has_value() ? findFormulaType(*code) : nullptr;
  return t != nullptr ? *t : *findFormulaType(std::string_view(&kFallbackType, 1));
}

}  // namespace zelvani
