#pragma once
// Replay of library calls written as JSON: one call record in, the host's
// view after the call out. A record that cannot be read becomes a failed
// result with an "argument" error, so a stream of records always yields one
// result per record.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "call/call_json.h"
#include "zelvani/main_class.h"

namespace zelvani::app {

enum class CallMethod { Dbl, Pert, Series };

// One call as the host makes it: the platform it runs on and every argument.
// Parameters a method does not take keep their defaults.
struct CallRecord {
  CallMethod method = CallMethod::Dbl;
  std::optional<int> processors;  // nullopt: the machine's own count
  bool host = true;               // whether a host application receives progress texts

  Array2D<double> imageData;
  Array2D<int32_t> glitchFlag;
  bool flagGlitch = false;
  int32_t numSkip = 0;
  TypeCode typeOption;
  double eqnParameter = 0;
  int16_t orderOption = 0;
  bool flagSmooth = false;
  int16_t flagDllOption = 0;
  double zr = 0;
  double zi = 0;
  double x0 = 0;
  double y0 = 0;
  double scaleTerm = 0;
  int16_t res = 0;
  int32_t maxIter = 0;
  int16_t refreshType = 0;
  int32_t prevMaxIter = 0;
  int16_t r1 = 0;
  int16_t c1 = 0;
  int16_t dr = 0;
  int16_t dc = 0;
  int16_t navSize = 0;
  int16_t rSize = 0;
  int16_t cSize = 0;
  int16_t rr1 = 0;
  int16_t rr2 = 0;
  int16_t cc1 = 0;
  int16_t cc2 = 0;
  int16_t rRef = 0;
  int16_t cRef = 0;
  int32_t numPointsMP = 0;
  double seriesTolerance = 0;
  Array2D<double> xMP;
  Array2D<double> yMP;
  Array2D<double> glitchDetect;
  double divThreshold = 0;
  bool flagDebugGlitch = false;
  int32_t iteration = 0;
  int32_t maxPastRef = 0;
  std::optional<Array2D<int32_t>> prevGlitchFlag;
  int32_t prevGlitchInfo2 = 0;
};

// Reads a call record; throws ArgumentError naming the first thing wrong.
CallRecord parseCallRecord(std::string_view jsonLine);

// Runs one call record: poses the platform it names (processor count, host
// application; both stay posed afterwards) and returns the result record
// {"ok", "error", "args", "progress"}.
OrderedJson replayCall(CallRecord& call);

// Reads, runs and formats one call record; the result is one line of JSON
// without the line break. Never throws for a bad record.
std::string replayCallLine(std::string_view jsonLine);

// Replays every non-blank line of `in`, writing one result line to `out` per
// record, flushed as it is written. Returns false when reading or writing failed.
bool replayCallStream(std::istream& in, std::ostream& out);

}  // namespace zelvani::app
