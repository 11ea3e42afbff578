#include "vector/phase_cache.h"

#include <cstring>

#include "direct/formula_table.h"
#include "platform/per_thread.h"

namespace zelvani::vector {

void PhaseCache::prepare(double theta) {
  uint64_t bits;
  std::memcpy(&bits, &theta, sizeof bits);
  if (prepared_ && bits == thetaBits_) return;
  for (int64_t& key : keys_) key = -1;
  prepared_ = true;
  thetaBits_ = bits;
  theta_ = theta;
}

void PhaseCache::fill(int64_t k) {
  const std::size_t i = slot(k);
  formula::phaseOf(theta_, k, cosines_[i], sines_[i]);
  keys_[i] = k;
}

PhaseCache& phaseCache() {
  // Not zeroed: prepare() marks every entry empty before the first use.
  return platform::perThread<PhaseCache>();
}

}  // namespace zelvani::vector
