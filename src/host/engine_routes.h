#pragma once
// Which engine routine serves a call, one table per method: type letter (and,
// for series passes, order) to routine, type m for anything else. Also the
// routine's argument struct, filled from the method's arguments by the
// parameter table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "host/cloop.h"
#include "zelvani/formula_types.h"
#include "zelvani/method_params.h"

namespace zelvani::host {

template <class EngineArgs>
struct Route {
  char letter;
  std::optional<int16_t> order;  // nullopt: any order no other row of the letter names
  void (*routine)(EngineArgs&);
};

inline constexpr Route<DirectArgs> kDblRoutes[] = {
    {'m', {}, &CLoop::mDbl}, {'b', {}, &CLoop::bDbl}, {'c', {}, &CLoop::cDbl}, {'f', {}, &CLoop::fDbl},
    {'r', {}, &CLoop::rDbl}, {'t', {}, &CLoop::tDbl}, {'p', {}, &CLoop::pDbl},
};

inline constexpr Route<PertArgs> kPertRoutes[] = {
    {'m', {}, &CLoop::mPert}, {'b', {}, &CLoop::bPert}, {'c', {}, &CLoop::cPert}, {'f', {}, &CLoop::fPert},
    {'r', {}, &CLoop::rPert}, {'t', {}, &CLoop::tPert}, {'p', {}, &CLoop::pPert},
};

// The types with series routines; order 3 or 5 fixes the order, any other
// value lets the pass choose.
inline constexpr Route<SeriesArgs> kSeriesRoutes[] = {
    {'m', 3, &CLoop::mSeries3}, {'m', 5, &CLoop::mSeries5}, {'m', {}, &CLoop::mSeries},
    {'r', 3, &CLoop::rSeries3}, {'r', 5, &CLoop::rSeries5}, {'r', {}, &CLoop::rSeries},
    {'t', 3, &CLoop::tSeries3}, {'t', 5, &CLoop::tSeries5}, {'t', {}, &CLoop::tSeries},
};

// The rows name exactly the formula types `serves` picks, the fallback type
// among them; every letter has one row for any order and no (letter, order)
// stands twice.
template <class A, std::size_t N>
consteval bool complete(const Route<A> (&routes)[N], bool (*serves)(const FormulaType&)) {
  for (const FormulaType& t : kFormulaTypes) {
    bool named = false;
    for (const Route<A>& r : routes) named = named || r.letter == t.letter;
    if (named != serves(t)) return false;
  }
  bool fallback = false;
  for (const Route<A>& r : routes) {
    // Letters compared, not a pointer against null: sanitizer builds do not
    // fold that comparison at compile time.
    bool known = false;
    for (const FormulaType& t : kFormulaTypes) known = known || t.letter == r.letter;
    if (!known) return false;
    fallback = fallback || r.letter == kFallbackType;
    int anyOrder = 0;
    for (const Route<A>& s : routes) {
      if (s.letter != r.letter) continue;
      anyOrder += s.order ? 0 : 1;
      if (&s != &r && s.order == r.order) return false;
    }
    if (anyOrder != 1) return false;
  }
  return fallback;
}
consteval bool everyType(const FormulaType&) { return true; }
consteval bool seriesTypes(const FormulaType& t) { return t.hasSeries; }
static_assert(complete(kDblRoutes, everyType) && complete(kPertRoutes, everyType) &&
              complete(kSeriesRoutes, seriesTypes));

// The routine for a type code and order: exact, case-sensitive letters; a
// null code matches none.
template <class A, std::size_t N>
constexpr auto routineFor(const Route<A> (&routes)[N], const TypeCode& type,
                          std::optional<int16_t> order = std::nullopt) {
  char letter = kFallbackType;
  for (const Route<A>& r : routes) {
    if (type.has_value() && *type == std::string_view(&r.letter, 1)) letter = r.letter;
  }
  void (*anyOrder)(A&) = nullptr;
  for (const Route<A>& r : routes) {
    if (r.letter != letter) continue;
    if (r.order.has_value() && r.order == order) return r.routine;
    if (!r.order.has_value()) anyOrder = r.routine;
  }
  return anyOrder;
}

// Each method's routines and the struct they take. The engines read every
// parameter but the type code, which picks the routine.
template <class M>
struct Engine;

template <>
struct Engine<ZelvaniDbl> {
  using Args = DirectArgs;
  static constexpr const auto& routes = kDblRoutes;
};

template <>
struct Engine<ZelvaniPert> {
  using Args = PertArgs;
  static constexpr const auto& routes = kPertRoutes;
};

template <>
struct Engine<ZelvaniSeries> {
  using Args = SeriesArgs;
  static constexpr const auto& routes = kSeriesRoutes;
  // SeriesArgs starts with zelvaniPert's arguments, then holds its own.
  using Shared = ZelvaniPert;
};

namespace detail {

template <std::size_t Capacity>
struct Positions {
  std::array<std::size_t, Capacity> at{};
  std::size_t size = 0;
};

// Positions in From's table of the engine parameters of Of, in Of's order.
template <class From, class Of>
consteval auto positionsOf() {
  Positions<kParamCount<Of>> p;
  for (const Param& q : Of::params) {
    if (q.type != ValueType::TypeCode) p.at[p.size++] = positionOf<From>(q.name);
  }
  return p;
}

// Positions in M's table of its engine parameters that Shared does not have.
template <class M, class Shared>
consteval auto positionsBeyond() {
  Positions<kParamCount<M>> p;
  for (std::size_t i = 0; i < kParamCount<M>; ++i) {
    bool shared = false;
    for (const Param& q : Shared::params) shared = shared || q.name == M::params[i].name;
    if (M::params[i].type != ValueType::TypeCode && !shared) p.at[p.size++] = i;
  }
  return p;
}

// Struct{first..., args[positions]...}, members in table order.
template <class Struct, auto positions, class Args, class... First>
Struct gather(const Args& args, First&&... first) {
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    return Struct{std::forward<First>(first)..., std::get<positions.at[K]>(args)...};
  }(std::make_index_sequence<positions.size>{});
}

}  // namespace detail

// The routine's argument struct, referring to the caller's arrays and out values.
template <class M>
typename Engine<M>::Args engineArguments(const Arguments<M>& args) {
  using Args = typename Engine<M>::Args;
  if constexpr (requires { typename Engine<M>::Shared; }) {
    using Shared = typename Engine<M>::Shared;
    return detail::gather<Args, detail::positionsBeyond<M, Shared>()>(
        args, detail::gather<typename Engine<Shared>::Args, detail::positionsOf<M, Shared>()>(args));
  } else {
    return detail::gather<Args, detail::positionsOf<M, M>()>(args);
  }
}

// Where M's type code stands in its table.
template <class M>
consteval std::size_t typeCodePosition() {
  std::size_t i = 0;
  while (M::params[i].type != ValueType::TypeCode) ++i;
  return i;
}

// The series order picks among a type's routines; the other families have one each.
template <class A>
std::optional<int16_t> orderOf(const A& a) {
  if constexpr (requires { a.orderOption; }) {
    return a.orderOption;
  } else {
    return std::nullopt;
  }
}

}  // namespace zelvani::host
