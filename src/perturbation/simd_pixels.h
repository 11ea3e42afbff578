#pragma once
// The vectorised perturbation row body, shared by the perturbation and series
// engines: the scalar row walk collects the selected pixels with their
// starts, the span kernel runs their perturbation loops, and every pixel is
// then continued, flagged and written in column order by the scalar code. So
// the value a glitched pixel inherits from its left neighbour, the glitch
// counter and the first error of a row are those of the scalar row body.

#include <exception>

#include "direct/row_kernels.h"
#include "perturbation/pixel.h"

namespace zelvani {

template <class Formula, bool Smooth, class StartPixel>
void perturbationRowVector(PerturbationJob& job, int32_t ri, const StartPixel& startPixel) {
  using kernels::Exit;
  const int32_t res = job.res;
  const int64_t rowOffset = int64_t{res} * ri + job.rr1;
  const int64_t g = job.rRef + rowOffset;
  const double ci = job.ziP - job.pixelStepP * ri;
  const double dy = static_cast<double>(-rowOffset) * job.scaleTerm;
  double cr = job.zrP - job.pixelStepP;
  RowState row;
  const std::span<kernels::PerturbedPixel> scratch = kernels::perturbedScratch();
  const ReferenceOrbit& ref = *job.reference;

  int64_t colOffset = job.cc1;
  std::exception_ptr walkError;
  while (colOffset <= job.cc2 && !walkError) {
    // Walk as far as the scratch holds; a selection error ends the walk, and
    // is raised once the pixels before it are written.
    int64_t size = 0;
    for (; colOffset <= job.cc2 && size < static_cast<int64_t>(scratch.size()); colOffset += res) {
      cr = cr + job.pixelStepP;
      if (rowOffset == 0 && colOffset == 0) continue;
      const int64_t h = job.cRef + colOffset;
      bool selected;
      try {
        selected = job.selection.selects(job.imageDataTemp, g, h);
      } catch (...) {
        walkError = std::current_exception();
        break;
      }
      if (!selected) continue;
      kernels::PerturbedPixel& p = scratch[size++];
      p.h = h;
      p.cr = cr;
      p.dx = static_cast<double>(colOffset) * job.scaleTerm;
      p.exit = Exit::Pending;
      try {
        const PixelStart start = startPixel(p.dx, dy);
        p.index = start.index;
        p.a = start.a;
        p.b = start.b;
      } catch (...) {
        // Raised again, in its turn, when the scalar code redoes the pixel.
        p.exit = Exit::Redo;
      }
    }

    kernels::perturbSpan({kernels::formulaId<Formula>(), static_cast<double>(job.bailout),
                          job.divThreshold, dy, job.formula.theta, &ref[0], ref.loopEnd(),
                          job.iteration, scratch.data(), size});

    for (int64_t i = 0; i < size; ++i) {
      const kernels::PerturbedPixel& p = scratch[i];
      if (p.exit == Exit::Redo) {
        perturbPixel<Formula, Smooth>(job, row, g, p.h, p.cr, ci, p.dx, dy, startPixel(p.dx, dy));
      } else {
        finishPixel<Formula, Smooth>(job, row, g, p.h, p.cr, ci, p.x, p.y, p.count,
                                     p.exit == Exit::Glitch);
      }
    }
  }
  if (walkError) std::rethrow_exception(walkError);
}

// Runs the rows of a perturbation or series pass with the vectorised row
// body when it is built and not switched off, else with the scalar one; both
// give the same bits.
template <class Formula, bool Smooth, class StartPixel>
void runPerturbationRows(PerturbationJob& job, RenderPass& pass, const StartPixel& startPixel) {
  if constexpr (kernels::vectorRowsBuilt) {
    if (kernels::vectorRowsEnabled()) {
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
