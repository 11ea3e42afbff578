// Direct engines: every selected pixel iterates its own plane point.

#include "direct/escape.h"
#include "direct/simd_rows.h"
#include "frame/cells.h"
#include "frame/driver.h"
#include "host/cloop.h"

namespace zelvani {
namespace {

using namespace formula;

template <class Formula, bool Smooth>
void directRow(DirectJob& job, int32_t ri) {
  const int32_t res = job.res;
  const int64_t g = int64_t{res} * ri + 2;
  const double ci = job.zi - job.pixelStep * ri;
  // Re c is a running sum along the row, advanced for skipped columns too.
  double cr = job.zr - job.pixelStep;
  const int64_t lastColumn = int64_t{job.cSize} + 1;
  for (int64_t h = 2; h <= lastColumn; h += res) {
    cr = cr + job.pixelStep;
    if (!job.selection.selects(job.imageDataTemp, g, h)) continue;
    double x, y;
    Formula::start(cr, ci, job.formula, x, y);
    int64_t count = 1;
    const double value =
        iterateToEscape<Formula, Smooth>(x, y, count, cr, ci, job.maxIter, job.formula);
    writeEscapeValue(job.imageDataTemp, g, h, value, res);
  }
}

// The vectorised row body when it is built and not switched off, else the
// scalar one; both give the same bits.
template <class Formula, bool Smooth>
void runDirectRows(DirectJob& job, RenderPass& pass, int32_t rowCount) {
  if constexpr (kernels::vectorRowsBuilt) {
    if (kernels::vectorRowsEnabled()) {
      pass.runRows(rowCount, [&](int32_t ri) { directRowVector<Formula, Smooth>(job, ri); });
      return;
    }
  }
  pass.runRows(rowCount, [&](int32_t ri) { directRow<Formula, Smooth>(job, ri); });
}

template <class Formula>
void runDirect(DirectArgs& a) {
  requireValidSampling(a.res);
  requireValidFormula<Formula>(a.eqnParameter);

  DirectJob job;
  job.res = a.res;
  job.flagSmooth = a.flagSmooth;
  job.maxIter = a.maxIter;
  job.selection = {a.refreshType, a.prevMaxIter, a.r1, a.c1, a.navSize, 1, nullptr};
  job.zr = a.zr;
  job.zi = a.zi;
  job.cSize = a.cSize;
  job.pixelStep = a.scaleTerm * a.res;
  if constexpr (Formula::needsTheta) job.formula.theta = twoPi / a.eqnParameter;
  const int32_t rowCount = (int32_t{a.rSize} - 1) / a.res + 1;
  job.imageDataTemp = workingCopy(a.imageData);

  RenderPass pass(a.flagDllOption, 1);
  if (job.flagSmooth) {
    runDirectRows<Formula, true>(job, pass, rowCount);
  } else {
    runDirectRows<Formula, false>(job, pass, rowCount);
  }
  copyArray(a.imageData, job.imageDataTemp);
}

}  // namespace

void CLoop::mDbl(DirectArgs& a) { runDirect<TypeM>(a); }
void CLoop::bDbl(DirectArgs& a) { runDirect<TypeB>(a); }
void CLoop::cDbl(DirectArgs& a) { runDirect<TypeC>(a); }
void CLoop::fDbl(DirectArgs& a) { runDirect<TypeF>(a); }
void CLoop::rDbl(DirectArgs& a) { runDirect<TypeR>(a); }
void CLoop::tDbl(DirectArgs& a) { runDirect<TypeT>(a); }
void CLoop::pDbl(DirectArgs& a) { runDirect<TypeP>(a); }

}  // namespace zelvani
