#include "frame/cells.h"

namespace zelvani {

void reduceResolution(Array2D<double>& imageDataTemp, int64_t r, int64_t c, double iteration,
                      int32_t res) {
  const int64_t rowStart = r == 2 ? 0 : 2 - res;
  const int64_t colStart = c == 2 ? 0 : 2 - res;
  for (int64_t s = rowStart; s <= 1; ++s) {
    const int64_t row = r - 1 + s;
    if (s == 1 && row == int64_t{imageDataTemp.upper(0)} + 1) continue;
    for (int64_t t = colStart; t <= 1; ++t) {
      const int64_t col = c - 1 + t;
      if (t == 1 && col == int64_t{imageDataTemp.upper(1)} + 1) continue;
      imageDataTemp.at(row, col, "imageData") = iteration;
    }
  }
}

}  // namespace zelvani
