#pragma once
// The render job of perturbation and series passes, and its setup and
// copy-back, shared by both families.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "direct/escape.h"
#include "frame/cells.h"
#include "frame/render_pass.h"
#include "frame/render_job.h"
#include "perturbation/reference_orbit.h"

namespace zelvani {

struct PerturbationJob : RenderJob {
  double zrP;
  double ziP;
  double pixelStepP;
  int16_t rr1;
  int16_t cc1;
  int16_t cc2;
  int16_t rRef;
  int16_t cRef;
  double scaleTerm;
  double divThreshold;
  bool flagDebugGlitch;
  int32_t iteration;
  int32_t maxPastRef;
  int32_t bailout;
  std::optional<ReferenceOrbit> reference;
  Array2D<int32_t> glitchFlagTemp;  // views glitchFlagStorage
  std::unique_ptr<int32_t[]> glitchFlagStorage;
  std::atomic<int64_t> cntFlagGlitch{0};
  int32_t rowCount;
};

// Checks what the engines cannot render and fills the job (working copies
// included); the host's flagGlitch is cleared as the pass starts.
template <class Formula>
void setUpPerturbationJob(PerturbationJob& job, PertArgs& a) {
  requireValidSampling(a.res);
  requireValidFormula<Formula>(a.eqnParameter);
  if (a.iteration < 1) throw ArgumentError("iteration must be at least 1");

  job.res = a.res;
  job.flagSmooth = a.flagSmooth;
  job.maxIter = a.maxIter;
  job.selection = {a.refreshType, a.prevMaxIter, a.dr,          a.dc,
                   a.navSize,     a.numPointsMP, a.prevGlitchFlag};
  job.zrP = a.x0 + a.scaleTerm * a.cc1;
  job.ziP = a.y0 - a.scaleTerm * a.rr1;
  job.pixelStepP = a.scaleTerm * a.res;
  job.rr1 = a.rr1;
  job.cc1 = a.cc1;
  job.cc2 = a.cc2;
  job.rRef = a.rRef;
  job.cRef = a.cRef;
  job.scaleTerm = a.scaleTerm;
  job.divThreshold = a.divThreshold;
  job.flagDebugGlitch = a.flagDebugGlitch;
  job.iteration = a.iteration;
  job.maxPastRef = a.maxPastRef;
  job.bailout = a.flagSmooth ? highBailout : 4;
  if constexpr (Formula::needsTheta) job.formula.theta = twoPi / a.eqnParameter;
  job.rowCount = (int32_t{a.rr2} - a.rr1) / a.res + 1;
  job.reference.emplace(a.xMP, a.yMP, a.glitchDetect, a.iteration);

  job.imageDataTemp = workingCopy(a.imageData, job.imageDataStorage);
  job.glitchFlagTemp = workingCopy(a.glitchFlag, job.glitchFlagStorage);
  a.flagGlitch = false;
  job.cntFlagGlitch = 0;
}

// Fills the host's arrays from the working copies once every row is done.
inline void copyBackPerturbation(PerturbationJob& job, PertArgs& a) {
  copyArray(a.imageData, job.imageDataTemp);
  copyArray(a.glitchFlag, job.glitchFlagTemp);
  if (job.cntFlagGlitch.load() > 0) a.flagGlitch = true;
}

}  // namespace zelvani
