#include <omp.h>

#include <atomic>
#include <optional>
#include <thread>

#include "zelvani/platform.h"

namespace zelvani::platform {
namespace {
std::atomic<bool> overridden{false};
std::atomic<int> processorOverride{0};
}  // namespace

int logicalProcessorCount() {
  if (overridden.load()) return processorOverride.load();
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? omp_get_num_procs() : static_cast<int>(n);
}

void setLogicalProcessorCountOverride(std::optional<int> count) {
  processorOverride.store(count.value_or(0));
  overridden.store(count.has_value());
}

}  // namespace zelvani::platform
