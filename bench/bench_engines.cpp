// Speed of the engines in iterations per second (the sum of the pixels'
// plain counts; for series renders the skipped iterations count as done).
//
//   build/bench/zelvani_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include "bench_views.h"

namespace zelvani::bench {
namespace {

void directBenchmark(benchmark::State& state, const DirectView& view) {
  useSilentHost();
  auto main = CreateMainClass();
  Array2D<double> image(1, 1, view.rows, view.cols);
  double iterations = 0;
  for (auto _ : state) iterations += renderDirect(*main, view, image);
  state.counters["iterations/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
}

const Reference& sharedReference() {
  static const Reference ref = nucleusReference(20000);
  return ref;
}

void perturbationBenchmark(benchmark::State& state, const char* type, double scale) {
  useSilentHost();
  const Reference& ref = sharedReference();
  const PerturbationView view{scale};
  auto main = CreateMainClass();
  Array2D<double> image(1, 1, view.rows, view.cols);
  Array2D<int32_t> flags(1, 1, view.rows + 1, view.cols + 1);
  double iterations = 0;
  for (auto _ : state) {
    bool flagGlitch = false;
    main->zelvaniPert(image, flags, flagGlitch, std::string(type), 0, false, -1, ref.x0, ref.y0,
                      view.scale, 1, view.maxIter, 0, 0, 0, 0, 0, view.rr1(), view.rr2(),
                      view.cc1(), view.cc2(), view.rRef, view.cRef, 1, ref.xMP, ref.yMP,
                      ref.glitchDetect, 1e300, false, ref.iteration, 0);
    iterations += sumOf(image);
  }
  state.counters["iterations/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
}

void seriesBenchmark(benchmark::State& state, double scale, int16_t order) {
  useSilentHost();
  const Reference& ref = sharedReference();
  const PerturbationView view{scale};
  auto main = CreateMainClass();
  Array2D<double> image(1, 1, view.rows, view.cols);
  Array2D<int32_t> flags(1, 1, view.rows + 1, view.cols + 1);
  double iterations = 0;
  int32_t numSkip = 0;
  for (auto _ : state) {
    bool flagGlitch = false;
    main->zelvaniSeries(image, flags, flagGlitch, std::string("m"), 0, numSkip, order, false, -1,
                        ref.x0, ref.y0, view.scale, 1, view.maxIter, 0, 0, 0, 0, 0, view.rr1(),
                        view.rr2(), view.cc1(), view.cc2(), view.rRef, view.cRef, 1, 1e-6, ref.xMP,
                        ref.yMP, ref.glitchDetect, 1e300, false, ref.iteration, 0);
    iterations += sumOf(image);
  }
  state.counters["iterations/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
  state.counters["skip"] = numSkip;
}

BENCHMARK_CAPTURE(directBenchmark, m_whole_set, wholeSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(directBenchmark, m_interior_rich, interiorRich)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(perturbationBenchmark, m_1e-12, "m", 1e-12)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(seriesBenchmark, m_1e-12_either_order, 1e-12, 4)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace zelvani::bench

BENCHMARK_MAIN();
