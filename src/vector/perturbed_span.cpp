// The perturbation loop for a span of pixels, several vectors of lanes at
// once. The lanes of one vector share the reference index, so Z_n and its
// threshold are loaded once and broadcast; each lane leaves the loop on its
// own (glitch, escape, divergence) and its exit is recorded for the row body,
// which continues, flags and writes in scalar. A vector takes new pixels
// once all its lanes have left. The step is the scalar loop's own, on lanes.
// Compiled once per instruction set and dispatched at run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vector/perturbed_span.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "direct/formula_table.h"
#include "perturbation/reference_orbit.h"
#include "perturbation/step.h"
#include "vector/lanes-inl.h"
#include "vector/spans.h"

HWY_BEFORE_NAMESPACE();
namespace zelvani::vector::HWY_NAMESPACE {
namespace {

// How far past the first waiting pixel a group looks for pixels with the
// same start index.
constexpr int64_t kLookAhead = 64;

// One vector of lanes at reference index n: deltas, pixel offsets and the
// lanes still in the loop.
template <class D>
struct Group {
  formula::Delta<Lane<D>> delta;
  Lane<D> dx;
  Mask<D> live;
  int64_t n;
  bool busy;
};

// Hands pixels to groups and records how they leave. Called only when lanes
// leave, so the groups themselves stay in registers.
template <class D>
class Dispatcher {
 public:
  Dispatcher(D d, const PerturbedSpan& span) : d_(d), span_(span) {}

  // The next waiting pixels that share the first one's start index, as a new
  // group; pixels starting outside the orbit are left to the scalar code.
  HWY_NOINLINE Group<D> fill(int64_t* pixelOf) {
    PerturbedPixel* const pixels = span_.pixels;
    const size_t lanes = hn::Lanes(d_);
    size_t taken = 0;
    int64_t start = 0;
    while (next_ < span_.size && pixels[next_].exit != PerturbedExit::Pending) ++next_;
    for (int64_t i = next_; i < span_.size && taken < lanes; ++i) {
      PerturbedPixel& p = pixels[i];
      if (p.exit != PerturbedExit::Pending) continue;
      if (p.index < 1 || p.index > span_.loopEnd) {
        p.exit = PerturbedExit::Redo;
        continue;
      }
      if (taken == 0) {
        start = p.index;
      } else if (p.index != start) {
        if (i - next_ >= kLookAhead) break;
        continue;
      }
      p.exit = PerturbedExit::Started;
      pixelOf[taken] = i;
      ba_[taken] = p.a;
      bb_[taken] = p.b;
      bdx_[taken] = p.dx;
      ++taken;
    }
    for (size_t i = taken; i < lanes; ++i) ba_[i] = bb_[i] = bdx_[i] = 0.0;
    const Vec<D> a = hn::Load(d_, ba_);
    const Vec<D> b = hn::Load(d_, bb_);
    return {formula::Delta<Lane<D>>::of({a}, {b}), {hn::Load(d_, bdx_)}, hn::FirstN(d_, taken),
            taken > 0 ? start : 1, taken > 0};
  }

  // Records the lanes in `exits`: count n, the full value (x, y) of step n,
  // and how they left (glitch, redo, else continue).
  HWY_NOINLINE void record(const int64_t* pixelOf, int64_t n, Mask<D> exits, Mask<D> glitch,
                           Mask<D> redo, Vec<D> x, Vec<D> y) {
    const Vec<D> one = hn::Set(d_, 1.0);
    hn::Store(x, d_, bx_);
    hn::Store(y, d_, by_);
    hn::Store(hn::IfThenElseZero(exits, one), d_, bexit_);
    hn::Store(hn::IfThenElseZero(glitch, one), d_, bglitch_);
    hn::Store(hn::IfThenElseZero(redo, one), d_, bredo_);
    for (size_t i = 0; i < hn::Lanes(d_); ++i) {
      if (bexit_[i] == 0.0) continue;
      PerturbedPixel& p = span_.pixels[pixelOf[i]];
      p.exit = bglitch_[i] != 0.0 ? PerturbedExit::Glitch
               : bredo_[i] != 0.0 ? PerturbedExit::Redo
                                  : PerturbedExit::Continue;
      p.count = n;
      p.x = bx_[i];
      p.y = by_[i];
    }
  }

 private:
  static constexpr size_t kMaxLanes = hn::MaxLanes(D());
  D d_;
  const PerturbedSpan& span_;
  int64_t next_ = 0;
  HWY_ALIGN double ba_[kMaxLanes], bb_[kMaxLanes], bdx_[kMaxLanes];
  HWY_ALIGN double bx_[kMaxLanes], by_[kMaxLanes];
  HWY_ALIGN double bexit_[kMaxLanes], bglitch_[kMaxLanes], bredo_[kMaxLanes];
};

// Loop-invariant inputs of a step.
struct Shared {
  const ReferencePoint* ref;
  double bailout;
  double divThreshold;
  double dy;
};

// Outcome of one step of a group: the full value (x, y) of step n and the
// lanes that leave, with the test each met first.
template <class D>
struct StepExits {
  Lane<D> x, y;
  LaneExits<D> tests;
  Mask<D> exits;
};

// One step at the group's reference index. Whether any lane leaves is all
// the fast path asks; why it leaves is sorted out by settle() when one does.
template <class Formula, class D>
HWY_INLINE StepExits<D> step(Group<D>& g, const Shared& sh, const LaneOps<D>& ops) {
  StepExits<D> out;
  perturbationStep<Formula>(sh.ref[g.n], g.n, g.delta, g.dx, sh.dy, ops, sh.bailout,
                            sh.divThreshold, out.x, out.y, out.tests);
  out.exits = hn::And(out.tests.any, g.live);
  return out;
}

// After a step: records the lanes that left, ends the group's lanes at the
// end of the orbit, moves to the next index and refills an empty group.
template <class D>
HWY_INLINE void settle(D d, Group<D>& g, const StepExits<D>& s, int64_t* pixelOf,
                       Dispatcher<D>& dispatcher, const PerturbedSpan& span) {
  if (!g.busy) return;
  if (HWY_UNLIKELY(!hn::AllFalse(d, s.exits))) {
    const Mask<D> glitch = s.tests.lanesThatLeftBy(StepExit::Glitch, s.exits);
    const Mask<D> redo = s.tests.lanesThatLeftBy(StepExit::Redo, s.exits);
    dispatcher.record(pixelOf, g.n, s.exits, glitch, redo, s.x.v, s.y.v);
    g.live = hn::AndNot(s.exits, g.live);
  }
  if (HWY_UNLIKELY(g.n + 1 > span.loopEnd) && !hn::AllFalse(d, g.live)) {
    // Past the orbit: an error while the pass expects more steps, else every
    // remaining lane continues from step n.
    const Mask<D> none = hn::FirstN(d, 0);
    const bool unreadable = g.n + 1 <= span.iteration;
    dispatcher.record(pixelOf, g.n, g.live, none, unreadable ? g.live : none, s.x.v, s.y.v);
    g.live = none;
  }
  ++g.n;
  if (HWY_UNLIKELY(hn::AllFalse(d, g.live))) g = dispatcher.fill(pixelOf);
}

// Three groups in flight hide the latency of each step's chain.
template <class Formula, class D>
HWY_NOINLINE void perturb(D d, const PerturbedSpan& span) {
  constexpr size_t kMaxLanes = hn::MaxLanes(d);
  const Shared sh{span.reference, span.bailout, span.divThreshold, span.dy};
  PhaseCache* phases = nullptr;
  if constexpr (Formula::needsTheta) {
    phases = &phaseCache();
    phases->prepare(span.theta);
  }
  const LaneOps<D> ops(phases);
  Dispatcher<D> dispatcher(d, span);
  int64_t pixelOf0[kMaxLanes] = {}, pixelOf1[kMaxLanes] = {}, pixelOf2[kMaxLanes] = {};
  Group<D> g0 = dispatcher.fill(pixelOf0);
  Group<D> g1 = dispatcher.fill(pixelOf1);
  Group<D> g2 = dispatcher.fill(pixelOf2);
  while (g0.busy || g1.busy || g2.busy) {
    const StepExits<D> s0 = step<Formula>(g0, sh, ops);
    const StepExits<D> s1 = step<Formula>(g1, sh, ops);
    const StepExits<D> s2 = step<Formula>(g2, sh, ops);
    settle(d, g0, s0, pixelOf0, dispatcher, span);
    settle(d, g1, s1, pixelOf1, dispatcher, span);
    settle(d, g2, s2, pixelOf2, dispatcher, span);
  }
}

}  // namespace

void PerturbSpan(const PerturbedSpan& span) {
  formula::withFormula(span.formula, [&]<class Formula>() {
    perturb<Formula>(hn::ScalableTag<double>(), span);
  });
}

}  // namespace zelvani::vector::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zelvani::vector {

HWY_EXPORT(PerturbSpan);

void perturbSpan(const PerturbedSpan& span) {
  if (span.size > 0) HWY_DYNAMIC_DISPATCH(PerturbSpan)(span);
}

}  // namespace zelvani::vector
#endif  // HWY_ONCE
