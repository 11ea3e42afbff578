// The deep engine's loop for a row of pixels, a vector of lanes at a time.
// Each lane follows its own pixel: its own reference index (Z gathered per
// lane), its own restarts, its own count; a lane whose pixel stops takes the
// next pixel of the row. The steps are the formula table's, on lanes, in the
// order of the scalar loop, so every pixel ends with the same bits.
// Compiled once per instruction set and dispatched at run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vector/deep_span.cpp"
#include <bit>
#include <cmath>
#include <vector>

#include "direct/formula_table.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "platform/per_thread.h"
#include "vector/lanes-inl.h"
#include "vector/spans.h"

HWY_BEFORE_NAMESPACE();
namespace zelvani::vector::HWY_NAMESPACE {
namespace {

// The operations of lanes whose shared values are lanes too: every lane has
// its own reference value, so the sign of A is taken lane by lane.
template <class D>
class PerLaneOps : public LaneOps<D> {
 public:
  HWY_INLINE PerLaneOps() : LaneOps<D>(nullptr) {}
  using LaneOps<D>::signsDoNotCancel;

  HWY_INLINE Mask<D> signsDoNotCancel(Lane<D> A, Lane<D> s) const {
    const D d;
    const Vec<D> zero = hn::Zero(d);
    this->noteNaNs(hn::Or(hn::IsNaN(A.v), hn::IsNaN(s.v)));
    // sign(s) + sign(A) != 0 for signs in {−1, 0, 1}: not both zero and not
    // of opposite signs.
    const Mask<D> bothZero = hn::And(hn::Eq(A.v, zero), hn::Eq(s.v, zero));
    const Mask<D> opposite = hn::Or(hn::And(hn::Gt(A.v, zero), hn::Lt(s.v, zero)),
                                    hn::And(hn::Lt(A.v, zero), hn::Gt(s.v, zero)));
    return hn::Not(hn::Or(bothZero, opposite));
  }
};

// The first word of each lane's entry.
template <class V>
HWY_INLINE V wordsOf(V entry) {
  static_assert(kMapWords == 5);
  return hn::Add(hn::ShiftLeft<2>(entry), entry);
}

// What a lane reads of the table at its index m, together with Z: the
// head, the longest map from there and the squared radius of the shortest.
template <class D>
struct TableAt {
  hn::Vec<hn::RebindToSigned<D>> head;
  Vec<D> ar, ai, br, bi, radiusSquared;
  Vec<D> bottomRadiusSquared;
};

template <class D, class DI>
HWY_INLINE TableAt<D> readTable(D d, DI di, const DeepSpan& span, hn::Vec<DI> m) {
  const hn::Vec<DI> word = wordsOf(m);
  const auto at = [&](int64_t k) {
    return hn::GatherIndex(d, span.mapTops, hn::Add(word, hn::Set(di, k)));
  };
  return {hn::GatherIndex(di, span.mapHeads, m),     at(0), at(1), at(2), at(3), at(4),
          hn::GatherIndex(d, span.mapBottomRadii, m)};
}

// The map each lane takes: the last of the maps of 2, 4, 8 … steps from its
// index that hold, as the scalar table's climb finds it; maps may carry a
// lane past the limit, as in the scalar loop. A longer map from
// an index never holds further than a shorter one, so the maps that hold
// form a run from the shortest and any search finds its end. Most lanes
// take the longest map there is, or none at all, which `table` settles; the
// others search the run by halves. From index 1 the whole orbit's map comes
// first. Lanes that restarted (`restarted`) take none.
template <class D, class DI>
struct MapChoice {
  Mask<D> mapped;
  Vec<D> steps;
  Lane<D> ar, ai, br, bi;
};

template <class D, class DI>
HWY_INLINE MapChoice<D, DI> chooseMaps(D d, DI di, const DeepSpan& span, const TableAt<D>& table,
                                       Mask<D> restarted, hn::Vec<DI> m, Vec<D> offsetSquared) {
  using VI = hn::Vec<DI>;
  using MI = hn::Mask<DI>;
  const VI one = hn::Set(di, 1);
  const VI first = hn::ShiftRight<kMapCountBits>(table.head);
  const VI count =
      hn::IfThenZeroElse(hn::RebindMask(di, restarted),
                         hn::And(table.head, hn::Set(di, (int64_t{1} << kMapCountBits) - 1)));
  const MI any = hn::Gt(count, hn::Zero(di));
  const MI topHolds = hn::And(any, hn::RebindMask(di, hn::Lt(offsetSquared, table.radiusSquared)));
  const MI bottomHolds =
      hn::And(any, hn::RebindMask(di, hn::Lt(offsetSquared, table.bottomRadiusSquared)));
  // Map lo holds (−1: none); map hi does not.
  VI lo = hn::IfThenElse(topHolds, hn::Sub(count, one),
                         hn::IfThenElse(bottomHolds, hn::Zero(di), hn::Set(di, -1)));
  MapChoice<D, DI> c{hn::RebindMask(d, hn::Or(topHolds, bottomHolds)),
                     hn::Zero(d),
                     Lane<D>{table.ar},
                     Lane<D>{table.ai},
                     Lane<D>{table.br},
                     Lane<D>{table.bi}};
  const MI search = hn::AndNot(topHolds, bottomHolds);
  if (!hn::AllFalse(di, search)) {
    VI hi = hn::Sub(count, one);
    for (;;) {
      const MI open = hn::And(search, hn::Gt(hn::Sub(hi, lo), one));
      if (hn::AllFalse(di, open)) break;
      const VI mid = hn::ShiftRight<1>(hn::Add(lo, hi));
      const VI word =
          hn::Add(wordsOf(hn::IfThenElseZero(open, hn::Add(first, mid))), hn::Set(di, 4));
      const MI holds = hn::And(
          open, hn::RebindMask(di, hn::Lt(offsetSquared, hn::GatherIndex(d, span.mapWords, word))));
      lo = hn::IfThenElse(holds, mid, lo);
      hi = hn::IfThenElse(hn::AndNot(holds, open), mid, hi);
    }
    const VI word = wordsOf(hn::IfThenElseZero(search, hn::Add(first, lo)));
    const Mask<D> searched = hn::RebindMask(d, search);
    const auto at = [&](int64_t k) {
      return hn::GatherIndex(d, span.mapWords, hn::Add(word, hn::Set(di, k)));
    };
    c.ar = Lane<D>{hn::IfThenElse(searched, at(0), c.ar.v)};
    c.ai = Lane<D>{hn::IfThenElse(searched, at(1), c.ai.v)};
    c.br = Lane<D>{hn::IfThenElse(searched, at(2), c.br.v)};
    c.bi = Lane<D>{hn::IfThenElse(searched, at(3), c.bi.v)};
  }
  // 2^(lo+1) steps, built from its exponent.
  c.steps = hn::IfThenElseZero(c.mapped,
                               hn::BitCast(d, hn::ShiftLeft<52>(hn::Add(lo, hn::Set(di, 1024)))));
  if (span.wholeEntry >= 0) {
    const double* whole = span.mapWords + span.wholeEntry * kMapWords;
    const Vec<D> wholeSteps = hn::Set(d, static_cast<double>(span.wholeSteps));
    const Mask<D> takesWhole =
        hn::And(hn::RebindMask(d, hn::Eq(m, one)), hn::Lt(offsetSquared, hn::Set(d, whole[4])));
    c.mapped = hn::Or(c.mapped, takesWhole);
    c.steps = hn::IfThenElse(takesWhole, wholeSteps, c.steps);
    c.ar = Lane<D>{hn::IfThenElse(takesWhole, hn::Set(d, whole[0]), c.ar.v)};
    c.ai = Lane<D>{hn::IfThenElse(takesWhole, hn::Set(d, whole[1]), c.ai.v)};
    c.br = Lane<D>{hn::IfThenElse(takesWhole, hn::Set(d, whole[2]), c.br.v)};
    c.bi = Lane<D>{hn::IfThenElse(takesWhole, hn::Set(d, whole[3]), c.bi.v)};
  }
  return c;
}

// Brent's check at restarts for every lane, as RestartWatch does it. Its
// state stays in the lanes' arrays: it is read only when some lane restarts.
template <class DI>
struct LaneWatch {
  int64_t* savedA;
  int64_t* savedB;
  int64_t* restarts;
  int64_t* nextSave;

  // Restarted lanes whose offset, as bits, is the one saved.
  HWY_INLINE hn::Mask<DI> repeats(DI di, hn::Mask<DI> restarted, hn::Vec<DI> bitsA,
                                  hn::Vec<DI> bitsB) const {
    return hn::And(
        hn::And(restarted, hn::Gt(hn::Load(di, restarts), hn::Zero(di))),
        hn::And(hn::Eq(bitsA, hn::Load(di, savedA)), hn::Eq(bitsB, hn::Load(di, savedB))));
  }

  // Counts the restart of those lanes, saving the offset at restarts 0, 1, 3, 7 …
  HWY_INLINE void note(DI di, hn::Mask<DI> restarted, hn::Vec<DI> bitsA, hn::Vec<DI> bitsB) const {
    const hn::Vec<DI> count = hn::Load(di, restarts), next = hn::Load(di, nextSave);
    const hn::Mask<DI> saving = hn::And(restarted, hn::Eq(count, next));
    hn::Store(hn::IfThenElse(saving, bitsA, hn::Load(di, savedA)), di, savedA);
    hn::Store(hn::IfThenElse(saving, bitsB, hn::Load(di, savedB)), di, savedB);
    hn::Store(hn::IfThenElse(saving, hn::Add(hn::Add(count, count), hn::Set(di, 1)), next), di,
              nextSave);
    hn::Store(hn::IfThenElse(restarted, hn::Add(count, hn::Set(di, 1)), count), di, restarts);
  }
};

// The loop a lane runs. Plain: steps only, without a table. Mapping: maps
// where one holds; a pixel whose offset has grown too large for any map
// moves to Stepping, which takes plain steps, without reading the table,
// until the offset might fit a map again. A pixel that reaches the end of
// the orbit moves to Periodic, which passes the orbit period after period
// as long as nothing but its restart, the step from index 0 and the whole
// orbit's map happens, reading nothing per lane. Every pixel takes the steps
// and maps of the one scalar loop; the stages only keep lanes from paying
// for what they do not use.
enum class Stage { kPlain, kMapping, kStepping, kPeriodic };

// Where pixels wait for each stage.
struct StageQueues {
  std::vector<int64_t> mapping, stepping, periodic;
  // The pixels of the stage that runs.
  std::vector<int64_t> running;
};

template <class Formula, Stage kStage, class D>
HWY_NOINLINE bool runStage(D d, const DeepSpan& span, const std::vector<int64_t>& queue,
                           StageQueues& queues) {
  using L = Lane<D>;
  using DI = hn::RebindToSigned<D>;
  const DI di;
  constexpr size_t kMaxLanes = hn::MaxLanes(D());
  const size_t lanes = hn::Lanes(d);
  const PerLaneOps<D> ops;

  HWY_ALIGN double ba[kMaxLanes], bb[kMaxLanes], bdx[kMaxLanes], bdy[kMaxLanes], bx[kMaxLanes],
      by[kMaxLanes], bn[kMaxLanes];
  HWY_ALIGN int64_t bm[kMaxLanes];
  HWY_ALIGN double blive[kMaxLanes];
  // Counts per lane, as doubles (exact far beyond any count).
  HWY_ALIGN double bstepped[kMaxLanes], bskipped[kMaxLanes], brebases[kMaxLanes];
  // The cycle check: offsets saved as bits, restarts so far, next to save.
  HWY_ALIGN int64_t bsavedA[kMaxLanes], bsavedB[kMaxLanes], brestarts[kMaxLanes],
      bnextSave[kMaxLanes];
  int64_t pixelOf[kMaxLanes];
  bool live[kMaxLanes] = {};
  std::size_t next = 0;

  // A lane takes the next pixel of the queue where its loop stands; an idle
  // lane sits on z = 0 at the limit and never moves.
  auto take = [&](size_t i) {
    if (next < queue.size()) {
      const int64_t k = queue[next++];
      const DeepPixel& p = span.pixels[k];
      pixelOf[i] = k;
      ba[i] = p.a;
      bb[i] = p.b;
      bdx[i] = p.dx;
      bdy[i] = p.dy;
      bm[i] = p.m;
      bn[i] = static_cast<double>(p.count);
      bstepped[i] = static_cast<double>(p.steps);
      bskipped[i] = static_cast<double>(p.skipped);
      brebases[i] = static_cast<double>(p.rebases);
      bsavedA[i] = std::bit_cast<int64_t>(p.savedA);
      bsavedB[i] = std::bit_cast<int64_t>(p.savedB);
      brestarts[i] = p.restarts;
      bnextSave[i] = p.nextSave;
      live[i] = true;
    } else {
      live[i] = false;
      ba[i] = bb[i] = bdx[i] = bdy[i] = 0;
      bm[i] = 1;
      bn[i] = static_cast<double>(span.maxIter);
      bstepped[i] = bskipped[i] = brebases[i] = 0;
      bsavedA[i] = bsavedB[i] = brestarts[i] = bnextSave[i] = 0;
    }
  };
  auto save = [&](size_t i) {
    DeepPixel& p = span.pixels[pixelOf[i]];
    p.a = ba[i];
    p.b = bb[i];
    p.m = bm[i];
    p.count = static_cast<int64_t>(bn[i]);
    p.steps = static_cast<int64_t>(bstepped[i]);
    p.skipped = static_cast<int64_t>(bskipped[i]);
    p.rebases = static_cast<int64_t>(brebases[i]);
    p.savedA = std::bit_cast<double>(bsavedA[i]);
    p.savedB = std::bit_cast<double>(bsavedB[i]);
    p.restarts = brestarts[i];
    p.nextSave = bnextSave[i];
  };
  for (size_t i = 0; i < lanes; ++i) take(i);

  const Vec<D> radius = hn::Set(d, span.radius);
  const Vec<D> maxIter = hn::Set(d, static_cast<double>(span.maxIter));
  const Vec<D> mapLimit = hn::Set(d, span.mapRadiusSquaredLimit);
  const auto last = hn::Set(di, span.last);
  while (true) {
    bool any = false;
    for (size_t i = 0; i < lanes; ++i) {
      any = any || live[i];
      blive[i] = live[i] ? 1.0 : 0.0;
    }
    if (!any) return true;
    const Mask<D> liveLanes = hn::Gt(hn::Load(d, blive), hn::Zero(d));

    L a{hn::Load(d, ba)}, b{hn::Load(d, bb)};
    formula::Delta<L> delta{a, b, a * a, b * b};
    const L dx{hn::Load(d, bdx)}, dy{hn::Load(d, bdy)};
    auto m = hn::Load(di, bm);
    Vec<D> n = hn::Load(d, bn);
    Vec<D> stepped = hn::Load(d, bstepped), skipped = hn::Load(d, bskipped),
           rebases = hn::Load(d, brebases);
    const LaneWatch<DI> watch{bsavedA, bsavedB, brestarts, bnextSave};
    // Lanes are stored back only when some lane stops or changes stage.
    // Lanes that go on then come back to the top of the loop on the values
    // they reached: its tests give the same answers again.
    const auto storeLanes = [&](const L& x, const L& y) {
      hn::Store(x.v, d, bx);
      hn::Store(y.v, d, by);
      hn::Store(delta.a.v, d, ba);
      hn::Store(delta.b.v, d, bb);
      hn::Store(m, di, bm);
      hn::Store(n, d, bn);
      hn::Store(stepped, d, bstepped);
      hn::Store(skipped, d, bskipped);
      hn::Store(rebases, d, brebases);
    };
    // Stores every lane, then ends or moves the pixel of each lane in
    // `which` (`each(i)`) and gives the lane the next one.
    const auto settle = [&](Mask<D> which, const L& x, const L& y, auto&& each) {
      storeLanes(x, y);
      HWY_ALIGN double bwhich[kMaxLanes];
      hn::Store(hn::IfThenElseZero(which, hn::Set(d, 1.0)), d, bwhich);
      for (size_t i = 0; i < lanes; ++i) {
        if (bwhich[i] == 0.0) continue;
        each(i);
        take(i);
      }
    };
    const auto finish = [&](size_t i) {
      save(i);
      span.pixels[pixelOf[i]].x = bx[i];
      span.pixels[pixelOf[i]].y = by[i];
    };
    const auto moveTo = [&](std::vector<int64_t>& target) {
      return [&](size_t i) {
        save(i);
        target.push_back(pixelOf[i]);
      };
    };
    if constexpr (kStage == Stage::kPeriodic) {
      // Every live lane stands at index N here. Z_N, Z_1 and the whole
      // orbit's map are the same for all.
      const L endX{hn::Set(d, span.refX[span.last])}, endY{hn::Set(d, span.refY[span.last])};
      const L firstX{hn::Set(d, span.refX[1])}, firstY{hn::Set(d, span.refY[1])};
      const L zero{hn::Zero(d)};
      const double* whole = span.mapWords + span.wholeEntry * kMapWords;
      const L wholeAr{hn::Set(d, whole[0])}, wholeAi{hn::Set(d, whole[1])};
      const L wholeBr{hn::Set(d, whole[2])}, wholeBi{hn::Set(d, whole[3])};
      const Vec<D> wholeRadiusSquared = hn::Set(d, whole[4]);
      const Vec<D> wholeSteps = hn::Set(d, static_cast<double>(span.wholeSteps));
      const Vec<D> one = hn::Set(d, 1.0);
      for (;;) {
        // At index N: the loop's tests, then the restart, δz = z.
        const L x = delta.a + endX;
        const L y = delta.b + endY;
        const L magnitude = x * x + y * y;
        const Mask<D> stop =
            hn::And(liveLanes, hn::Or(hn::Not(hn::Lt(magnitude.v, radius)), hn::Ge(n, maxIter)));
        const auto bitsA = hn::BitCast(di, x.v), bitsB = hn::BitCast(di, y.v);
        const Mask<D> cycle = hn::AndNot(
            stop,
            hn::RebindMask(d, watch.repeats(di, hn::RebindMask(di, liveLanes), bitsA, bitsB)));
        if (!hn::AllFalse(d, hn::Or(stop, cycle))) {
          // Nothing of this period is done yet for the other lanes. A lane
          // that repeats has restarted once more, and stops at the limit.
          rebases = hn::Add(rebases, hn::IfThenElseZero(cycle, one));
          n = hn::IfThenElse(cycle, maxIter, n);
          settle(hn::Or(stop, cycle), x, y, finish);
          break;
        }
        const Mask<D> restarted = liveLanes;
        rebases = hn::Add(rebases, hn::IfThenElseZero(restarted, one));
        watch.note(di, hn::RebindMask(di, restarted), bitsA, bitsB);
        delta.a = x;
        delta.b = y;
        delta.aa = L{hn::Mul(x.v, x.v)};
        delta.bb = L{hn::Mul(y.v, y.v)};
        // An offset too large for any map goes on in Stepping, from index 0.
        const Mask<D> tooLarge =
            hn::And(liveLanes, hn::Not(hn::Lt(hn::Add(delta.aa.v, delta.bb.v), mapLimit)));
        const formula::Delta<L> restart = delta;
        // The step from index 0, where Z_0 = 0.
        Formula::deltaStep(zero, zero, delta, dx, dy, int64_t{0}, ops);
        delta.renewSquares();
        const Vec<D> stepOne = hn::IfThenZeroElse(tooLarge, one);
        n = hn::Add(n, stepOne);
        stepped = hn::Add(stepped, stepOne);
        // At index 1: the loop's tests; then the whole orbit's map.
        const L x1 = delta.a + firstX;
        const L y1 = delta.b + firstY;
        const L magnitude1 = x1 * x1 + y1 * y1;
        const Vec<D> offset1 = hn::Add(delta.aa.v, delta.bb.v);
        const Mask<D> goesOn =
            hn::AndNot(tooLarge, hn::And(hn::And(hn::Lt(magnitude1.v, radius), hn::Lt(n, maxIter)),
                                         hn::And(hn::Not(hn::Lt(magnitude1.v, offset1)),
                                                 hn::And(hn::Lt(offset1, mapLimit),
                                                         hn::Lt(offset1, wholeRadiusSquared)))));
        const Mask<D> leaves = hn::AndNot(goesOn, liveLanes);
        L an, bn;
        formula::applyLinearMap(wholeAr, wholeAi, wholeBr, wholeBi, delta.a, delta.b, dx, dy, an,
                                bn);
        delta.a = L{hn::IfThenElse(goesOn, an.v, hn::IfThenElse(tooLarge, restart.a.v, delta.a.v))};
        delta.b = L{hn::IfThenElse(goesOn, bn.v, hn::IfThenElse(tooLarge, restart.b.v, delta.b.v))};
        delta.renewSquares();
        const Vec<D> skip = hn::IfThenElseZero(goesOn, wholeSteps);
        n = hn::Add(n, skip);
        skipped = hn::Add(skipped, skip);
        if (!hn::AllFalse(d, leaves)) {
          // Lanes that stay have passed the period; the others stand where
          // the general loop takes them on: at index 0 after the restart,
          // or at index 1 after the step.
          m = hn::IfThenElse(hn::RebindMask(di, tooLarge), hn::Zero(di),
                             hn::IfThenElse(hn::RebindMask(di, leaves), hn::Set(di, 1), last));
          settle(leaves, x1, y1,
                 [&](size_t i) { moveTo(bm[i] == 0 ? queues.stepping : queues.mapping)(i); });
          break;
        }
      }
      continue;
    }
    for (;;) {
      if constexpr (kStage == Stage::kMapping) {
        // Pixels at the end of the orbit go on period by period.
        if (span.wholeEntry >= 0) {
          const Mask<D> atEnd = hn::And(liveLanes, hn::RebindMask(d, hn::Eq(m, last)));
          if (!hn::AllFalse(d, atEnd)) {
            settle(atEnd, delta.a, delta.b, moveTo(queues.periodic));
            break;
          }
        }
      }
      L X{hn::GatherIndex(d, span.refX, m)}, Y{hn::GatherIndex(d, span.refY, m)};
      TableAt<D> table;
      if constexpr (kStage == Stage::kMapping) table = readTable(d, di, span, m);
      L x = delta.a + X;
      L y = delta.b + Y;
      const L magnitude = x * x + y * y;
      const Mask<D> stop =
          hn::And(liveLanes, hn::Or(hn::Not(hn::Lt(magnitude.v, radius)), hn::Ge(n, maxIter)));
      if (!hn::AllFalse(d, stop)) {
        settle(stop, x, y, finish);
        break;
      }
      // Restart on the reference where the value is closer to zero than the
      // offset, or the orbit ends: δz = z, index 0.
      const Mask<D> rebase = hn::Or(hn::RebindMask(d, hn::Eq(m, last)),
                                    hn::Lt(magnitude.v, hn::Add(delta.aa.v, delta.bb.v)));
      if (!hn::AllFalse(d, rebase)) {
        rebases = hn::Add(rebases, hn::IfThenElseZero(rebase, hn::Set(d, 1.0)));
        delta.a = L{hn::IfThenElse(rebase, x.v, delta.a.v)};
        delta.b = L{hn::IfThenElse(rebase, y.v, delta.b.v)};
        delta.aa = L{hn::IfThenElse(rebase, hn::Mul(x.v, x.v), delta.aa.v)};
        delta.bb = L{hn::IfThenElse(rebase, hn::Mul(y.v, y.v), delta.bb.v)};
        m = hn::IfThenZeroElse(hn::RebindMask(di, rebase), m);
        X = L{hn::IfThenZeroElse(rebase, X.v)};
        Y = L{hn::IfThenZeroElse(rebase, Y.v)};
        // Brent's check at restarts, as RestartWatch does it: an offset
        // that comes back bit for bit means the pixel never escapes.
        const auto restarted = hn::RebindMask(di, hn::And(rebase, liveLanes));
        const auto bitsA = hn::BitCast(di, delta.a.v), bitsB = hn::BitCast(di, delta.b.v);
        const auto cycle = watch.repeats(di, restarted, bitsA, bitsB);
        // Every other lane that restarted notes it before any break below.
        watch.note(di, restarted, bitsA, bitsB);
        if (!hn::AllFalse(di, cycle)) {
          n = hn::IfThenElse(hn::RebindMask(d, cycle), maxIter, n);
          settle(hn::RebindMask(d, cycle), x, y, finish);
          break;
        }
      }
      if constexpr (kStage != Stage::kPlain) {
        // No map holds for an offset at or above the limit.
        const Mask<D> fits = hn::Lt(hn::Add(delta.aa.v, delta.bb.v), mapLimit);
        const Mask<D> leave = hn::And(liveLanes, kStage == Stage::kMapping ? hn::Not(fits) : fits);
        if (!hn::AllFalse(d, leave)) {
          settle(leave, x, y, moveTo(kStage == Stage::kMapping ? queues.stepping : queues.mapping));
          break;
        }
      }
      if constexpr (kStage == Stage::kMapping) {
        const MapChoice<D, DI> map =
            chooseMaps(d, di, span, table, rebase, m, hn::Add(delta.aa.v, delta.bb.v));
        if (!hn::AllFalse(d, map.mapped)) {
          L an, bn;
          formula::applyLinearMap(map.ar, map.ai, map.br, map.bi, delta.a, delta.b, dx, dy, an, bn);
          // The others take one plain step.
          formula::Delta<L> single = delta;
          Formula::deltaStep(X, Y, single, dx, dy, int64_t{0}, ops);
          if constexpr (Formula::signTests) {
            if (!hn::AllFalse(d, ops.takeNaNSigns())) return false;
          }
          delta.a = L{hn::IfThenElse(map.mapped, an.v, single.a.v)};
          delta.b = L{hn::IfThenElse(map.mapped, bn.v, single.b.v)};
          delta.renewSquares();
          const Vec<D> one = hn::Set(d, 1.0);
          const Vec<D> advance = hn::IfThenElse(map.mapped, map.steps, one);
          m = hn::Add(m, hn::ConvertTo(di, advance));
          n = hn::Add(n, advance);
          stepped = hn::Add(stepped, hn::IfThenZeroElse(map.mapped, one));
          skipped = hn::Add(skipped, map.steps);
          continue;
        }
      }
      Formula::deltaStep(X, Y, delta, dx, dy, int64_t{0}, ops);
      if constexpr (Formula::signTests) {
        if (!hn::AllFalse(d, ops.takeNaNSigns())) return false;
      }
      delta.renewSquares();
      m = hn::Add(m, hn::Set(di, 1));
      n = hn::Add(n, hn::Set(d, 1.0));
      stepped = hn::Add(stepped, hn::Set(d, 1.0));
    }
  }
}

// The stages in turn until no pixel is left in either; every pixel comes
// in at count 1 with its start offset.
template <class Formula, class D>
bool iterate(D d, const DeepSpan& span) {
  StageQueues& queues = platform::perThread<StageQueues>();
  std::vector<int64_t>& running = queues.running;
  queues.mapping.clear();
  queues.stepping.clear();
  queues.periodic.clear();
  for (int64_t k = 0; k < span.size; ++k) queues.mapping.push_back(k);
  if (span.mapHeads == nullptr) {
    return runStage<Formula, Stage::kPlain>(d, span, queues.mapping, queues);
  }
  // Each stage runs the pixels waiting for it, which may move on to others.
  const auto runWaiting = [&]<Stage kStage>(std::vector<int64_t>& waiting) {
    running.swap(waiting);
    waiting.clear();
    const bool done = runStage<Formula, kStage>(d, span, running, queues);
    running.clear();
    return done;
  };
  while (!queues.mapping.empty() || !queues.stepping.empty() || !queues.periodic.empty()) {
    if (!runWaiting.template operator()<Stage::kMapping>(queues.mapping)) return false;
    if (!runWaiting.template operator()<Stage::kStepping>(queues.stepping)) return false;
    if (!runWaiting.template operator()<Stage::kPeriodic>(queues.periodic)) return false;
  }
  return true;
}

}  // namespace

bool IterateDeepSpan(const DeepSpan& span) {
  bool done = true;
  formula::withFormula(span.formula, [&]<class Formula>() {
    done = iterate<Formula>(hn::ScalableTag<double>(), span);
  });
  return done;
}

}  // namespace zelvani::vector::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zelvani::vector {

HWY_EXPORT(IterateDeepSpan);

bool iterateDeepSpan(const DeepSpan& span) {
  return span.size == 0 || HWY_DYNAMIC_DISPATCH(IterateDeepSpan)(span);
}

}  // namespace zelvani::vector
#endif  // HWY_ONCE
