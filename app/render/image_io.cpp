#include "render/image_io.h"

#include <png.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>

#include <fmt/format.h>

namespace zelvani::app {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) {
  File f(std::fopen(path.c_str(), mode));
  if (!f)
    throw FileError(fmt::format("cannot open '{}' for {}: {}", path,
                                mode[0] == 'w' ? "writing" : "reading", std::strerror(errno)));
  return f;
}

[[noreturn]] void pngError(png_structp png, png_const_charp msg) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = msg;
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

static_assert(std::endian::native == std::endian::little, ".npy files are written little-endian");

}  // namespace

void writePng(const std::string& path, const RgbImage& image) {
  File f = openFile(path, "wb");
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  if (!png) throw FileError("cannot start the PNG writer");
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw FileError(fmt::format("cannot write PNG '{}': {}", path, error));
  }
  png_init_io(png, f.get());
  // Fractal images barely shrink further at higher levels, which cost far more time.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < image.height; ++r)
    rows[static_cast<std::size_t>(r)] = const_cast<png_bytep>(
        image.rgb.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(image.width) * 3);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(f.get()) != 0) throw FileError(fmt::format("cannot write PNG '{}'", path));
}

RgbImage readPng(const std::string& path) {
  File f = openFile(path, "rb");
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  if (!png) throw FileError("cannot start the PNG reader");
  png_infop info = png_create_info_struct(png);
  RgbImage image;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw FileError(fmt::format("cannot read PNG '{}': {}", path, error));
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  rows.resize(static_cast<std::size_t>(image.height));
  for (int r = 0; r < image.height; ++r)
    rows[static_cast<std::size_t>(r)] =
        image.rgb.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(image.width) * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

void writeNpy(const std::string& path, const NpyArray& array) {
  std::string header = fmt::format("{{'descr': '<f8', 'fortran_order': False, 'shape': ({}, {}), }}",
                                    array.rows, array.cols);
  // Magic (6) + version (2) + length (2) + header + newline, padded to 64.
  const std::size_t unpadded = 10 + header.size() + 1;
  header.append((64 - unpadded % 64) % 64, ' ');
  header.push_back('\n');
  std::string prefix("\x93NUMPY\x01\x00", 8);
  const auto len = static_cast<uint16_t>(header.size());
  prefix.push_back(static_cast<char>(len & 0xff));
  prefix.push_back(static_cast<char>(len >> 8));
  File f = openFile(path, "wb");
  const std::size_t n = array.data.size();
  if (std::fwrite(prefix.data(), 1, prefix.size(), f.get()) != prefix.size() ||
      std::fwrite(header.data(), 1, header.size(), f.get()) != header.size() ||
      std::fwrite(array.data.data(), sizeof(double), n, f.get()) != n || std::fflush(f.get()) != 0)
    throw FileError(fmt::format("cannot write '{}': {}", path, std::strerror(errno)));
}

NpyArray readNpy(const std::string& path) {
  File f = openFile(path, "rb");
  auto bad = [&](const std::string& why) {
    return FileError(fmt::format("'{}' is not a float64 .npy image: {}", path, why));
  };
  unsigned char magic[8];
  if (std::fread(magic, 1, 8, f.get()) != 8 || std::memcmp(magic, "\x93NUMPY", 6) != 0)
    throw bad("no NumPy header");
  std::size_t headerLen = 0;
  if (magic[6] == 1) {
    unsigned char l[2];
    if (std::fread(l, 1, 2, f.get()) != 2) throw bad("truncated header");
    headerLen = l[0] | (static_cast<std::size_t>(l[1]) << 8);
  } else if (magic[6] == 2 || magic[6] == 3) {
    unsigned char l[4];
    if (std::fread(l, 1, 4, f.get()) != 4) throw bad("truncated header");
    headerLen = l[0] | (static_cast<std::size_t>(l[1]) << 8) | (static_cast<std::size_t>(l[2]) << 16) |
                (static_cast<std::size_t>(l[3]) << 24);
    if (headerLen > (1u << 20)) throw bad("header too long");
  } else {
    throw bad("unknown format version");
  }
  std::string header(headerLen, '\0');
  if (std::fread(header.data(), 1, headerLen, f.get()) != headerLen) throw bad("truncated header");
  std::smatch m;
  if (!std::regex_search(header, m, std::regex(R"('descr'\s*:\s*'([^']*)')")) || m[1] != "<f8")
    throw bad("element type is not little-endian float64");
  bool fortran = false;
  if (std::regex_search(header, m, std::regex(R"('fortran_order'\s*:\s*(True|False))")))
    fortran = m[1] == "True";
  else
    throw bad("no 'fortran_order'");
  if (!std::regex_search(header, m, std::regex(R"('shape'\s*:\s*\(\s*([0-9]+)\s*,\s*([0-9]+)\s*\))")))
    throw bad("shape is not two-dimensional");
  NpyArray a;
  a.rows = std::stoll(m[1]);
  a.cols = std::stoll(m[2]);
  if (a.rows <= 0 || a.cols <= 0 || a.rows > (1 << 20) || a.cols > (1 << 20)) throw bad("bad shape");
  const auto n = static_cast<std::size_t>(a.rows) * static_cast<std::size_t>(a.cols);
  std::vector<double> raw(n);
  if (std::fread(raw.data(), sizeof(double), n, f.get()) != n) throw bad("data shorter than its shape");
  if (!fortran) {
    a.data = std::move(raw);
  } else {
    a.data.resize(n);
    for (int64_t r = 0; r < a.rows; ++r)
      for (int64_t c = 0; c < a.cols; ++c)
        a.data[static_cast<std::size_t>(r * a.cols + c)] = raw[static_cast<std::size_t>(c * a.rows + r)];
  }
  return a;
}

}  // namespace zelvani::app
