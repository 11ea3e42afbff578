#include "frame/progress.h"

#include <cmath>

namespace zelvani {

int32_t getOuterLoopNum(int32_t rowCount, int processors) {
  if (processors < 1) return 10;
  const int32_t q = rowCount / processors;
  if (q < 1) return 1;
  if (q < 10) return q;
  return 10;
}

ChunkRange chunkRange(int32_t rowCount, int32_t chunkCount, int32_t chunk) {
  const int32_t base = rowCount / chunkCount;
  const int32_t extra = rowCount % chunkCount;
  const int32_t first = chunk * base + (chunk < extra ? chunk : extra);
  return {first, base + (chunk < extra ? 1 : 0)};
}

std::string formatPercent(double fraction) {
  const double percent = std::floor(fraction * 100 + 0.5);
  return std::to_string(static_cast<long long>(percent)) + "%";
}

int degreeLimit(int processors, int16_t flagDllOption) {
  if (flagDllOption > -1 && processors - flagDllOption > 0) return processors - flagDllOption;
  return 0;
}

std::string parallelismNote(int limit) {
  if (limit == 0) return "";
  return "      Degree of parallelism limited to " + std::to_string(limit) + ".";
}

std::string progressText(int processors, const std::string& note, int32_t numPointsMP, int32_t k,
                         int32_t n) {
  const std::string percent = k == 0 ? std::string("0%") : formatPercent(static_cast<double>(k) / n);
  const std::string tail =
      "      DLL in use on " + std::to_string(processors) + " logical processors." + note;
  if (numPointsMP == 1) return "Calculating... " + percent + tail;
  return "Correcting initial results (" + std::to_string(numPointsMP) + ")... " + percent + tail;
}

}  // namespace zelvani
