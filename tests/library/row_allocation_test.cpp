// Row bodies allocate nothing per row or per pixel: once a thread has run a
// row, a pass of four times as many rows, or one that computes every pixel
// instead of none, makes exactly as many allocations (those of the driver:
// working copies, progress texts).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>

#include "test_host.h"
#include "zelvani/main_class.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC pairs these with the library's own operator new and warns; they are
// the replacements of that very operator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zelvani {
namespace {

// Allocations made by one call of `render`.
template <class Render>
long allocationsOf(Render render) {
  allocations = 0;
  counting = true;
  render();
  counting = false;
  return allocations.load();
}

// A host that keeps nothing, so that its own storage does not grow.
class SilentHost : public HostApplication {
 public:
  void setStatusBar(const std::string&) override {}
};

// One thread (degree limit 1), so that its per-thread scratch is reused; 80
// and 320 rows both run in 10 chunks on 8 processors.
class RowAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::registerHostApplication(std::make_shared<SilentHost>()); }
  testing::HostScope host{8};
  const int16_t oneThread = 7;
};

TEST_F(RowAllocationTest, DirectRows) {
  auto render = [&](int16_t rows) {
    Array2D<double> image(1, 1, rows, 300);
    CreateMainClass()->zelvaniDbl(image, std::string("m"), 0, true, oneThread, -2.1, 1.3, 0.01, 1,
                                  200, 0, 0, 0, 0, 0, rows, 300);
  };
  render(80);
  EXPECT_EQ(allocationsOf([&] { render(80); }), allocationsOf([&] { render(320); }));
}

TEST_F(RowAllocationTest, PerturbationAndSeriesRows) {
  const int32_t length = 500;
  Array2D<double> xMP(1, 1, length, 1), yMP(1, 1, length, 1), glitchDetect(1, 1, length, 1);
  double x = -1.3931, y = 0.0033;
  for (int n = 1; n <= length; ++n) {
    xMP(n, 1) = x;
    yMP(n, 1) = y;
    glitchDetect(n, 1) = 1e-6 * (x * x + y * y);
    const double xn = x * x - y * y - 1.3931;
    y = 2 * x * y + 0.0033;
    x = xn;
  }
  // With refreshType 2 and prevMaxIter 500, an image of 500s is computed in
  // full and one of 0s not at all.
  auto render = [&](int16_t rows, bool series, double oldValue) {
    Array2D<double> image(1, 1, rows, 300);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= 300; ++c) image(r, c) = oldValue;
    }
    Array2D<int32_t> flags(1, 1, rows + 1, 301);
    bool flagGlitch = false;
    int32_t numSkip = 0;
    const int16_t rr1 = -10, rr2 = static_cast<int16_t>(rows - 11);
    if (series) {
      CreateMainClass()->zelvaniSeries(image, flags, flagGlitch, std::string("m"), 0, numSkip, 4,
                                       false, oneThread, -1.3931, 0.0033, 1e-5, 1, 500, 2,
                                       500, 0, 0, 0, rr1, rr2, -150, 149, 12, 152, 1,
                                       1e-6, xMP, yMP, glitchDetect, 1e300, false, length, 0);
    } else {
      CreateMainClass()->zelvaniPert(image, flags, flagGlitch, std::string("m"), 0, false,
                                     oneThread, -1.3931, 0.0033, 1e-5, 1, 500, 2, 500, 0,
                                     0, 0, rr1, rr2, -150, 149, 12, 152, 1, xMP, yMP, glitchDetect,
                                     1e300, false, length, 0);
    }
  };
  render(80, false, 500);
  EXPECT_EQ(allocationsOf([&] { render(80, false, 500); }),
            allocationsOf([&] { render(320, false, 500); }));
  // Series passes share the perturbation row body; their pre-pass depends on
  // the view, so the same view is compared computing every pixel and none.
  render(80, true, 500);
  EXPECT_EQ(allocationsOf([&] { render(80, true, 500); }),
            allocationsOf([&] { render(80, true, 0); }));
}

}  // namespace
}  // namespace zelvani
