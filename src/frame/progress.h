#pragma once
// Progress texts shown in the host's status bar, and the chunking of rows
// that decides when they are written.

#include <cstdint>
#include <string>

namespace zelvani {

// Number of sequential chunks the rows run in: at most 10, and each at least
// one row per logical processor when there are that many rows.
int32_t getOuterLoopNum(int32_t rowCount, int processors);

// First row index and row count of chunk j (from 0) of chunkCount chunks;
// the first rowCount mod chunkCount chunks carry one row more.
struct ChunkRange {
  int32_t first;
  int32_t count;
};
ChunkRange chunkRange(int32_t rowCount, int32_t chunkCount, int32_t chunk);

// A fraction as a whole-number percentage, halves rounded up ("13%" for 1/8).
std::string formatPercent(double fraction);

// Degree of parallelism for flagDllOption processors kept free: 0 when
// there is no limit.
int degreeLimit(int processors, int16_t flagDllOption);

// The note appended to every text when a limit is set ("" otherwise).
std::string parallelismNote(int limit);

// The status text after chunk k of n (k = 0 before the first chunk).
// numPointsMP other than 1 marks a correction pass.
std::string progressText(int processors, const std::string& note, int32_t numPointsMP, int32_t k,
                         int32_t n);

}  // namespace zelvani
