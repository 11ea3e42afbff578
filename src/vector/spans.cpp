#include "vector/spans.h"

#include <array>
#include <vector>

#include "platform/per_thread.h"
#include "zelvani/platform.h"

namespace zelvani::vector {
namespace {

// Spans longer than this are cut into several; rows of the usual widths fit
// in one, so their lanes drain once per row.
constexpr std::size_t spanCapacity = 4096;

// Not zeroed: every pixel is filled before it is read, and pages the rows
// never reach are never touched.
template <class Pixel>
std::span<Pixel> scratch() {
  std::array<Pixel, spanCapacity>& pixels = platform::perThread<std::array<Pixel, spanCapacity>>();
  return {pixels.data(), spanCapacity};
}

}  // namespace

bool vectorRowsEnabled() { return vectorRowsBuilt && !platform::scalarRowsForced(); }

std::span<DirectPixel> directScratch() { return scratch<DirectPixel>(); }
std::span<PerturbedPixel> perturbedScratch() { return scratch<PerturbedPixel>(); }

std::span<DeepPixel> deepScratch(std::size_t size) {
  std::vector<DeepPixel>& pixels = platform::perThread<std::vector<DeepPixel>>();
  if (pixels.size() < size) pixels.resize(size);
  return {pixels.data(), size};
}

}  // namespace zelvani::vector
