// The whole conformance corpus through IDispatch. Every case must match bit
// for bit, except that where cosine, sine or the logarithm feed the values
// (smooth escape values, type r) the math library of the Windows runtime may
// round differently: such cases are listed and counted, not failed, when the
// difference is as narrow as another rounding could make it.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com_support.h"
#include "test_environment.h"
#include "zelvani_dll.h"

namespace zelvani::wintest {
namespace {

TEST(CorpusThroughDispatch, EveryCaseMatches) {
  const std::vector<CorpusCase>& cases = corpus();
  ASSERT_FALSE(cases.empty());
  const CallStyle styles[] = {CallStyle::Literals, CallStyle::Variables, CallStyle::NamedVariants};

  int exact = 0;
  int failed = 0;
  std::vector<std::string> mathDifferences;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CorpusCase& c = cases[i];
    // Each case in one calling style, so every style meets every kind of call.
    const CallStyle style = styles[i % 3];
    DispatchPtr object(ZelvaniDll::instance().create());
    ASSERT_NE(nullptr, object.get());
    const Observed got = replay(object.get(), c.call, style);
    const Verdict v = judge(c, got);
    if (v.accepted) {
      ++exact;
    } else if (v.mathRounding) {
      mathDifferences.push_back(c.name + " (" + styleName(style) + "): " + v.difference);
    } else {
      ++failed;
      ADD_FAILURE() << c.name << " [" << c.group << ", " << styleName(style) << "]: " << v.difference;
    }
  }
  ZelvaniDll::instance().poseProcessors(std::nullopt);

  for (const std::string& d : mathDifferences) std::printf("  math-library difference: %s\n", d.c_str());
  std::printf("corpus through IDispatch: %zu cases, %d bit for bit, %zu differ only in values fed by cos/sin/log, "
              "%d failed\n",
              cases.size(), exact, mathDifferences.size(), failed);
  std::fflush(stdout);
  RecordProperty("bitExact", exact);
  RecordProperty("mathLibraryDifferences", static_cast<int>(mathDifferences.size()));
}

}  // namespace
}  // namespace zelvani::wintest
