#include "render/image_io.h"

#include <png.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/quoting.h"
#include "common/test_pause.h"
#include "render/output_files.h"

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

// For tests of interrupted writes only: with ZELVANI_TEST_PAUSE_WRITING set
// to "png" or "npy", a write of that kind stops part way.
void pauseWritingIfAsked(const char* kind, std::FILE* f) {
  std::fflush(f);
  pauseIfAsked("ZELVANI_TEST_PAUSE_WRITING", kind, std::string("writing the ") + kind);
}

// A PNG's image data: every row with filter Sub (each byte less the same
// colour of the pixel before), as one zlib stream. Bands of rows are
// deflated on all threads, each from an empty window, and joined with
// flushes that end on a byte; the bands are fixed, so the file does not
// depend on the number of threads. Level 3: fractal images barely shrink
// further at higher levels, which cost far more time.
std::vector<unsigned char> compressedRows(const RgbImage& image, const std::string& path) {
  constexpr int kBandRows = 16;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  const int bands = (image.height + kBandRows - 1) / kBandRows;
  std::vector<std::vector<unsigned char>> packed(static_cast<std::size_t>(bands));
  std::vector<uLong> checksums(static_cast<std::size_t>(bands));
  std::vector<uLong> lengths(static_cast<std::size_t>(bands));
  bool failed = false;
#pragma omp parallel for schedule(dynamic, 1)
  for (int band = 0; band < bands; ++band) {
    const int row0 = band * kBandRows;
    const int rows = std::min(kBandRows, image.height - row0);
    std::vector<unsigned char> filtered(static_cast<std::size_t>(rows) * (stride + 1));
    for (int r = 0; r < rows; ++r) {
      const uint8_t* in = image.rgb.data() + static_cast<std::size_t>(row0 + r) * stride;
      unsigned char* out = filtered.data() + static_cast<std::size_t>(r) * (stride + 1);
      out[0] = 1;  // Sub
      for (std::size_t i = 0; i < stride; ++i)
        out[i + 1] = static_cast<unsigned char>(in[i] - (i >= 3 ? in[i - 3] : 0));
    }
    const auto b = static_cast<std::size_t>(band);
    lengths[b] = static_cast<uLong>(filtered.size());
    checksums[b] =
        adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));
    z_stream z{};
    if (deflateInit2(&z, 3, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
#pragma omp atomic write
      failed = true;
      continue;
    }
    std::vector<unsigned char>& out = packed[b];
    out.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, band + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
    if (status != (band + 1 == bands ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
#pragma omp atomic write
      failed = true;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
  }
  if (failed) throw FileError(fmt::format("cannot write PNG '{}': compression failed", path));
  // The zlib header (32 KB window, fast level), the bands, the checksum.
  std::vector<unsigned char> stream{0x78, 0x5e};
  uLong checksum = adler32(0, nullptr, 0);
  for (std::size_t b = 0; b < packed.size(); ++b) {
    stream.insert(stream.end(), packed[b].begin(), packed[b].end());
    checksum = adler32_combine(checksum, checksums[b], static_cast<z_off_t>(lengths[b]));
  }
  for (const int shift : {24, 16, 8, 0})
    stream.push_back(static_cast<unsigned char>(checksum >> shift));
  return stream;
}

// The dictionary of a .npy header, read without regular expressions: the
// header may be padded to any length up to its size limit.
class NpyHeader {
 public:
  explicit NpyHeader(const std::string& text) : text_(text) {}

  // Fills descr, fortran and shape; false when the text is no dictionary of
  // quoted keys and string, True/False or integer-tuple values.
  bool read() {
    if (!eat('{')) return false;
    while (!eat('}')) {
      std::string key;
      if (!quoted(key) || !eat(':')) return false;
      if (key == "descr") {
        if (!quoted(descr)) return false;
      } else if (key == "fortran_order") {
        std::string word;
        if (!letters(word) || (word != "True" && word != "False")) return false;
        fortran = word == "True";
      } else if (key == "shape") {
        if (!tuple()) return false;
      } else {
        return false;
      }
      if (!eat(',') && !ahead('}')) return false;
    }
    return true;
  }

  std::string descr;
  std::optional<bool> fortran;
  std::optional<std::vector<std::string>> shape;  // the numbers as written

 private:
  void space() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n')) ++i_;
  }
  bool ahead(char c) {
    space();
    return i_ < text_.size() && text_[i_] == c;
  }
  bool eat(char c) {
    if (!ahead(c)) return false;
    ++i_;
    return true;
  }
  bool quoted(std::string& out) {
    if (!ahead('\'') && !ahead('"')) return false;
    const char q = text_[i_++];
    const std::size_t end = text_.find(q, i_);
    if (end == std::string::npos) return false;
    out = text_.substr(i_, end - i_);
    i_ = end + 1;
    return true;
  }
  bool letters(std::string& out) {
    space();
    const std::size_t from = i_;
    while (i_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[i_]))) ++i_;
    out = text_.substr(from, i_ - from);
    return !out.empty();
  }
  bool tuple() {
    if (!eat('(')) return false;
    shape.emplace();
    while (!eat(')')) {
      space();
      const std::size_t from = i_;
      while (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') ++i_;
      if (i_ == from) return false;
      shape->push_back(text_.substr(from, i_ - from));
      if (!eat(',') && !ahead(')')) return false;
    }
    return true;
  }

  const std::string& text_;
  std::size_t i_ = 0;
};

// A side of the shape as written, when it lies within 1 … 2^20.
std::optional<int64_t> shapeSide(const std::string& digits) {
  constexpr int64_t kMaxSide = int64_t{1} << 20;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || digits.size() - first > 7) return std::nullopt;
  const int64_t v = std::stoll(digits.substr(first));
  if (v > kMaxSide) return std::nullopt;
  return v;
}

}  // namespace

void writePng(const std::string& path, const RgbImage& image) {
  OutputFiles outputs;
  writePng(outputs.add(path, "PNG"), path, image);
  outputs.commit();
}

void writePng(std::FILE* file, const std::string& path, const RgbImage& image) {
  if (image.width > PNG_USER_WIDTH_MAX || image.height > PNG_USER_HEIGHT_MAX)
    throw FileError(fmt::format("cannot write PNG '{}': {} x {} pixels is more than libpng writes (at "
                                "most {} x {})",
                                path, image.width, image.height, PNG_USER_WIDTH_MAX,
                                PNG_USER_HEIGHT_MAX));
  const std::vector<unsigned char> data = compressedRows(image, path);
  constexpr std::size_t kChunkBytes = std::size_t{1} << 30;
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  if (!png) throw FileError("cannot start the PNG writer");
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw FileError(fmt::format("cannot write PNG '{}': {}", path, error));
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  pauseWritingIfAsked("png", file);
  // libpng frames the image data, compressed beforehand, and the end.
  for (std::size_t at = 0; at < data.size(); at += kChunkBytes) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data() + at,
                    std::min(kChunkBytes, data.size() - at));
  }
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file) != 0)
    throw FileError(fmt::format("cannot write PNG '{}': {}", path, std::strerror(errno)));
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
  OutputFiles outputs;
  writeNpy(outputs.add(path, ".npy"), path, array);
  outputs.commit();
}

void writeNpy(std::FILE* file, const std::string& path, const NpyArray& array) {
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
  const std::size_t n = array.data.size();
  auto fail = [&] {
    return FileError(fmt::format("cannot write '{}': {}", path, std::strerror(errno)));
  };
  if (std::fwrite(prefix.data(), 1, prefix.size(), file) != prefix.size() ||
      std::fwrite(header.data(), 1, header.size(), file) != header.size())
    throw fail();
  pauseWritingIfAsked("npy", file);
  if (std::fwrite(array.data.data(), sizeof(double), n, file) != n || std::fflush(file) != 0)
    throw fail();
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
  NpyHeader dict(header);
  if (!dict.read())
    throw bad("the header is not a dictionary of 'descr', 'fortran_order' and 'shape'");
  if (dict.descr != "<f8") throw bad("element type is not little-endian float64");
  if (!dict.fortran) throw bad("no 'fortran_order'");
  if (!dict.shape || dict.shape->size() != 2) throw bad("shape is not two-dimensional");
  const std::vector<std::string>& sides = *dict.shape;
  const std::string shape = fmt::format("({}, {})", shortText(sides[0], 20), shortText(sides[1], 20));
  const auto rows = shapeSide(sides[0]);
  const auto cols = shapeSide(sides[1]);
  if (!rows || !cols)
    throw bad(fmt::format("shape {} is out of range (each side 1 to 1048576)", shape));
  const bool fortran = *dict.fortran;
  NpyArray a;
  a.rows = *rows;
  a.cols = *cols;
  const auto n = static_cast<std::size_t>(a.rows) * static_cast<std::size_t>(a.cols);
  // The file must hold the data its shape claims before any is allocated.
  struct stat st {};
  const long at = std::ftell(f.get());
  if (::fstat(::fileno(f.get()), &st) != 0 || at < 0) throw bad(std::strerror(errno));
  const auto held = static_cast<uint64_t>(std::max<int64_t>(int64_t{st.st_size} - at, 0));
  if (held < n * sizeof(double))
    throw bad(fmt::format("data shorter than its shape: shape {} needs {} bytes, the file holds {}",
                          shape, n * sizeof(double), held));
  std::vector<double> raw(n);
  if (std::fread(raw.data(), sizeof(double), n, f.get()) != n)
    throw bad("data shorter than its shape");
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
