#pragma once
// Vectorised inner loops behind the row bodies. A row body walks its row
// (running sum of Re c, pixel selection), hands the selected pixels to a span
// kernel that iterates many of them at once, then finishes and writes every
// pixel in column order with the scalar code. The kernels instantiate the
// formula table's policies on vector lanes and only decide where each
// pixel's loop stops, so the results are the bits of the scalar row bodies.

#include <cstdint>
#include <span>

#ifndef ZELVANI_SIMD
#define ZELVANI_SIMD 0
#endif

namespace zelvani {
struct ReferencePoint;
}

namespace zelvani::vector {

// Whether this build has the vectorised kernels at all.
inline constexpr bool vectorRowsBuilt = ZELVANI_SIMD != 0;

// True when row bodies should use the kernels: built with them and the
// scalar rows not forced (platform::forceScalarRows).
bool vectorRowsEnabled();

// One selected pixel of a direct row. The kernel reads cr and writes the
// final z and count, the state at which the scalar loop test stops; for a
// pixel caught in a cycle, count maxIter and a z of its cycle.
struct DirectPixel {
  int64_t h;
  double cr;
  double x;
  double y;
  int64_t count;
};

struct DirectSpan {
  uint8_t formula;  // formula::formulaId
  double radius;
  int32_t maxIter;
  bool stopCycles;
  double ci;
  double theta;
  DirectPixel* pixels;
  int64_t size;
};

// Iterates every pixel of the span from its start value until the direct
// loop test stops it, or until it is caught in a cycle when stopCycles is
// set. Returns the steps taken.
int64_t iterateDirectSpan(const DirectSpan& span);

// Where a pixel stands in the perturbation kernel.
enum class PerturbedExit : uint8_t {
  // Waiting for a lane (set by the row walk), and in a lane.
  Pending,
  Started,
  // Escape, divergence or end of the orbit: continue directly from (x, y).
  Continue,
  Glitch,
  // The scalar loop raises an error for this pixel (sign of NaN, orbit
  // unreadable) or starts outside the orbit: the row redoes it in scalar,
  // in column order, so the same error surfaces at the same point.
  Redo,
};

// One selected pixel of a perturbation row: its start (index, a, b) in,
// where and how it left the loop out.
struct PerturbedPixel {
  int64_t h;
  double cr;
  double dx;
  int64_t index;
  double a;
  double b;
  PerturbedExit exit;
  int64_t count;
  double x;
  double y;
};

struct PerturbedSpan {
  uint8_t formula;  // formula::formulaId
  double bailout;
  double divThreshold;
  double dy;
  double theta;
  // Z_n and thresholds for 1 <= n <= loopEnd; reading past loopEnd while
  // n <= iteration is an error.
  const ReferencePoint* reference;
  int64_t loopEnd;
  int64_t iteration;
  PerturbedPixel* pixels;
  int64_t size;
};

// Runs the perturbation loop of every Pending pixel.
void perturbSpan(const PerturbedSpan& span);

// Per-thread scratch for one span, allocated on a thread's first row and
// reused by every later row and pass.
std::span<DirectPixel> directScratch();
std::span<PerturbedPixel> perturbedScratch();

}  // namespace zelvani::vector

namespace zelvani::vector {

// One pixel of a deep row: its offset in, where its loop stopped out (final
// value, count) with the steps it took and its restarts on the reference.
struct DeepPixel {
  double dx = 0;
  double dy = 0;
  double x = 0;
  double y = 0;
  int64_t count = 0;
  int64_t steps = 0;    // taken one by one
  int64_t skipped = 0;  // covered by maps
  int64_t rebases = 0;
  // Where the pixel's loop stands: its offset and reference index, with
  // count and the tallies above. A pixel comes in at count 1, index 1, with
  // the formula's start offset and everything else 0.
  double a = 0;
  double b = 0;
  int64_t m = 0;
  // The cycle check at restarts: the offset saved, restarts so far and the
  // restart at which the next is saved.
  double savedA = 0;
  double savedB = 0;
  int64_t restarts = 0;
  int64_t nextSave = 0;
};

// How a bilinear table lies for gathering: per reference index a head,
// (first entry << kMapCountBits) | number of entries, the maps of 2, 4, 8 …
// steps from there; per entry kMapWords doubles: A's parts, B's parts and
// the squared radius.
inline constexpr int kMapCountBits = 6;
inline constexpr int kMapWords = 5;

// A row of the deep engine, for formulas that restart at the reference's
// beginning (c enters every count alike).
struct DeepSpan {
  uint8_t formula;  // formula::formulaId
  double radius;
  int32_t maxIter;
  // Z_0 = 0, Z_1 … Z_last as separate parts, for gathering.
  const double* refX;
  const double* refY;
  int64_t last;
  DeepPixel* pixels;
  int64_t size;
  // The bilinear table (deep::BlaTable<double>'s heads and words), or null
  // for plain steps only.
  const int64_t* mapHeads = nullptr;
  const double* mapWords = nullptr;
  // Per reference index, the longest map from there (kMapWords each, radius
  // 0 where there is none) and the squared radius of the shortest.
  const double* mapTops = nullptr;
  const double* mapBottomRadii = nullptr;
  // Tried first from index 1: the entry of the whole orbit's map (−1: none)
  // and its steps.
  int64_t wholeEntry = -1;
  int64_t wholeSteps = 0;
  // No map holds for a squared offset at or above this.
  double mapRadiusSquaredLimit = 0;
};

// Runs every pixel's loop. Returns false, with the pixels' results
// unspecified, when a lane met the sign of a NaN: the caller redoes the row
// with plain numbers, which raise that error in its turn.
bool iterateDeepSpan(const DeepSpan& span);

// Per-thread scratch of at least `size` deep pixels.
std::span<DeepPixel> deepScratch(std::size_t size);

}  // namespace zelvani::vector
