#pragma once
// Bilinear approximation along a reference orbit. While a pixel's offset δz
// from the reference is small, a run of steps is close to one linear map
// δz ↦ A·δz + B·δc. The maps of single steps come from the formula's own
// delta step run on linear forms; pairs of neighbouring maps merge into maps
// of 2, 4, 8 … steps, a binary tree over the orbit. Each map carries the
// radius below which |δz| keeps the neglected second-order terms under a
// relative ε of the linear ones, all along the run, for every pixel offset
// of the view.
//
// Only formulas whose step is holomorphic in δz and δc are approximated
// (types m, r and t): their maps are complex multiplications and their
// neglected term is δz² itself.

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deep/extended_float.h"
#include "deep/linear_form.h"
#include "direct/formula_table.h"
#include "perturbation/reference_orbit.h"
#include "vector/spans.h"

namespace zelvani::deep {

// A map of `2^level` steps: δz ↦ A·δz + B·δc while |δz|² < radiusSquared.
// T is double, or ExtendedFloat for views beyond the range of doubles.
template <class T>
struct BilinearMap {
  T ar, ai;
  T br, bi;
  T radiusSquared;
};
static_assert(sizeof(BilinearMap<double>) == vector::kMapWords * sizeof(double),
              "lanes gather the fields as words");

template <class Formula>
inline constexpr bool approximable = !Formula::signTests;

// Relative size of the neglected terms against the linear ones.
inline constexpr double kBlaEpsilon = 0x1p-45;

template <class T>
class BlaTable {
 public:
  using Map = BilinearMap<T>;

  // The table along Z_0 = 0, Z_1 … Z_N (ref[0] unused as a step: its map is
  // zero), for pixel offsets up to |δc| <= maxOffset.
  template <class Formula>
  static BlaTable build(std::span<const ReferencePoint> ref, const formula::PlainOps& ops,
                        T maxOffset);

  // The longest map that starts at reference index m and holds for an
  // offset of squared size offsetSquared, or nullptr.
  // A map's radius never exceeds that of the first half it was merged from,
  // so the maps that hold form a run from the shortest; the search climbs
  // it and stops at the first that fails.
  //
  // From index 1, where every restart leads, the whole orbit's map comes
  // first: a reference cut where it comes back to 0 is passed in one step.
  const Map* longest(int64_t m, const T& offsetSquared, int64_t& steps) const {
    if (m == 1 && wholeEntry_ >= 0 &&
        offsetSquared < entries_[static_cast<std::size_t>(wholeEntry_)].radiusSquared) {
      steps = wholeSteps_;
      return &entries_[static_cast<std::size_t>(wholeEntry_)];
    }
    if (m < 0 || m >= static_cast<int64_t>(heads_.size())) return nullptr;
    const int64_t head = heads_[static_cast<std::size_t>(m)];
    const Map* at = entries_.data() + (head >> kCountBits);
    const int64_t count = head & kCountMask;
    const Map* best = nullptr;
    for (int64_t i = 0; i < count; ++i) {
      if (!(offsetSquared < at[i].radiusSquared)) break;
      best = at + i;
      steps = int64_t{2} << i;
    }
    return best;
  }

  int64_t entries() const { return static_cast<int64_t>(entries_.size()); }
  // Whether any map holds for some offset at all.
  bool skipsAnything() const {
    for (const Map& s : entries_)
      if (s.radiusSquared > 0.0) return true;
    return false;
  }
  int64_t bytes() const {
    return static_cast<int64_t>((entries_.size() + tops_.size()) * sizeof(Map) +
                                heads_.size() * sizeof(int64_t) + bottoms_.size() * sizeof(T));
  }

  // For lanes that gather, laid out as vector::kMapCountBits and
  // vector::kMapWords say.
  static constexpr int kCountBits = vector::kMapCountBits;
  static constexpr int64_t kCountMask = (int64_t{1} << kCountBits) - 1;
  const int64_t* heads() const { return heads_.data(); }
  const T* words() const { return reinterpret_cast<const T*>(entries_.data()); }
  // The whole orbit's map from index 1 (entry −1: none) and its steps.
  int64_t wholeEntry() const { return wholeEntry_; }
  int64_t wholeSteps() const { return wholeSteps_; }

  // Lanes read, at their index, the longest map from there and the radius
  // of the shortest, beside Z: most lanes then need no second read. These
  // copies are made only for rows that run on lanes.
  void prepareLanes() {
    tops_.assign(heads_.size(), Map{T(0.0), T(0.0), T(0.0), T(0.0), T(0.0)});
    bottoms_.assign(heads_.size(), T(0.0));
    radiusSquaredLimit_ = T(0.0);
    for (const Map& s : entries_)
      if (radiusSquaredLimit_ < s.radiusSquared) radiusSquaredLimit_ = s.radiusSquared;
    for (std::size_t m = 0; m < heads_.size(); ++m) {
      const int64_t count = heads_[m] & kCountMask;
      if (count == 0) continue;
      const auto first = static_cast<std::size_t>(heads_[m] >> kCountBits);
      tops_[m] = entries_[first + static_cast<std::size_t>(count) - 1];
      bottoms_[m] = entries_[first].radiusSquared;
    }
  }
  // No map holds for a squared offset at or above this.
  T radiusSquaredLimit() const { return radiusSquaredLimit_; }
  const T* topWords() const { return reinterpret_cast<const T*>(tops_.data()); }
  const T* bottomRadii() const { return bottoms_.data(); }

 private:
  // The maps that start at index m, of 2, 4, 8 … steps, lie side by side
  // from the first entry its head names, so that the climb reads
  // neighbouring memory. Single steps are not kept: a pixel takes those
  // itself. Indices 0 and N have no maps.
  std::vector<Map> entries_;
  std::vector<int64_t> heads_;
  int64_t wholeEntry_ = -1;
  int64_t wholeSteps_ = 0;
  std::vector<Map> tops_;
  std::vector<T> bottoms_;
  T radiusSquaredLimit_{0.0};
};

// The map of the step at reference index n, from the formula's delta step.
template <class T, class Formula>
BilinearMap<T> singleStepMap(const ReferencePoint& Z, int64_t n, const formula::PlainOps& ops) {
  using std::sqrt;
  formula::Delta<LinearForm> d{LinearForm::unit(0), LinearForm::unit(1), {}, {}};
  Formula::deltaStep(Z.X, Z.Y, d, LinearForm::unit(2), LinearForm::unit(3), n, ops);
  // Holomorphic: a' = Ar·a − Ai·b + Br·dx − Bi·dy, b' = Ai·a + Ar·b + Bi·dx +
  // Br·dy.
  BilinearMap<T> s{T(d.a.k[0]), T(d.b.k[0]), T(d.a.k[2]), T(d.b.k[2]), T(0.0)};
  const T r = kBlaEpsilon * sqrt(s.ar * s.ar + s.ai * s.ai);
  s.radiusSquared = r * r;
  return s;
}

// x's steps, then y's.
template <class T>
BilinearMap<T> merge(const BilinearMap<T>& x, const BilinearMap<T>& y, const T& maxOffset) {
  using std::sqrt;
  BilinearMap<T> s;
  s.ar = y.ar * x.ar - y.ai * x.ai;
  s.ai = y.ar * x.ai + y.ai * x.ar;
  s.br = (y.ar * x.br - y.ai * x.bi) + y.br;
  s.bi = (y.ar * x.bi + y.ai * x.br) + y.bi;
  // |δz| < rx keeps x valid, and then x's result stays below ry when
  // |Ax|·|δz| + |Bx|·|δc| < ry.
  const T zero(0.0);
  const T ax = sqrt(x.ar * x.ar + x.ai * x.ai);
  const T bx = sqrt(x.br * x.br + x.bi * x.bi);
  const T ry = sqrt(y.radiusSquared);
  T ryBack = zero;
  if (ax > 0.0) {
    const T reach = (ry - bx * maxOffset) / ax;
    if (reach > 0.0) ryBack = reach;
  }
  const T rx = sqrt(x.radiusSquared);
  const T r = ryBack < rx ? ryBack : rx;
  // Never above x's own, not even by the rounding of the root and the
  // square: the maps from one index then hold for a run from the shortest.
  const T rr = r * r;
  s.radiusSquared = rr < x.radiusSquared ? rr : x.radiusSquared;
  return s;
}

template <class T>
template <class Formula>
BlaTable<T> BlaTable<T>::build(std::span<const ReferencePoint> ref, const formula::PlainOps& ops,
                               T maxOffset) {
  const int64_t last = static_cast<int64_t>(ref.size()) - 1;  // N
  // levels[k][j]: the map of 2^k steps from index 1 + j·2^k.
  std::vector<std::vector<Map>> levels(1);
  for (int64_t n = 1; n < last; ++n) levels[0].push_back(singleStepMap<T, Formula>(ref[n], n, ops));
  while (levels.back().size() >= 2) {
    const std::vector<Map>& below = levels.back();
    std::vector<Map> next;
    next.reserve(below.size() / 2);
    for (std::size_t j = 0; j + 1 < below.size(); j += 2) {
      next.push_back(merge(below[j], below[j + 1], maxOffset));
    }
    levels.push_back(std::move(next));
  }
  BlaTable table;
  table.heads_.assign(static_cast<std::size_t>(std::max<int64_t>(last, 0)) + 1, 0);
  for (int64_t m = 1; m < last; ++m) {
    const uint64_t from = static_cast<uint64_t>(m - 1);
    const auto first = static_cast<int64_t>(table.entries_.size());
    int64_t count = 0;
    for (std::size_t k = 1; k < levels.size(); ++k) {
      if ((from & ((uint64_t{1} << k) - 1)) != 0 || (from >> k) >= levels[k].size()) break;
      table.entries_.push_back(levels[k][from >> k]);
      ++count;
    }
    table.heads_[static_cast<std::size_t>(m)] = first << kCountBits | count;
  }
  // The whole orbit from index 1 to N: the maps a pixel at index 1 would
  // take one after another, longest first, merged into one.
  if (last - 1 >= 2) {
    std::optional<Map> whole;
    for (int64_t at = 1; at < last;) {
      const auto from = static_cast<uint64_t>(at - 1);
      std::size_t k = levels.size() - 1;
      while (k > 0 && ((from & ((uint64_t{1} << k) - 1)) != 0 || (from >> k) >= levels[k].size()))
        --k;
      const Map& block = levels[k][from >> k];
      whole = whole ? merge(*whole, block, maxOffset) : block;
      at += int64_t{1} << k;
    }
    table.wholeEntry_ = static_cast<int64_t>(table.entries_.size());
    table.wholeSteps_ = last - 1;
    table.entries_.push_back(*whole);
  }
  return table;
}

}  // namespace zelvani::deep
