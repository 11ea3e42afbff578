#pragma once
// The renderer's files: PNG pictures (libpng) and escape values as NumPy .npy
// arrays of float64 with shape (height, width).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvani::app {

// Failures to read or write a file; the message names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row-major, three bytes per pixel
};

void writePng(const std::string& path, const RgbImage& image);
RgbImage readPng(const std::string& path);

struct NpyArray {
  int64_t rows = 0;
  int64_t cols = 0;
  std::vector<double> data;  // row-major
};

void writeNpy(const std::string& path, const NpyArray& array);
// Reads a two-dimensional float64 array, C or Fortran order.
NpyArray readNpy(const std::string& path);

}  // namespace zelvani::app
