#pragma once
// The arguments of one engine routine and the render job a driver builds
// from them for its row bodies.

#include <atomic>
#include <cstdint>
#include <memory>

#include "direct/escape.h"
#include "direct/formula_table.h"
#include "frame/selection.h"
#include "platform/direct_loop_settings.h"
#include "zelvani/array2d.h"
#include "zelvani/escape.h"

namespace zelvani {

// Arguments of the direct routines (eqnParameter is read by type r only).
struct DirectArgs {
  Array2D<double>& imageData;
  double eqnParameter;
  bool flagSmooth;
  int16_t flagDllOption;
  double zr;
  double zi;
  double scaleTerm;
  int16_t res;
  int32_t maxIter;
  int16_t refreshType;
  int32_t prevMaxIter;
  int16_t r1;
  int16_t c1;
  int16_t navSize;
  int16_t rSize;
  int16_t cSize;
};

// Arguments of the perturbation routines.
struct PertArgs {
  Array2D<double>& imageData;
  Array2D<int32_t>& glitchFlag;
  bool& flagGlitch;
  double eqnParameter;
  bool flagSmooth;
  int16_t flagDllOption;
  double x0;
  double y0;
  double scaleTerm;
  int16_t res;
  int32_t maxIter;
  int16_t refreshType;
  int32_t prevMaxIter;
  int16_t dr;
  int16_t dc;
  int16_t navSize;
  int16_t rr1;
  int16_t rr2;
  int16_t cc1;
  int16_t cc2;
  int16_t rRef;
  int16_t cRef;
  int32_t numPointsMP;
  const Array2D<double>& xMP;
  const Array2D<double>& yMP;
  const Array2D<double>& glitchDetect;
  double divThreshold;
  bool flagDebugGlitch;
  int32_t iteration;
  int32_t maxPastRef;
  const Array2D<int32_t>* prevGlitchFlag;
};

// Arguments of the series routines: the perturbation ones and the series'.
struct SeriesArgs {
  PertArgs pert;
  int32_t& numSkip;
  int16_t orderOption;
  double seriesTolerance;
  int32_t prevGlitchInfo2;
};

// Fields every engine family shares.
struct RenderJob {
  int16_t res;
  bool flagSmooth;
  int32_t maxIter;
  SelectionRules selection;
  Array2D<double> imageDataTemp;  // views imageDataStorage
  std::unique_ptr<double[]> imageDataStorage;
  formula::PlainOps formula;
  bool stopCycles = platform::directCyclesStopped();

  // A row's direct loop, with its own tally of steps.
  DirectLoop directLoop() const { return {maxIter, stopCycles}; }
};

struct DirectJob : RenderJob {
  double zr;
  double zi;
  double pixelStep;
  int16_t cSize;
};

}  // namespace zelvani
