#pragma once
// The vectorised direct row body: the scalar row walk collects the selected
// pixels, the span kernel iterates them, and every pixel is finished and
// written in column order by the scalar code, so the values, and the first
// error of a row, are those of the scalar row body.

#include <exception>

#include "direct/escape.h"
#include "direct/row_kernels.h"
#include "frame/cells.h"
#include "frame/render_job.h"

namespace zelvani {

template <class Formula, bool Smooth>
void directRowVector(DirectJob& job, int32_t ri) {
  const int32_t res = job.res;
  const int64_t g = int64_t{res} * ri + 2;
  const double ci = job.zi - job.pixelStep * ri;
  double cr = job.zr - job.pixelStep;
  const int64_t lastColumn = int64_t{job.cSize} + 1;
  const std::span<kernels::DirectPixel> scratch = kernels::directScratch();

  int64_t h = 2;
  std::exception_ptr walkError;
  while (h <= lastColumn && !walkError) {
    // Walk as far as the scratch holds; a selection error ends the walk, and
    // is raised once the pixels before it are written.
    int64_t size = 0;
    for (; h <= lastColumn && size < static_cast<int64_t>(scratch.size()); h += res) {
      cr = cr + job.pixelStep;
      bool selected;
      try {
        selected = job.selection.selects(job.imageDataTemp, g, h);
      } catch (...) {
        walkError = std::current_exception();
        break;
      }
      if (selected) scratch[size++] = {h, cr, 0, 0, 0};
    }

    kernels::iterateDirectSpan({kernels::formulaId<Formula>(), escapeRadius<Smooth>, job.maxIter,
                                ci, job.formula.theta, scratch.data(), size});

    for (int64_t i = 0; i < size; ++i) {
      const kernels::DirectPixel& p = scratch[i];
      // The loop test fails at once: this only forms the escape value.
      int64_t count = p.count;
      const double value =
          iterateToEscape<Formula, Smooth>(p.x, p.y, count, p.cr, ci, job.maxIter, job.formula);
      writeEscapeValue(job.imageDataTemp, g, p.h, value, res);
    }
  }
  if (walkError) std::rethrow_exception(walkError);
}

}  // namespace zelvani
