#pragma once
// Writing escape values into the working image, and copying working arrays
// back into the host's arrays.

#include <cstdint>

#include "zelvani/array2d.h"

namespace zelvani {

// Block fill for coarse sampling: the pixel at grid position (r, c) stands
// for a res × res block reaching one row below and one column right of it
// and res − 2 rows above and columns left (from the pixel itself in the first
// image row and column). Blocks of consecutive computed pixels tile the image.
// A block reaching one row or column past the array's last one is clipped
// there; any other cell outside the array is an index error.
void reduceResolution(Array2D<double>& imageDataTemp, int64_t r, int64_t c, double iteration,
                      int32_t res);

// Stores the escape value of the pixel at grid position (g, h).
inline void writeEscapeValue(Array2D<double>& imageDataTemp, int64_t g, int64_t h, double value,
                             int32_t res) {
  if (res == 1) {
    imageDataTemp.at(g - 1, h - 1, "imageData") = value;
  } else {
    reduceResolution(imageDataTemp, g, h, value, res);
  }
}

// Copies every element of the working copy B into the host's array A, which
// keeps its dimensions, index ranges and storage.
template <class T>
void copyArray(Array2D<T>& A, const Array2D<T>& B) {
  for (int64_t row = A.lower(0); row <= A.upper(0); ++row) {
    for (int64_t col = A.lower(1); col <= A.upper(1); ++col) A(row, col) = B(row, col);
  }
}

// A working copy of the host's array with the same index ranges, stored
// row-major whatever the host's storage order.
template <class T>
Array2D<T> workingCopy(const Array2D<T>& host) {
  Array2D<T> copy(host.lower(0), host.lower(1), host.extent(0), host.extent(1));
  for (int64_t row = host.lower(0); row <= host.upper(0); ++row) {
    for (int64_t col = host.lower(1); col <= host.upper(1); ++col) copy(row, col) = host(row, col);
  }
  return copy;
}

}  // namespace zelvani
