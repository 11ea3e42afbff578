#pragma once
// The render job of a series pass: the perturbation job plus the series
// coefficients and the skip chosen for the pass.

#include <cstdint>

#include "perturbation/perturbation_job.h"
#include "series/coefficients.h"

namespace zelvani {

struct SeriesJob : PerturbationJob {
  int16_t rr2;
  int32_t numPointsMP;
  int32_t prevGlitchInfo2;
  double seriesTolerance;
  SeriesCoefficients coefficients;
  // The series is not used in this pass: every pixel starts at index 1.
  bool skipSeriesFlag = false;
  // Reference index at which pixels start.
  int32_t skipNumber = 0;
  // With both orders built: evaluate order 3 rather than order 5.
  bool useOrder3 = false;
};

// Builds the coefficients and chooses skipSeriesFlag, skipNumber and
// useOrder3 by comparing the series with exact perturbation at the four
// corners of the area.
template <class Formula>
void chooseSkip(SeriesJob& job, SeriesOrder order);

}  // namespace zelvani
