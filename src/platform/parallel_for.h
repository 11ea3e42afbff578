#pragma once
// Parallel loop over an index range on OpenMP worker threads.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

namespace zelvani::platform {

// Runs body(i) for every i in [first, last), dynamically scheduled because
// rows differ greatly in cost. maxDegree > 0 caps the number of threads.
// When body throws, no index above the failing one is started any more and
// the exception of the lowest failing index is rethrown, so the error a
// caller sees does not depend on scheduling.
template <class Body>
void parallelFor(int64_t first, int64_t last, int maxDegree, Body&& body) {
  if (last <= first) return;
  int threads = omp_get_max_threads();
  if (maxDegree > 0) threads = std::min(threads, maxDegree);
  threads = static_cast<int>(std::min<int64_t>(threads, last - first));

  std::atomic<int64_t> lowestFailure{std::numeric_limits<int64_t>::max()};
  std::exception_ptr failure;
  std::mutex failureMutex;

#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int64_t i = first; i < last; ++i) {
    if (i > lowestFailure.load(std::memory_order_relaxed)) continue;
    try {
      body(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (i < lowestFailure.load(std::memory_order_relaxed)) {
        lowestFailure.store(i, std::memory_order_relaxed);
        failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zelvani::platform
