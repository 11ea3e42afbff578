#pragma once
// The perturbation row bodies and pixel procedure shared by the perturbation
// and series engines of every type: a pixel follows its offset from the
// reference orbit until it glitches, escapes, diverges or the orbit ends,
// then finishes by direct iteration. The vectorised row body runs the loops
// of many pixels in a span kernel and finishes every pixel in column order
// here, so the value a glitched pixel inherits from its left neighbour, the
// glitch counter and the first error of a row are those of the scalar one.

#include <cstdint>

#include "direct/escape.h"
#include "frame/cells.h"
#include "frame/row_walk.h"
#include "perturbation/perturbation_job.h"
#include "perturbation/step.h"
#include "vector/spans.h"

namespace zelvani {

// Where a pixel enters the perturbation loop: reference index and delta.
struct PixelStart {
  int64_t index;
  double a;
  double b;
};

// A row's state that carries over from pixel to pixel: a glitched pixel
// takes the escape value last written in its row. The direct loop tallies
// the steps of the row's continuations.
struct RowState {
  double escapeValue;
  DirectLoop loop;

  explicit RowState(const PerturbationJob& job) : escapeValue(0), loop(job.directLoop()) {}
};

// What follows the perturbation loop: flag a glitched pixel, or continue
// from the full value (x, y) of the loop's last count by direct iteration;
// then the maxPastRef rule and the write.
template <class Formula, bool Smooth>
inline void finishPixel(PerturbationJob& job, RowState& row, int64_t g, int64_t h, double cr,
                        double ci, double x, double y, int64_t count, bool glitched) {
  auto flag = [&] {
    job.glitchFlagTemp.at(g, h, "glitchFlag") = 1;
    job.cntFlagGlitch.fetch_add(1, std::memory_order_relaxed);
    if (job.flagDebugGlitch) row.escapeValue = job.maxIter;
  };
  if (glitched) {
    flag();
  } else {
    row.escapeValue = iterateToEscape<Formula, Smooth>(x, y, count, cr, ci, row.loop, job.formula);
  }
  if (job.maxPastRef != 0 && count > job.maxPastRef) flag();
  writeEscapeValue(job.imageDataTemp, g, h, row.escapeValue, job.res);
}

template <class Formula, bool Smooth>
inline void perturbPixel(PerturbationJob& job, RowState& row, int64_t g, int64_t h, double cr,
                         double ci, double dx, double dy, PixelStart start) {
  const ReferenceOrbit& ref = *job.reference;
  const int64_t loopEnd = ref.loopEnd();
  const double bailout = job.bailout;
  auto delta = formula::Delta<double>::of(start.a, start.b);
  double x = 0;
  double y = 0;
  int64_t count = 0;
  bool glitched = false;

  for (int64_t n = start.index;; ++n) {
    if (n > loopEnd) {
      // Past the supplied orbit while the pass still expects steps.
      if (n <= job.iteration) ref.throwUnreadable(n);
      break;
    }
    count = n;
    FirstExit exit;
    perturbationStep<Formula>(ref[n], n, delta, dx, dy, job.formula, bailout, job.divThreshold,
                              x, y, exit);
    if (exit.kind != StepExit::None) {
      glitched = exit.kind == StepExit::Glitch;
      break;
    }
  }

  finishPixel<Formula, Smooth>(job, row, g, h, cr, ci, x, y, count, glitched);
}

// The walk of row ri of the area around the reference pixel, and the row's
// pixel offset dy.
inline RowWalk perturbationRowWalk(const PerturbationJob& job, int32_t ri) {
  const int64_t rowOffset = int64_t{job.res} * ri + job.rr1;
  return {job.rRef + rowOffset,
          job.cRef + job.cc1,
          job.cRef + job.cc2,
          job.res,
          job.zrP - job.pixelStepP,
          job.pixelStepP,
          rowOffset == 0 ? job.cRef : -1};
}

// startPixel(dx, dy) gives each computed pixel's PixelStart.
template <class Formula, bool Smooth, class StartPixel>
void perturbationRow(PerturbationJob& job, int32_t ri, const StartPixel& startPixel) {
  const RowWalk walk = perturbationRowWalk(job, ri);
  const double ci = job.ziP - job.pixelStepP * ri;
  const double dy = static_cast<double>(-(walk.g - job.rRef)) * job.scaleTerm;
  RowState row(job);
  walkRow(walk, job.selection, job.imageDataTemp, [&](int64_t h, double cr) {
    const double dx = static_cast<double>(h - job.cRef) * job.scaleTerm;
    perturbPixel<Formula, Smooth>(job, row, walk.g, h, cr, ci, dx, dy, startPixel(dx, dy));
  });
  platform::tallyDirectSteps(row.loop.steps);
}

// The same row with the perturbation loops run by the span kernel. A pixel
// the kernel cannot take (its start or its loop raises an error) is redone
// here in scalar, in its turn, so the error surfaces at the same point.
template <class Formula, bool Smooth, class StartPixel>
void perturbationRowVector(PerturbationJob& job, int32_t ri, const StartPixel& startPixel) {
  using vector::PerturbedExit;
  const RowWalk walk = perturbationRowWalk(job, ri);
  const double ci = job.ziP - job.pixelStepP * ri;
  const double dy = static_cast<double>(-(walk.g - job.rRef)) * job.scaleTerm;
  const ReferenceOrbit& ref = *job.reference;
  RowState row(job);
  walkInSpans(
      vector::perturbedScratch(),
      [&](auto&& visit) { walkRow(walk, job.selection, job.imageDataTemp, visit); },
      [&](vector::PerturbedPixel& p, int64_t h, double cr) {
        p.h = h;
        p.cr = cr;
        p.dx = static_cast<double>(h - job.cRef) * job.scaleTerm;
        p.exit = PerturbedExit::Pending;
        try {
          const PixelStart start = startPixel(p.dx, dy);
          p.index = start.index;
          p.a = start.a;
          p.b = start.b;
        } catch (...) {
          p.exit = PerturbedExit::Redo;
        }
      },
      [&](vector::PerturbedPixel* pixels, int64_t size) {
        vector::perturbSpan({formula::formulaId<Formula>(), static_cast<double>(job.bailout),
                             job.divThreshold, dy, job.formula.theta, &ref[0], ref.loopEnd(),
                             job.iteration, pixels, size});
        for (int64_t i = 0; i < size; ++i) {
          const vector::PerturbedPixel& p = pixels[i];
          if (p.exit == PerturbedExit::Redo) {
            perturbPixel<Formula, Smooth>(job, row, walk.g, p.h, p.cr, ci, p.dx, dy,
                                          startPixel(p.dx, dy));
          } else {
            finishPixel<Formula, Smooth>(job, row, walk.g, p.h, p.cr, ci, p.x, p.y, p.count,
                                         p.exit == PerturbedExit::Glitch);
          }
        }
      });
  platform::tallyDirectSteps(row.loop.steps);
}

// Runs the rows of a perturbation or series pass with the vectorised row
// body when it is built and not switched off, else with the scalar one; both
// give the same bits.
template <class Formula, bool Smooth, class StartPixel>
void runPerturbationRows(PerturbationJob& job, RenderPass& pass, const StartPixel& startPixel) {
  if constexpr (vector::vectorRowsBuilt) {
    if (vector::vectorRowsEnabled()) {
      pass.runRows(job.rowCount, [&](int32_t ri) {
        perturbationRowVector<Formula, Smooth>(job, ri, startPixel);
      });
      return;
    }
  }
  pass.runRows(job.rowCount,
               [&](int32_t ri) { perturbationRow<Formula, Smooth>(job, ri, startPixel); });
}

}  // namespace zelvani
