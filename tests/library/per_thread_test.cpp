// Per-thread scratch objects: one per thread, kept while the thread runs and
// deleted, whole, when it ends.

#include "platform/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace zelvani {
namespace {

struct Tracked {
  static constexpr uint64_t kGuard = 0x5a17'c0de'0bad'f00d;
  static inline std::atomic<int> alive{0};
  static inline std::atomic<int> deletedWhole{0};

  uint64_t guard = kGuard;
  std::vector<int> owned = std::vector<int>(1000, 7);

  Tracked() { ++alive; }
  ~Tracked() {
    // Read the way a scratch row's owner would: from the object's own memory.
    if (guard == kGuard && owned.size() == 1000 && owned.back() == 7) ++deletedWhole;
    --alive;
  }
};

// Threads that end free their objects' memory for the next ones, so a
// deleter that read freed memory would find it taken; several rounds make
// that near certain.
TEST(PerThreadTest, EachThreadHasItsOwnObjectUntilItEnds) {
  constexpr int rounds = 6, threads = 8;
  for (int round = 0; round < rounds; ++round) {
    std::vector<const Tracked*> seen(threads);
    std::vector<char> stable(threads);  // not vector<bool>: each thread writes its own
    // Every thread holds its object until all have theirs.
    std::latch allHold(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        Tracked& first = platform::perThread<Tracked>();
        first.owned[0] = t;
        allHold.arrive_and_wait();
        const std::vector<int> churn(2000, t);
        Tracked& again = platform::perThread<Tracked>();
        seen[t] = &first;
        stable[t] = &first == &again && again.owned[0] == churn.back();
      });
    }
    for (std::thread& w : workers) w.join();

    EXPECT_EQ(std::set<const Tracked*>(seen.begin(), seen.end()).size(), threads);
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(stable[t]) << "thread " << t;
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(Tracked::deletedWhole, (round + 1) * threads) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvani
